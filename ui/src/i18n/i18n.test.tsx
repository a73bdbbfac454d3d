import { createInstance } from "i18next";
import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { en } from "./locales/en";
import { fa } from "./locales/fa";
import { applyDocumentLanguage, envLabel, initI18n, relativeDate, resources, setLanguage, storedLanguage, withPageLanguage, type SettingsStore } from "./index";
import type { Settings } from "../lib/bridge/types";
import { RichText } from "./RichText";

type Table = { [key: string]: string | Table };

function flatten(table: Table, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(table)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, value);
    else for (const [k, v] of flatten(value, path)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("text tables", () => {
  const english = flatten(en as unknown as Table);
  const persian = flatten(fa as unknown as Table);

  it("both languages have the same keys, each text non-empty", () => {
    expect([...persian.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, text] of [...english, ...persian]) expect(text.trim(), key).not.toBe("");
  });

  it("both languages use the same placeholders in every text", () => {
    const mismatched = [...english].filter(([key, text]) => placeholders(text).join() !== placeholders(persian.get(key) ?? "").join()).map(([k]) => k);
    expect(mismatched).toEqual([]);
  });

  it("plural texts come in pairs", () => {
    for (const key of english.keys()) {
      if (key.endsWith("_one")) expect(english.has(key.replace(/_one$/, "_other")), key).toBe(true);
      if (key.endsWith("_other")) expect(english.has(key.replace(/_other$/, "_one")), key).toBe(true);
    }
  });

  it("Persian is written with its own letters, not Arabic look-alikes", () => {
    const arabic = [...persian].filter(([, text]) => /[يك]/.test(text)).map(([k]) => k);
    expect(arabic).toEqual([]);
  });
});

describe("language", () => {
  it.each([
    [null, "fa"],
    ["en", "en"],
    ["fa", "fa"],
    ["de", "fa"],
  ])("stored %j starts in %s", (value, want) => {
    expect(storedLanguage({ getItem: () => value })).toBe(want);
  });

  it("sets the document's language and direction", () => {
    applyDocumentLanguage("en");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["en", "ltr"]);
    applyDocumentLanguage("xx");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["fa", "rtl"]);
  });

  it.each([
    ["fa", 0, "one"],
    ["fa", 1, "one"],
    ["fa", 2, "other"],
    ["en", 0, "other"],
    ["en", 1, "one"],
  ])("in %s the count %d takes the %s form", async (lng, count, form) => {
    const i18n = createInstance();
    await i18n.init({
      lng,
      resources: { [lng]: { translation: { n_one: "one", n_other: "other" } } },
      interpolation: { escapeValue: false },
    });
    expect((i18n.t as (key: string, options?: object) => string)("n", { count })).toBe(form);
  });

  it("inserts values as they are, and the page shows markup characters literally", async () => {
    const i18n = await initI18n(createInstance(), "en");
    const text = i18n.t("nav.running", { name: "<b>Fun & games</b>" });
    expect(text).toBe("<b>Fun & games</b> running");
    render(<p data-testid="out">{text}</p>);
    expect(screen.getByTestId("out").textContent).toBe("<b>Fun & games</b> running");
    expect(screen.getByTestId("out").querySelector("b")).toBeNull();
    expect(Object.keys(resources)).toEqual(["en", "fa"]);
  });

  it("falls back to English for a key missing in Persian", async () => {
    const i18n = createInstance();
    await i18n.init({ lng: "fa", fallbackLng: "en", resources: { en: { translation: { only: "English only" } }, fa: { translation: {} } } });
    expect((i18n.t as (key: string) => string)("only")).toBe("English only");
  });
});

describe("RichText", () => {
  it("shows <b> and <c> as strong text and code, and anything else literally", () => {
    const { container } = render(<RichText text={"Set <b>JAVA_HOME</b> in <c>env</c>, not <i>here</i>"} />);
    expect(container.querySelector("strong")?.textContent).toBe("JAVA_HOME");
    expect(container.querySelector("code")?.textContent).toBe("env");
    expect(container.textContent).toBe("Set JAVA_HOME in env, not <i>here</i>");
    expect(container.querySelector("i")).toBeNull();
  });
});

describe("relative dates", () => {
  const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}:${values.count}` : key);
  const now = Date.parse("2026-06-30T12:00:00Z");
  const daysAgo = (d: number) => now - d * 86_400_000;
  it.each([
    [null, ""],
    ["not a date", ""],
    [daysAgo(-2), "ago.today"],
    [daysAgo(0.5), "ago.today"],
    [daysAgo(1), "ago.yesterday"],
    [daysAgo(6), "ago.days:6"],
    [daysAgo(7), "ago.weeks:1"],
    [daysAgo(29), "ago.weeks:4"],
    [daysAgo(45), "ago.lastMonth"],
    [daysAgo(60), "ago.months:2"],
    [daysAgo(364), "ago.months:12"],
    [daysAgo(800), "ago.years:2"],
  ])("%s gives %s", (stamp, want) => {
    expect(relativeDate(t, stamp as string | number | null, now)).toBe(want);
  });

  it.each([
    [{ client_side: "required", server_side: "optional" }, "env.either"],
    [{ client_side: "optional", server_side: "unsupported" }, "env.client"],
    [{ client_side: "unsupported", server_side: "required" }, "env.server"],
    [{ client_side: "unsupported", server_side: "unknown" }, ""],
  ])("client/server label of %j is %s", (project, want) => {
    expect(envLabel((k) => k, project)).toBe(want);
  });
});

describe("the language in the back end's settings", () => {
  const record: Settings = { fullscreen: true, width: 854, height: 480, memoryMb: 2048, javaArgs: "", envVars: "", javaPaths: {}, analytics: true, closeGameOnExit: false };
  // The back end's settings file, as the two commands read and replace it.
  function backEnd(saved: Settings) {
    const store = { saved, saves: [] as Settings[] };
    const commands: SettingsStore = {
      getSettings: async () => store.saved,
      saveSettings: vi.fn(async (next: Settings) => {
        store.saves.push(next);
        store.saved = next;
      }),
    };
    return { store, commands };
  }

  it.each([
    // A choice reaches the file with the rest of the record as it was.
    { saved: record, chosen: "en" as const, writes: [{ ...record, language: "en" }] },
    { saved: { ...record, width: 1280, language: "en" }, chosen: "fa" as const, writes: [{ ...record, width: 1280, language: "fa" }] },
    // What the file already says is not written again; no language there means Persian.
    { saved: { ...record, language: "en" }, chosen: "en" as const, writes: [] },
    { saved: record, chosen: "fa" as const, writes: [] },
  ])("choosing $chosen over $saved.language writes $writes.length record(s)", async ({ saved, chosen, writes }) => {
    const { store, commands } = backEnd(saved);
    const texts = await initI18n(createInstance(), "fa");
    await setLanguage(chosen, texts, commands);
    expect(store.saves).toEqual(writes);
    expect(texts.language).toBe(chosen);
  });

  it("keeps the page's language when the back end cannot keep it", async () => {
    const texts = await initI18n(createInstance(), "fa");
    const failing: SettingsStore = { getSettings: () => Promise.reject(new Error("no back end")), saveSettings: vi.fn() };
    await setLanguage("en", texts, failing);
    expect(texts.language).toBe("en");
    expect(document.documentElement.lang).toBe("en");
  });

  // The settings dialog saves a record it loaded before the language changed: the save carries
  // the page's language, not the one it loaded.
  it("puts the page's language into every saved record", () => {
    expect(withPageLanguage({ ...record, language: "fa" }, "en")).toEqual({ ...record, language: "en" });
    expect(withPageLanguage(record, "xx")).toEqual(record);
  });
});
