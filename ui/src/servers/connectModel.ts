// What the join dialog offers for a target: instances ranked against what the server needs,
// which of them can join, and which texts and buttons follow. Pure, so every case can be tested.
import type { TextKey } from "../i18n";
import type { Instance, ModpackStatus } from "../lib/bridge/types";
import { contentReady, isVersionFree, packReady, packStatus, type ClientPack, type ConnectTarget } from "./target";

export interface ConnectModel {
  contentLoader: string | null;
  blocked: boolean;
  hasMods: boolean;
  packRequired: boolean;
  noPack: boolean;
  packError: boolean;
  loaderConflict: boolean;
  versionFree: boolean;
  packPending: boolean;
  disabledAll: boolean;
  ranked: Instance[];
  eligible: Instance[];
  ineligible: Instance[];
  primary: Instance[];
  side: Instance[];
  selected: Instance | null;
  sideChosen: boolean;
  sideOnly: boolean;
  needsOwn: boolean;
  recommended: Instance | null;
  chosen: Instance | null;
  shown: Instance[];
  othersCount: number;
  packInstance: Instance | null;
  matches: (i: Instance) => boolean;
  matchesPack: (i: Instance) => boolean;
  isIneligible: (i: Instance) => boolean;
}

export function packMatches(status: ModpackStatus | null | undefined, pack: ClientPack | null | undefined): boolean {
  if (!pack || !packReady(pack) || !status) return false;
  return (
    status.status === "ready" &&
    status.provider === (pack.provider || "modrinth") &&
    status.project_id === pack.project_id &&
    status.version_id === pack.version_id &&
    status.modified !== true
  );
}

export interface ModelInput {
  target: ConnectTarget;
  instances: Instance[];
  preferred: Instance | null;
  statusOf: (id: number) => ModpackStatus | null | undefined;
  hasStatus: (id: number) => boolean;
  choice: number | null;
  busy: boolean;
  reviewing: boolean;
  checking: boolean;
  refreshing: boolean;
}

export function connectModel(input: ModelInput): ConnectModel {
  const { target, instances, preferred, statusOf, choice } = input;
  const content = target.client_content ?? null;
  const pack = target.client_pack ?? null;
  const contentLoader = contentReady(content) ? (content?.loader ?? null) || null : null;
  const blocked = content?.status === "blocked";
  const hasMods = contentReady(content) && (content?.files?.length ?? 0) > 0;
  const packRequired = packReady(pack) && !!pack?.project_id && !!pack?.version_id;
  const noPack = !pack || packStatus(pack) === "none";
  const packError = !!target.client_pack_error || (!!pack && packStatus(pack) !== "none" && !packRequired);
  const loaderConflict = !!contentLoader && packReady(pack) && !!pack?.loader && pack.loader !== contentLoader;
  const versionFree = isVersionFree(target);
  const game = target.gameVersion || null;
  const packPending = packRequired && instances.some((i) => !input.hasStatus(i.id));
  const disabledAll = input.busy || input.reviewing || packError || packPending || input.checking || input.refreshing;

  const matches = (i: Instance) => {
    if (blocked) return false;
    if (game && i.game !== game) return false;
    return contentLoader ? i.loader === contentLoader : true;
  };
  const matchesPack = (i: Instance) => packMatches(statusOf(i.id), pack);
  const wantLoader = contentLoader ?? target.loader;
  const score = (i: Instance) => (matches(i) ? 4 : 0) + (wantLoader && wantLoader === i.loader ? 2 : 0) + (preferred && preferred.id === i.id ? 1 : 0);
  let ranked = instances
    .map((i, index) => ({ i, index, score: score(i), played: i.last_played ?? 0 }))
    .sort((a, b) => b.score - a.score || b.played - a.played || a.index - b.index)
    .map((e) => e.i);
  if (packRequired) ranked = [...ranked.filter(matchesPack), ...ranked.filter((i) => !matchesPack(i))];

  const isIneligible = (i: Instance) =>
    blocked || loaderConflict || (!versionFree && !!game && i.game !== game) || (!!contentLoader && !matches(i)) || (packRequired && !matchesPack(i));
  const eligible = ranked.filter((i) => !isIneligible(i));
  const ineligible = ranked.filter(isIneligible);

  const primary = noPack ? eligible.filter(matches) : eligible;
  const side = noPack ? eligible.filter((i) => !matches(i)) : [];
  let selected: Instance | null;
  let sideChosen = false;
  if (noPack) {
    const picked = choice !== null ? ([...primary, ...side].find((i) => i.id === choice) ?? null) : null;
    selected = picked ?? primary[0] ?? null;
    sideChosen = !!picked && side.some((i) => i.id === picked.id);
  } else {
    selected = choice !== null ? (instances.find((i) => i.id === choice) ?? null) : hasMods ? (eligible[0] ?? null) : null;
  }
  const sideOnly = sideChosen && primary.length === 0;
  const needsOwn = noPack && !packError && !blocked && !loaderConflict && !!game && primary.length === 0;
  const first = ranked[0] ?? null;
  const recommended =
    first && !packError && !blocked && !loaderConflict && matches(first) && (!packRequired || matchesPack(first)) && !!game ? first : null;
  const inLists = (i: Instance | null) => !!i && [...primary, ...side].some((x) => x.id === i.id);
  const chosen = inLists(selected) ? selected : noPack && primary.length === 1 ? (primary[0] ?? null) : null;
  const shown = noPack ? primary : eligible;
  const othersCount = side.length + ineligible.length;
  const packInstance = ranked.find(matchesPack) ?? null;

  return {
    contentLoader,
    blocked,
    hasMods,
    packRequired,
    noPack,
    packError,
    loaderConflict,
    versionFree,
    packPending,
    disabledAll,
    ranked,
    eligible,
    ineligible,
    primary,
    side,
    selected,
    sideChosen,
    sideOnly,
    needsOwn,
    recommended,
    chosen,
    shown,
    othersCount,
    packInstance,
    matches,
    matchesPack,
    isIneligible,
  };
}

export const PACK_ERROR_TEXTS: Record<string, TextKey> = {
  INSTALL_RELEASE_SNAPSHOT_MISSING: "connect.packSnapshotMissing",
  PELICAN_INSTALL_NOT_ACTIVE: "connect.packInstallStale",
  PELICAN_REINSTALL_FAILED: "connect.packInstallFailed",
  INSTALL_FAILED: "connect.packInstallFailed",
  INSTALL_RELEASE_MISMATCH: "connect.packReleaseMismatch",
  INSTALL_ATTEMPT_MISSING: "connect.packAttemptMissing",
};

export const packErrorKey = (pack: ClientPack | null | undefined): TextKey | null => (pack?.error_code ? (PACK_ERROR_TEXTS[pack.error_code] ?? null) : null);
