/** Byte counts as the launcher shows them: 1536 gives "1.5 KB", 10240 gives "10 KB". */
export function formatBytes(count: number): string {
  if (!Number.isFinite(count) || count < 1024) return `${Number.isFinite(count) ? count : 0} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = count / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value).toFixed(0)} ${units[unit]}`;
}

export const LOADER_NAMES: Readonly<Record<string, string>> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  quilt: "Quilt",
  forge: "Forge",
  neoforge: "NeoForge",
  paper: "Paper",
  purpur: "Purpur",
  optifine: "OptiFine",
};

export function loaderName(code: string): string {
  return LOADER_NAMES[code] ?? code;
}

// Dates and numbers follow the page's language, never the system's: Persian pages count in
// Persian digits on the Solar Hijri calendar, English ones in Western digits on the Gregorian one.
const LOCALES: Readonly<Record<string, string>> = {
  fa: "fa-IR-u-ca-persian-nu-arabext",
  en: "en-US-u-ca-gregory-nu-latn",
};

/** The Intl locale of a page language; Persian, the default language, for any other code. */
export function localeOf(language: string | null | undefined): string {
  return LOCALES[language ?? ""] ?? (LOCALES.fa as string);
}

const cache = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat>();
function cached<F extends Intl.DateTimeFormat | Intl.NumberFormat>(key: string, make: () => F): F {
  let format = cache.get(key) as F | undefined;
  if (!format) {
    format = make();
    cache.set(key, format);
  }
  return format;
}

/** A count or other plain number in the page's digits; `grouping` off writes 8192, not 8,192. */
export function formatNumber(value: number, language: string | null | undefined, grouping = true): string {
  const locale = localeOf(language);
  return cached(`n:${grouping}:${locale}`, () => new Intl.NumberFormat(locale, { useGrouping: grouping })).format(Number.isFinite(value) ? value : 0);
}

type Stamp = number | string | Date | null | undefined;

function toTime(stamp: Stamp, unit: "s" | "ms"): number | null {
  if (stamp === null || stamp === undefined || stamp === "") return null;
  if (stamp instanceof Date) return Number.isFinite(stamp.getTime()) ? stamp.getTime() : null;
  if (typeof stamp === "number") return Number.isFinite(stamp) && stamp !== 0 ? (unit === "s" ? stamp * 1000 : stamp) : null;
  const parsed = Date.parse(stamp);
  return Number.isFinite(parsed) ? parsed : null;
}

/**
 * A calendar date in the page's calendar and digits; "" for none or an unreadable stamp.
 * Numbers are milliseconds since 1970 (texts are ISO stamps).
 */
export function formatDate(stamp: Stamp, language: string | null | undefined, style: "short" | "medium" = "medium"): string {
  const time = toTime(stamp, "ms");
  if (time === null) return "";
  const locale = localeOf(language);
  return cached(`d:${style}:${locale}`, () => new Intl.DateTimeFormat(locale, { dateStyle: style })).format(new Date(time));
}

/** A time in seconds since 1970 as a short date and time of the page's language; "—" for none. */
export function formatTimestamp(seconds: number | null | undefined, language: string | null | undefined): string {
  const time = toTime(seconds, "s");
  if (time === null) return "—";
  const locale = localeOf(language);
  return cached(`t:${locale}`, () => new Intl.DateTimeFormat(locale, { dateStyle: "short", timeStyle: "short" })).format(new Date(time));
}
