import { describe, expect, it } from "vitest";
import { imageSource } from "./imageSource";

describe("imageSource", () => {
  it.each([
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png", "https://cdn.modrinth.com/data/AANobbMI/icon.png"],
    ["http://example.test/a.png", "http://example.test/a.png"],
    ["HTTPS://CDN.EXAMPLE/A.PNG", "HTTPS://CDN.EXAMPLE/A.PNG"],
    ["data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["javascript:alert(1)", undefined],
    [" JavaScript:alert(1)", undefined],
    ["data:text/html;base64,PHNjcmlwdD4=", undefined],
    ["file:///etc/passwd", undefined],
    ["/assets/icon.png", undefined],
    ["", undefined],
    [null, undefined],
    [42, undefined],
  ])("%j gives %j", (given, want) => expect(imageSource(given)).toBe(want));
});
