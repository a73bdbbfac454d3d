import { describe, expect, it } from "vitest";
import { formatBytes, loaderName } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [524288000, "500 MB"],
    [1073741824, "1.0 GB"],
    [5 * 1024 ** 5, "5120 TB"],
  ])("%d is %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("loader names", () => {
  it.each([
    ["neoforge", "NeoForge"],
    ["optifine", "OptiFine"],
    ["mystery", "mystery"],
  ])("%s", (code, name) => expect(loaderName(code)).toBe(name));
});
