import { describe, expect, it } from "vitest";
import { formatBytes, formatDate, formatMegabytes, formatNumber, formatOfTotal, formatPercent, formatRate, formatTimestamp, loaderName, shortCount } from "./format";

describe("formatBytes", () => {
  // Each: the count, then the English and the Persian form.
  it.each([
    [0, "0 B", "۰ بایت"],
    [1023, "1023 B", "۱۰۲۳ بایت"],
    [1024, "1.0 KB", "۱٫۰ کیلوبایت"],
    [1536, "1.5 KB", "۱٫۵ کیلوبایت"],
    [10240, "10 KB", "۱۰ کیلوبایت"],
    [524288000, "500 MB", "۵۰۰ مگابایت"],
    [3 * 1024 ** 3, "3.0 GB", "۳٫۰ گیگابایت"],
    [5 * 1024 ** 5, "5120 TB", "۵۱۲۰ ترابایت"],
    [Number.NaN, "0 B", "۰ بایت"],
  ])("%d is %s, in Persian %s", (n, english, persian) => {
    expect(formatBytes(n, "en")).toBe(english);
    expect(formatBytes(n, "fa")).toBe(persian);
  });

  it("without a language it keeps the English form that details and logs carry", () => {
    expect(formatBytes(1536)).toBe("1.5 KB");
  });
});

describe("formatMegabytes", () => {
  it.each([
    [512, "512 MB", "۵۱۲ مگابایت"],
    [24064, "24064 MB", "۲۴۰۶۴ مگابایت"],
    [Number.NaN, "0 MB", "۰ مگابایت"],
  ])("%d is %s, in Persian %s", (mb, english, persian) => {
    expect(formatMegabytes(mb, "en")).toBe(english);
    expect(formatMegabytes(mb, "fa")).toBe(persian);
  });
});

describe("counts, rates and percentages follow the page's language", () => {
  it.each([
    [999, "999", "۹۹۹"],
    [1_000, "1K", "۱ هزار"],
    [15_430, "15.4K", "۱۵٫۴ هزار"],
    [2_500_000, "2.5M", "۲٫۵ میلیون"],
    // One decimal at most, and no trailing zero.
    [68_400_000, "68.4M", "۶۸٫۴ میلیون"],
    [3_000_000, "3M", "۳ میلیون"],
    // A count that rounds up to the next unit is written in it.
    [999_949, "999.9K", "۹۹۹٫۹ هزار"],
    [999_950, "1M", "۱ میلیون"],
    [999.6, "1K", "۱ هزار"],
    [null, "0", "۰"],
  ])("short count of %j is %s, in Persian %s", (n, english, persian) => {
    expect(shortCount(n, "en")).toBe(english);
    expect(shortCount(n, "fa")).toBe(persian);
  });

  it.each([
    ["en", 30, "30%"],
    ["fa", 30, "۳۰٪"],
    ["en", 99.6, "100%"],
    ["fa", 0, "۰٪"],
  ])("%s: %d percent is %s", (language, value, text) => expect(formatPercent(value, language)).toBe(text));

  it("a rate and a part of a total are worded per language", () => {
    expect(formatRate(2048, "en")).toBe("2.0 KB/s");
    expect(formatRate(2048, "fa")).toBe("۲٫۰ کیلوبایت در ثانیه");
    expect(formatOfTotal("1", "4", "en")).toBe("1 / 4");
    expect(formatOfTotal("۱", "۴", "fa")).toBe("۱ از ۴");
  });

  it("nothing Persian keeps a Western digit or an English unit", () => {
    const shown = [formatBytes(123456789, "fa"), shortCount(2_500_000, "fa"), formatPercent(42, "fa"), formatRate(5e6, "fa")].join(" ");
    expect(shown).not.toMatch(/[0-9]|\b(?:B|KB|MB|GB|TB|K|M)\b|%/);
  });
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
