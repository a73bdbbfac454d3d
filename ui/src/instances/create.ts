// Rules of the create-instance dialog that need no screen: which game versions are offered,
// the default name, and how the dialog starts from its presets.
import type { GameVersion } from "../lib/bridge/types";
import { LOADER, LOADERS } from "../lib/bridge/loaders.gen";
import { loaderName } from "../lib/format";

export const CREATE_LOADERS = LOADERS;

/** The versions to choose from, in the order of the list. `supported` null (being fetched) or empty restricts nothing. */
export function offeredVersions(list: GameVersion[], releasesOnly: boolean, supported: string[] | null): GameVersion[] {
  const allowed = supported && supported.length > 0 ? new Set(supported) : null;
  return list.filter((v) => (!releasesOnly || v.type === "release") && (!allowed || allowed.has(v.id)));
}

/** "Fabric 1.21.4": the loader's display name and the game version. */
export function defaultName(loader: string, game: string): string {
  return `${loaderName(loader)} ${game}`.trim();
}

export interface CreateStart {
  step: "choose" | "custom";
  loader: string;
  releasesOnly: boolean;
  game: string;
}

/** Where the dialog starts each time it opens. */
export function createStart(list: GameVersion[], presetGame: string | null, presetLoader: string | null): CreateStart {
  const preset = presetGame ? list.find((v) => v.id === presetGame) : undefined;
  return {
    step: presetGame ? "custom" : "choose",
    loader: presetLoader ?? LOADER.vanilla,
    releasesOnly: !presetGame || preset?.type === "release",
    game: presetGame ?? list.find((v) => v.type === "release")?.id ?? list[0]?.id ?? "",
  };
}

/** The name of a file path: the part after the last "/" or "\". */
export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}
