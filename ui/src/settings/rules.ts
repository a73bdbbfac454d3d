// The settings dialog's rules that need no screen: memory steps, typed numbers, the Java
// majors and the logo credits.

export const JAVA_MAJORS = [25, 21, 17, 8] as const;

export const SETTINGS_SECTIONS = [
  { id: "general", label: "settings.general", group: "settings.groupDisplay" },
  { id: "game", label: "settings.game", group: "settings.groupInstances" },
  { id: "java", label: "settings.java", group: "settings.groupInstances" },
  { id: "storage", label: "settings.storage", group: "settings.groupInstances" },
  { id: "about", label: "settings.about", group: "settings.groupAbout" },
] as const;

export type SectionId = (typeof SETTINGS_SECTIONS)[number]["id"];

/** The sections under each group, groups in the order they first appear. */
export function sectionGroups() {
  const groups: Array<{ group: (typeof SETTINGS_SECTIONS)[number]["group"]; sections: Array<(typeof SETTINGS_SECTIONS)[number]> }> = [];
  for (const section of SETTINGS_SECTIONS) {
    const found = groups.find((g) => g.group === section.group);
    if (found) found.sections.push(section);
    else groups.push({ group: section.group, sections: [section] });
  }
  return groups;
}

/** The memory the launcher suggests for a machine with `systemMb` of memory (the same steps as the back end's default). */
export function recommendedMemoryMb(systemMb: number): number {
  const steps: Array<[number, number]> = [
    [3072, 1024],
    [5120, 2048],
    [6656, 2560],
    [10240, 3072],
    [13824, 4096],
    [20480, 6144],
  ];
  for (const [upTo, mb] of steps) if (systemMb <= upTo) return mb;
  return 8192;
}

export const MEMORY_MIN = 512;
export const MEMORY_STEP = 256;

/** The slider's end: the system memory rounded down to 256 MiB, at least 1024. */
export function memoryMaximum(systemMb: number): number {
  return Math.max(1024, Math.floor(systemMb / MEMORY_STEP) * MEMORY_STEP);
}

/** A typed number, or `fallback` for an empty text, 0 or something that is not a number. */
export function typedNumber(text: string, fallback: number): number {
  if (text.trim() === "") return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value === 0) return fallback;
  return Math.trunc(value);
}

// The badges are the launcher's own small drawings of each mark; the artists behind the
// original marks are named here once their logos replace them. Who owns each mark and its terms
// are texts of the page's language (`settings.credits`); a licence's own name is kept as written.
export const LOGO_CREDITS = [
  { name: "Fabric", owner: "fabric", licence: "CC0 1.0" },
  { name: "Quilt", owner: "quilt", licence: "CC0 1.0" },
  { name: "NeoForge", owner: "neoforge", licence: "CC BY 4.0" },
  { name: "Paper", owner: "paper", terms: "paperTerms" },
  { name: "Purpur", owner: "purpur", licence: "MIT" },
  { name: "Forge", owner: "forge", terms: "noAssetTerms" },
  { name: "OptiFine", owner: "optifine", terms: "noAssetTerms" },
  { name: "Vanilla", owner: "vanilla", terms: "noAssetTerms" },
] as const;
