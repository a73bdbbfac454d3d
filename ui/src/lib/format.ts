import { enNumbers } from "../i18n/locales/en.numbers";
import { faNumbers } from "../i18n/locales/fa.numbers";
import type { LoaderCode } from "./bridge/loaders.gen";

export const LOADER_NAMES: Readonly<Record<string, string>> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  quilt: "Quilt",
  forge: "Forge",
  neoforge: "NeoForge",
  paper: "Paper",
  purpur: "Purpur",
  optifine: "OptiFine",
} satisfies Record<LoaderCode, string> & Record<string, string>;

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

// Units come from the text tables of each language; the formatter reads them directly because
// it also runs where no component (and no translate function) is at hand.
type Units = { readonly [K in keyof typeof enNumbers.units]: string };
const UNITS: Readonly<Record<string, Units>> = { en: enNumbers.units, fa: faNumbers.units };

function unitsOf(language: string | null | undefined): Units {
  return UNITS[language ?? ""] ?? (UNITS.fa as Units);
}

function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => values[name] ?? whole);
}

/** A number with a fixed count of decimals in the page's digits (and its decimal sign), never grouped. */
function fixed(value: number, decimals: number, language: string | null | undefined): string {
  const locale = localeOf(language);
  return cached(`f:${decimals}:${locale}`, () => new Intl.NumberFormat(locale, { useGrouping: false, minimumFractionDigits: decimals, maximumFractionDigits: decimals })).format(value);
}

const BYTE_UNITS = ["kilobyte", "megabyte", "gigabyte", "terabyte"] as const;

/**
 * Byte counts as the launcher shows them: 1536 gives "1.5 KB", 10240 gives "10 KB"; in Persian
 * the same figures in Persian digits and units. Without a language, the English form (the one
 * that technical details and logs carry).
 */
export function formatBytes(count: number, language: string | null | undefined = "en"): string {
  const units = unitsOf(language);
  if (!Number.isFinite(count) || count < 1024) {
    return fill(units.size, { value: fixed(Number.isFinite(count) ? count : 0, 0, language), unit: units.byte });
  }
  let value = count / 1024;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number = value < 10 ? fixed(value, 1, language) : fixed(Math.round(value), 0, language);
  return fill(units.size, { value: number, unit: units[BYTE_UNITS[unit] ?? "terabyte"] });
}

/**
 * A memory size in whole megabytes, the unit the memory setting is typed in: 24064 gives
 * "24064 MB" (never grouped), in Persian "۲۴۰۶۴ مگابایت".
 */
export function formatMegabytes(mb: number, language: string | null | undefined = "en"): string {
  const units = unitsOf(language);
  return fill(units.size, { value: fixed(Number.isFinite(mb) ? Math.round(mb) : 0, 0, language), unit: units.megabyte });
}

/** A download rate: a byte size per second ("2.0 KB/s"). */
export function formatRate(bytesPerSecond: number, language: string | null | undefined = "en"): string {
  return fill(unitsOf(language).rate, { size: formatBytes(bytesPerSecond, language) });
}

/** How far along something is: "512 MB / 1.0 GB" in English, "… از …" in Persian. */
export function formatOfTotal(done: string, total: string, language: string | null | undefined = "en"): string {
  return fill(unitsOf(language).ofTotal, { done, total });
}

/** A number with at most `decimals` decimals in the page's digits, never grouped: 68.4, not 68.40; 1, not 1.0. */
function compact(value: number, decimals: number, language: string | null | undefined): string {
  const locale = localeOf(language);
  return cached(`c:${decimals}:${locale}`, () => new Intl.NumberFormat(locale, { useGrouping: false, maximumFractionDigits: decimals })).format(value);
}

/**
 * A large count in short, as a player reads it: one decimal at most and none that is zero, so
 * 1234 gives "1.2K", 2500000 "2.5M", 1000 "1K"; in Persian words for the units. A count that
 * rounds up to the next unit takes it (999950 is "1M", not "1000K").
 */
export function shortCount(value: number | null | undefined, language: string | null | undefined = "en"): string {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  const units = unitsOf(language);
  if (n >= 999_950) return fill(units.count, { value: compact(n / 1_000_000, 1, language), unit: units.million });
  if (n >= 999.5) return fill(units.count, { value: compact(n / 1_000, 1, language), unit: units.thousand });
  return fixed(n, 0, language);
}

/** A percentage from 0 to 100, rounded to a whole number: "30%", in Persian "۳۰٪". */
export function formatPercent(value: number, language: string | null | undefined): string {
  const locale = localeOf(language);
  const whole = Number.isFinite(value) ? Math.round(value) : 0;
  return cached(`p:${locale}`, () => new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 0 })).format(whole / 100);
}
