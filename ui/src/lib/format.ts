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

/** A time in seconds since 1970 as the system's locale writes a short date and time; "—" for none. */
export function formatTimestamp(seconds: number | null | undefined, locale?: string): string {
  if (!seconds || !Number.isFinite(seconds)) return "—";
  return new Intl.DateTimeFormat(locale, { dateStyle: "short", timeStyle: "short" }).format(new Date(seconds * 1000));
}
