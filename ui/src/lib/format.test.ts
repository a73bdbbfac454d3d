import { describe, expect, it } from "vitest";
import { formatBytes, formatDate, formatNumber, formatTimestamp, loaderName } from "./format";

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

describe("dates and numbers follow the page's language", () => {
  // 2024-03-20 12:00 UTC: Nowruz week, 1 Farvardin 1403 in the Solar Hijri calendar.
  const nowruz = Date.UTC(2024, 2, 20, 12);
  const persianDigits = /^[^0-9]*$/;

  it.each([
    ["fa", 1234567, "۱٬۲۳۴٬۵۶۷"],
    ["en", 1234567, "1,234,567"],
    ["fa", 0, "۰"],
    ["de", 7, "۷"], // a language the page does not speak counts as the default, Persian
    ["en", Number.NaN, "0"],
  ])("%s: %d is %s", (language, value, text) => expect(formatNumber(value, language)).toBe(text));

  it("Persian dates are Solar Hijri in Persian digits, English ones Gregorian in Western digits", () => {
    const fa = formatDate(nowruz, "fa");
    expect(fa).toContain("۱۴۰۳");
    expect(fa).toMatch(persianDigits);
    const en = formatDate(nowruz, "en");
    expect(en).toContain("2024");
    expect(en).toMatch(/Mar/);
  });

  it("an ISO stamp of a service and a Date give the same day; none or garbage give nothing", () => {
    expect(formatDate("2024-03-20T12:00:00Z", "fa")).toBe(formatDate(nowruz, "fa"));
    expect(formatDate(new Date(nowruz), "en")).toBe(formatDate(nowruz, "en"));
    expect(formatDate("not a date", "en")).toBe("");
    expect(formatDate(null, "fa")).toBe("");
    expect(formatDate("", "fa")).toBe("");
  });

  it("time stamps in seconds carry date and time; none is a dash", () => {
    const seconds = nowruz / 1000;
    expect(formatTimestamp(seconds, "fa")).toContain("۱۴۰۳");
    expect(formatTimestamp(seconds, "fa")).toMatch(persianDigits);
    expect(formatTimestamp(seconds, "en")).toMatch(/^3\/20\/24, \d{1,2}:\d{2}\s?[AP]M$/);
    expect(formatTimestamp(null, "en")).toBe("—");
    expect(formatTimestamp(0, "fa")).toBe("—");
  });
});
