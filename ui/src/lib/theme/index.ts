import { useCallback, useEffect, useState } from "react";

export type ThemePreference = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const THEME_KEY = "tolva.theme";
export const THEME_CYCLE: Record<ThemePreference, ThemePreference> = { dark: "light", light: "system", system: "dark" };
const QUERY = "(prefers-color-scheme: dark)";

function media(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(QUERY) : null;
}

export function storedTheme(storage: Pick<Storage, "getItem"> | null = safeStorage()): ThemePreference {
  try {
    const value = storage?.getItem(THEME_KEY);
    return value === "light" || value === "dark" || value === "system" ? value : "dark";
  } catch {
    return "dark";
  }
}

function safeStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** "system" follows the desktop; without media-query support it is dark. */
export function resolveTheme(theme: ThemePreference, query: MediaQueryList | null = media()): ResolvedTheme {
  if (theme !== "system") return theme;
  return !query || query.matches ? "dark" : "light";
}

/** The same three things the pre-paint script of index.html sets, so no flash shows between them. */
export function applyTheme(resolved: ResolvedTheme, doc: Document = document): void {
  const root = doc.documentElement;
  root.classList.toggle("dark", resolved === "dark");
  root.style.colorScheme = resolved;
  root.style.backgroundColor = resolved === "dark" ? "#0A0A0A" : "#FFFFFF";
}

export function useTheme(): { theme: ThemePreference; setTheme: (theme: ThemePreference) => void; resolved: ResolvedTheme } {
  const [theme, setThemeState] = useState<ThemePreference>(() => storedTheme());
  const [resolved, setResolved] = useState<ResolvedTheme>(() => resolveTheme(theme));

  useEffect(() => {
    const apply = () => {
      const next = resolveTheme(theme);
      applyTheme(next);
      setResolved(next);
    };
    apply();
    try {
      safeStorage()?.setItem(THEME_KEY, theme);
    } catch {
      // The theme still applies for this session.
    }
    if (theme !== "system") return;
    const query = media();
    if (!query) return;
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [theme]);

  const setTheme = useCallback((next: ThemePreference) => setThemeState(next), []);
  return { theme, setTheme, resolved };
}
