import i18next, { type i18n as I18n, type ParseKeys } from "i18next";
import { initReactI18next, useTranslation } from "react-i18next";
import { useCallback, useSyncExternalStore } from "react";
import { en } from "./locales/en";
import { fa } from "./locales/fa";
import { enFailures } from "./locales/en.failures";
import { faFailures } from "./locales/fa.failures";
import { api } from "../lib/bridge/api";
import type { Settings } from "../lib/bridge/types";
import { formatNumber } from "../lib/format";

export const LANGUAGES = [
  { code: "fa", label: "فارسی", dir: "rtl" },
  { code: "en", label: "English", dir: "ltr" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];
export type Direction = "rtl" | "ltr";

export const LANG_KEY = "tolva.lang";
// The failure catalogue's sentences sit under "failure.<id>". They are joined here rather than
// in the typed tables: their keys would push the key type past what the compiler resolves, and
// each sentence table is typed by the catalogue itself (locales/*.failures.ts).
export const resources = {
  en: { translation: { ...en, failure: enFailures } },
  fa: { translation: { ...fa, failure: faFailures } },
} as const;

export function isLanguage(code: unknown): code is LanguageCode {
  return LANGUAGES.some((l) => l.code === code);
}

export function directionOf(code: string): Direction {
  return LANGUAGES.find((l) => l.code === code)?.dir ?? "ltr";
}

export function storedLanguage(storage: Pick<Storage, "getItem"> | null = safeStorage()): LanguageCode {
  try {
    const value = storage?.getItem(LANG_KEY);
    return isLanguage(value) ? value : LANGUAGES[0].code;
  } catch {
    return LANGUAGES[0].code;
  }
}

function safeStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The document element carries the language and direction; everything else follows them. */
export function applyDocumentLanguage(code: string, doc: Document = document): void {
  const entry = LANGUAGES.find((l) => l.code === code) ?? LANGUAGES[0];
  doc.documentElement.lang = entry.code;
  doc.documentElement.dir = entry.dir;
}

/** Unicode's first-strong isolate and its end: the text between is laid out on its own. */
export const FSI = "\u2068";
export const PDI = "\u2069";
const LATIN = /[A-Za-z]/;
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;

/**
 * A Latin value (a file name, an extension, an instance's name) inside a right-to-left sentence,
 * isolated so its dots, brackets and digits stay where they are written (".mrpack", not
 * "mrpack."), and the sentence's own punctuation stays out of it. Other text passes unchanged.
 */
function isolateIn(language: string | undefined, value: string): string {
  // A value that mixes in the sentence's own script (a list joined with "و") keeps its order
  // only in the sentence's direction, so it is left as it is.
  if (directionOf(language ?? "") !== "rtl" || !LATIN.test(value) || RIGHT_TO_LEFT.test(value) || value.startsWith(FSI)) return value;
  return `${FSI}${value}${PDI}`;
}

// Every number put into a text (counts, sizes in MB, versions of Java) takes the digits of the
// text's language, through the one number formatter; a Latin text put into a Persian one is
// isolated; other values pass unchanged.
const pageDigits = {
  type: "formatter" as const,
  init() {},
  add() {},
  addCached() {},
  format(value: unknown, _format: string | undefined, lng: string | undefined) {
    // Numbers in a sentence are mostly sizes in MB and counts: 8192 MB reads better ungrouped.
    if (typeof value === "number") return formatNumber(value, lng, false);
    return typeof value === "string" ? isolateIn(lng, value) : value;
  },
};

export async function initI18n(instance: I18n = i18next, language: LanguageCode = storedLanguage()): Promise<I18n> {
  if (!instance.isInitialized) {
    await instance.use(initReactI18next).use(pageDigits).init({
      resources,
      lng: language,
      fallbackLng: "en",
      supportedLngs: LANGUAGES.map((l) => l.code),
      interpolation: { escapeValue: false, alwaysFormat: true },
      returnNull: false,
      showSupportNotice: false,
    } as Parameters<I18n["init"]>[0]);
  } else {
    await instance.changeLanguage(language);
  }
  applyDocumentLanguage(language);
  return instance;
}

/** The back end's settings commands, as far as the language needs them. */
export interface SettingsStore {
  getSettings(): Promise<Settings>;
  saveSettings(settings: Settings): Promise<unknown>;
}

/**
 * The settings record with the page's language in it. Every save of the record carries the
 * player's choice, so a record loaded before the language changed does not take it back; the
 * back end's own words (the message box of a failed start) follow it.
 */
export function withPageLanguage(record: Settings, language: string = i18next.language): Settings {
  return isLanguage(language) ? { ...record, language } : record;
}

/**
 * Tells the back end the page's language, unless its settings already say it: a record without
 * one means the default language, so a player who never chose causes no write.
 */
export async function rememberLanguage(code: LanguageCode, settings: SettingsStore = api): Promise<void> {
  const current = await settings.getSettings();
  if ((current.language ?? LANGUAGES[0].code) === code) return;
  await settings.saveSettings(withPageLanguage(current, code));
}

export async function setLanguage(code: LanguageCode, instance: I18n = i18next, settings: SettingsStore | null = api): Promise<void> {
  try {
    safeStorage()?.setItem(LANG_KEY, code);
  } catch {
    // The choice still applies for this session.
  }
  applyDocumentLanguage(code);
  await instance.changeLanguage(code);
  // The page's storage is what the page reads; the back end's copy only words what the page
  // cannot show, so a failure to keep it leaves the page as it is.
  if (settings) await rememberLanguage(code, settings).catch(() => undefined);
}

function subscribeLanguage(callback: () => void): () => void {
  i18next.on("languageChanged", callback);
  return () => i18next.off("languageChanged", callback);
}

export function useLanguage(): { language: LanguageCode; setLanguage: (code: LanguageCode) => void } {
  const current = useSyncExternalStore(subscribeLanguage, () => i18next.language);
  const language = isLanguage(current) ? current : LANGUAGES[0].code;
  const change = useCallback((code: LanguageCode) => void setLanguage(code), []);
  return { language, setLanguage: change };
}

/** The writing direction of the page's language: the one hook the views and the Radix parts read it from. */
export function useDirection(): Direction {
  return directionOf(useLanguage().language);
}

export { useTranslation };

/** A key of the text tables, typed from the reference language (English). */
export type TextKey = ParseKeys;
/** Looks a text up by its key: the page's `t`, or a stand-in where no component renders. */
export type Translate = (key: TextKey, values?: Record<string, unknown>) => string;

const DAY_MS = 86_400_000;

/** "Today", "3 days ago", …: the date of a time stamp relative to now. */
export function relativeDate(t: Translate, stamp: string | number | null | undefined, now: number = Date.now()): string {
  if (stamp === null || stamp === undefined || stamp === "") return "";
  const time = typeof stamp === "number" ? stamp : Date.parse(stamp);
  if (!Number.isFinite(time)) return "";
  const days = Math.floor((now - time) / DAY_MS);
  if (days <= 0) return t("ago.today");
  if (days === 1) return t("ago.yesterday");
  if (days < 7) return t("ago.days", { count: days });
  if (days < 30) return t("ago.weeks", { count: Math.floor(days / 7) });
  if (days < 60) return t("ago.lastMonth");
  if (days < 365) return t("ago.months", { count: Math.floor(days / 30) });
  return t("ago.years", { count: Math.floor(days / 365) });
}

/** The client/server label of a Modrinth project, or "" for neither. */
export function envLabel(t: Translate, project: { client_side?: string | null; server_side?: string | null }): string {
  const counts = (side: string | null | undefined) => side === "required" || side === "optional";
  const client = counts(project.client_side);
  const server = counts(project.server_side);
  if (client && server) return t("env.either");
  if (client) return t("env.client");
  if (server) return t("env.server");
  return "";
}

export default i18next;
