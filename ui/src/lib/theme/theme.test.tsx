import page from "../../../index.html?raw";
import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { storedLanguage } from "../../i18n";
import { applyTheme, resolveTheme, storedTheme, THEME_CYCLE, useTheme, type ThemePreference } from "./index";

const prePaint = /<script>([\s\S]*?)<\/script>/.exec(page)?.[1] ?? "";

type Case = { theme: string | null; lang: string | null; systemDark: boolean | null; broken?: boolean };

function fakeMedia(dark: boolean | null) {
  if (dark === null) return undefined;
  return (query: string) => ({ matches: query.includes("dark") ? dark : false, media: query, addEventListener: () => {}, removeEventListener: () => {} });
}

function withEnvironment<T>(c: Case, run: () => T): T {
  const storage = {
    getItem: (key: string) => {
      if (c.broken) throw new Error("storage refused");
      return key === "tolva.theme" ? c.theme : key === "tolva.lang" ? c.lang : null;
    },
  };
  const savedMedia = window.matchMedia;
  const savedStorage = Object.getOwnPropertyDescriptor(window, "localStorage");
  Object.defineProperty(window, "localStorage", { configurable: true, value: storage });
  (window as { matchMedia?: unknown }).matchMedia = fakeMedia(c.systemDark);
  try {
    return run();
  } finally {
    (window as { matchMedia?: unknown }).matchMedia = savedMedia;
    if (savedStorage) Object.defineProperty(window, "localStorage", savedStorage);
  }
}

const root = document.documentElement;
afterEach(() => {
  root.className = "";
  root.removeAttribute("style");
});

describe("pre-paint script of index.html", () => {
  const cases: Array<Case & { dark: boolean; want: string }> = [
    { theme: null, lang: null, systemDark: false, dark: true, want: "fa" },
    { theme: "light", lang: "en", systemDark: true, dark: false, want: "en" },
    { theme: "dark", lang: "fa", systemDark: false, dark: true, want: "fa" },
    { theme: "system", lang: "en", systemDark: false, dark: false, want: "en" },
    { theme: "system", lang: "en", systemDark: true, dark: true, want: "en" },
    { theme: "system", lang: "de", systemDark: null, dark: true, want: "fa" },
    { theme: "blue", lang: "en", systemDark: false, dark: true, want: "en" },
    { theme: "light", lang: "en", systemDark: false, broken: true, dark: true, want: "fa" },
  ];
  it.each(cases)("theme $theme, language $lang, desktop dark $systemDark", (c) => {
    const modules = withEnvironment(c, () => {
      new Function(prePaint)();
      const storage = c.broken ? null : window.localStorage;
      const query = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
      return { dark: resolveTheme(storedTheme(storage), query as MediaQueryList | null) === "dark", lang: storedLanguage(storage) };
    });
    expect(root.classList.contains("dark")).toBe(c.dark);
    expect(root.lang).toBe(c.want);
    expect(root.dir).toBe(c.want === "fa" ? "rtl" : "ltr");
    expect(root.style.colorScheme).toBe(c.dark ? "dark" : "light");
    expect(root.style.backgroundColor).toBe(c.dark ? "rgb(10, 10, 10)" : "rgb(255, 255, 255)");
    // The modules that take over after the script must agree with it, or the page flashes.
    expect(modules).toEqual({ dark: c.dark, lang: c.want });
  });

  it("puts lang, dir and class on the root in that order, so it reads <html lang dir class>", () => {
    withEnvironment({ theme: null, lang: null, systemDark: true }, () => {
      const doc = document.implementation.createHTMLDocument("t");
      doc.documentElement.setAttribute("lang", "en");
      new Function("document", "localStorage", "window", prePaint)(doc, window.localStorage, window);
      expect([...doc.documentElement.attributes].map((a) => `${a.name}=${a.value}`).slice(0, 3)).toEqual(["lang=fa", "dir=rtl", "class=dark"]);
    });
  });
});

describe("useTheme", () => {
  function Probe({ onValue }: { onValue: (v: ReturnType<typeof useTheme>) => void }) {
    onValue(useTheme());
    return null;
  }

  it("starts dark with nothing stored, stores each change and cycles dark, light, system", () => {
    let current!: ReturnType<typeof useTheme>;
    render(<Probe onValue={(v) => (current = v)} />);
    expect(current.theme).toBe("dark");
    expect(root.classList.contains("dark")).toBe(true);
    act(() => current.setTheme(THEME_CYCLE[current.theme]));
    expect(current.theme).toBe("light");
    expect(localStorage.getItem("tolva.theme")).toBe("light");
    expect(root.classList.contains("dark")).toBe(false);
    expect(THEME_CYCLE.light).toBe("system");
    expect(THEME_CYCLE.system).toBe("dark");
  });

  it("follows a desktop switch while the preference is system, and stops when it is not", () => {
    let listener: (() => void) | null = null;
    const query = { matches: true, addEventListener: (_: string, l: () => void) => (listener = l), removeEventListener: vi.fn(() => (listener = null)) };
    const saved = window.matchMedia;
    window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
    try {
      localStorage.setItem("tolva.theme", "system" satisfies ThemePreference);
      let current!: ReturnType<typeof useTheme>;
      render(<Probe onValue={(v) => (current = v)} />);
      expect(current.resolved).toBe("dark");
      query.matches = false;
      act(() => listener?.());
      expect(current.resolved).toBe("light");
      expect(root.classList.contains("dark")).toBe(false);
      act(() => current.setTheme("dark"));
      expect(query.removeEventListener).toHaveBeenCalled();
      expect(listener).toBeNull();
    } finally {
      window.matchMedia = saved;
    }
  });

  it("applies the first-paint colours", () => {
    applyTheme("light");
    expect(root.style.backgroundColor).toBe("rgb(255, 255, 255)");
    applyTheme("dark");
    expect(root.style.backgroundColor).toBe("rgb(10, 10, 10)");
  });
});
