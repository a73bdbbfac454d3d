// What the create-instance dialog's steps share: the fields, the step, the loader's support and
// builds as the back end lists them, and the three things the dialog does (create, pick a modpack
// file, install it). The steps only show this state and call its actions.
import { useEffect, useMemo, useReducer } from "react";
import { useTranslation } from "react-i18next";
import { api } from "../lib/bridge/api";
import { LOADER } from "../lib/bridge/loaders.gen";
import { openFileDialog } from "../lib/bridge/shell";
import type { GameVersion, Instance } from "../lib/bridge/types";
import { errorCategory, isModpackInstallCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { useCommandQuery } from "../lib/useCommandQuery";
import { track } from "../lib/telemetry/track";
import { createStart, defaultName, offeredVersions, type CreateStart } from "./create";

export type CreateStep = "choose" | "custom" | "modpack";
export type LoaderVersionState = "idle" | "loading" | "ready" | "none" | "failed";

export interface InspectedFile {
  path: string;
  size?: number;
}

export interface ModpackInspection {
  name: string;
  summary?: string | null;
  minecraft: string;
  loader: string;
  loader_version?: string | null;
  files: InspectedFile[];
  optional_files: InspectedFile[];
  overrides: InspectedFile[];
  total_size: number;
  warnings: string[];
}

export const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

interface Opening {
  versions: GameVersion[];
  presetGame: string | null;
  presetLoader: string | null;
}

export interface CreateState {
  step: CreateStep;
  name: string;
  loader: string;
  game: string;
  releasesOnly: boolean;
  /** The build the player chose, kept with the answer it was chosen from: a new answer starts at its newest. */
  pickedBuild: { answer: BuildsAnswer; version: string } | null;
  creating: boolean;
  error: Failure | null;
  modpackFile: string | null;
  inspection: ModpackInspection | null;
  modpackBusy: boolean;
  optional: string[];
  /** The opening the fields were started for; null while closed. */
  startedFor: Opening | null;
}

export type CreateAction =
  | { type: "open"; opening: Opening; start: CreateStart }
  | { type: "versionsArrived"; opening: Opening; game: string | null }
  | { type: "closed" }
  | { type: "step"; step: CreateStep }
  | { type: "name"; name: string }
  | { type: "loader"; loader: string }
  | { type: "game"; game: string }
  | { type: "releasesOnly"; on: boolean }
  | { type: "build"; answer: BuildsAnswer; version: string }
  | { type: "createStarted" }
  | { type: "createFailed"; error: Failure }
  | { type: "createEnded" }
  | { type: "pickStarted" }
  | { type: "inspecting"; file: string }
  | { type: "inspected"; inspection: ModpackInspection }
  | { type: "inspectFailed"; error: Failure }
  | { type: "installStarted" }
  | { type: "installFailed"; error: Failure }
  | { type: "modpackEnded" }
  | { type: "toggleOptional"; path: string };

export const initialCreateState: CreateState = {
  step: "choose",
  name: "",
  loader: LOADER.vanilla,
  game: "",
  releasesOnly: true,
  pickedBuild: null,
  creating: false,
  error: null,
  modpackFile: null,
  inspection: null,
  modpackBusy: false,
  optional: [],
  startedFor: null,
};

export function createReducer(state: CreateState, action: CreateAction): CreateState {
  switch (action.type) {
    case "open": {
      const { start } = action;
      return {
        ...state,
        startedFor: action.opening,
        error: null,
        name: "",
        modpackFile: null,
        inspection: null,
        modpackBusy: false,
        optional: [],
        step: start.step,
        loader: start.loader,
        releasesOnly: start.releasesOnly,
        game: start.game,
      };
    }
    case "versionsArrived":
      return { ...state, startedFor: action.opening, game: action.game ?? state.game };
    case "closed":
      return { ...state, startedFor: null };
    case "step":
      return { ...state, step: action.step };
    case "name":
      return { ...state, name: action.name };
    case "loader":
      return { ...state, loader: action.loader };
    case "game":
      return { ...state, game: action.game };
    case "releasesOnly":
      return { ...state, releasesOnly: action.on };
    case "build":
      return { ...state, pickedBuild: { answer: action.answer, version: action.version } };
    case "createStarted":
      return { ...state, error: null, creating: true };
    case "createFailed":
      return { ...state, error: action.error };
    case "createEnded":
      return { ...state, creating: false };
    case "pickStarted":
      return { ...state, error: null };
    case "inspecting":
      return { ...state, modpackBusy: true, modpackFile: action.file };
    case "inspected": {
      const { inspection } = action;
      return { ...state, inspection, name: inspection.name ?? "", optional: list<InspectedFile>(inspection.optional_files).map((f) => f.path), step: "modpack" };
    }
    case "inspectFailed":
      return { ...state, error: action.error, modpackFile: null, inspection: null };
    case "installStarted":
      return { ...state, error: null, modpackBusy: true };
    case "installFailed":
      return { ...state, error: action.error };
    case "modpackEnded":
      return { ...state, modpackBusy: false };
    case "toggleOptional": {
      const { path } = action;
      return { ...state, optional: state.optional.includes(path) ? state.optional.filter((p) => p !== path) : [...state.optional, path] };
    }
  }
}

export interface BuildsAnswer {
  pair: string;
  builds: string[];
  failure: Failure | null;
}

/** The builds line of the custom step, from the answer for the current loader and game (if any). */
export function buildsFor(
  open: boolean,
  loader: string,
  game: string,
  settled: boolean,
  answer: BuildsAnswer | undefined,
  picked: CreateState["pickedBuild"],
): { state: LoaderVersionState; builds: string[]; version: string | null; failure: Failure | null } {
  const none = { builds: [], version: null, failure: null };
  if (!open || loader === LOADER.vanilla || !game) return { state: "idle", ...none };
  const pair = pairKey(loader, game);
  // Until the version has settled, or while the answer is for an earlier pair, it is being looked up.
  if (!settled || !answer || answer.pair !== pair) return { state: "loading", ...none };
  if (answer.failure) return { state: "failed", ...none, failure: answer.failure };
  const builds = answer.builds;
  if (builds.length === 0) return { state: "none", ...none };
  const version = picked && picked.answer === answer && builds.includes(picked.version) ? picked.version : (builds[0] ?? null);
  return { state: "ready", builds, version, failure: null };
}

export const pairKey = (loader: string, game: string) => `${loader}\n${game}`;

/** Whether the custom step's form can be sent: a game version, and a build unless the game is plain. */
export const canCreate = (creating: boolean, loader: string, game: string, build: string | null) => !creating && !!game && (loader === LOADER.vanilla || !!build);

const NO_RESTRICTION: string[] = [];

export interface CreateInstanceInput {
  open: boolean;
  versions: GameVersion[];
  presetGame: string | null;
  presetLoader: string | null;
  close: () => void;
  onCreated: (instance: Instance) => void;
}

export function useCreateInstance(input: CreateInstanceInput) {
  const { t } = useTranslation();
  const { open, versions, presetGame, presetLoader } = input;
  const [state, dispatch] = useReducer(createReducer, initialCreateState);
  const { loader, game, releasesOnly, name, startedFor } = state;

  // Every opening (and every new preset while open) starts afresh from the presets. Done while
  // rendering, so no effect ever sees the fields of the previous opening. A list that arrives
  // while the dialog is open (Retry after a failed one) only fills the version field: the step
  // and what the player typed stay.
  const stale = !startedFor || startedFor.presetGame !== presetGame || startedFor.presetLoader !== presetLoader;
  if (open && !stale && startedFor.versions !== versions) {
    dispatch({ type: "versionsArrived", opening: { versions, presetGame, presetLoader }, game: versions.some((v) => v.id === game) ? null : createStart(versions, presetGame, presetLoader).game });
  } else if (open && stale) {
    dispatch({ type: "open", opening: { versions, presetGame, presetLoader }, start: createStart(versions, presetGame, presetLoader) });
  } else if (!open && startedFor) {
    dispatch({ type: "closed" });
  }

  // Which game versions the loader supports. The answer names its loader, so one for an earlier
  // loader never restricts the current one; a failed list only lifts the restriction.
  const support = useCommandQuery(
    open && loader !== LOADER.vanilla
      ? () =>
          api.loaderGameVersions(loader).then(
            (ids) => ({ loader, ids: list<string>(ids) }),
            () => ({ loader, ids: [] as string[] }),
          )
      : null,
    [open, loader],
  );
  const supported = loader === LOADER.vanilla ? NO_RESTRICTION : support.data && support.data.loader === loader ? support.data.ids : null;

  const offered = useMemo(() => offeredVersions(versions, releasesOnly, supported), [versions, releasesOnly, supported]);

  useEffect(() => {
    if (offered.length > 0 && !offered.some((v) => v.id === game)) dispatch({ type: "game", game: offered[0]!.id });
  }, [offered, game]);

  // The game version is settled once the support is known and the version is one of those offered.
  const settled = supported !== null && (offered.length === 0 || offered.some((v) => v.id === game));

  // The loader's builds for the game version, asked once the version has settled (it may still
  // move to a supported one). The answer names its pair, so one for an earlier pair is never shown.
  const listed = useCommandQuery(
    open && loader !== LOADER.vanilla && !!game && settled
      ? () => {
          const pair = pairKey(loader, game);
          return api.listLoaders(loader, game).then(
            (reply): BuildsAnswer => ({ pair, builds: list<string>(reply), failure: null }),
            (failure): BuildsAnswer => ({ pair, builds: [], failure: asFailure(failure) }),
          );
        }
      : null,
    [open, loader, game, settled],
  );
  const builds = buildsFor(open, loader, game, settled, listed.data, state.pickedBuild);

  const fallbackName = defaultName(loader, game);
  const creatable = canCreate(state.creating, loader, game, builds.version);

  const create = async () => {
    if (!creatable) return;
    dispatch({ type: "createStarted" });
    track("instance_create_started", { source: "manual", loader, game });
    try {
      const made = await api.createInstance(name.trim() || fallbackName, game, loader, loader === LOADER.vanilla ? null : builds.version);
      input.onCreated(made);
      input.close();
    } catch (failure) {
      const text = asFailure(failure);
      dispatch({ type: "createFailed", error: text });
      track("instance_create_failed", { source: "manual", loader, game, category: errorCategory(text) });
    } finally {
      dispatch({ type: "createEnded" });
    }
  };

  const pickModpack = async () => {
    dispatch({ type: "pickStarted" });
    track("modpack_import_started", { source: "file_picker" });
    let picked: string[] | null;
    try {
      picked = await openFileDialog({ multiple: false, directory: false, filters: [{ name: "Modrinth modpack", extensions: ["mrpack"] }] });
    } catch {
      return;
    }
    if (!picked || picked.length !== 1 || !picked[0]) return;
    const path = picked[0];
    dispatch({ type: "inspecting", file: path });
    try {
      const reply = await api.modpackInspect(path);
      dispatch({ type: "inspected", inspection: reply });
    } catch (failure) {
      const text = asFailure(failure);
      dispatch({ type: "inspectFailed", error: text });
      track("modpack_import_failed", { source: "file_picker", category: errorCategory(text) });
    } finally {
      dispatch({ type: "modpackEnded" });
    }
  };

  const installModpack = async () => {
    const { modpackFile, inspection } = state;
    if (!modpackFile || !inspection || state.modpackBusy) return;
    const base = { source: "local_file", game: inspection.minecraft, loader: inspection.loader };
    dispatch({ type: "installStarted" });
    track("modpack_install_started", base);
    try {
      const reply = await api.modpackInstall(modpackFile, name.trim() || inspection.name, state.optional);
      input.onCreated(reply.instance);
      track("modpack_install_completed", base);
      input.close();
    } catch (failure) {
      const text = asFailure(failure);
      if (isModpackInstallCancelled(text)) {
        dispatch({ type: "installFailed", error: t("download.canceled") });
      } else {
        dispatch({ type: "installFailed", error: text });
        track("modpack_install_failed", { ...base, category: errorCategory(text) });
      }
    } finally {
      dispatch({ type: "modpackEnded" });
    }
  };

  return {
    state,
    dispatch,
    supported,
    offered,
    builds,
    fallbackName,
    canCreate: creatable,
    create,
    pickModpack,
    installModpack,
    pickBuild: (version: string) => {
      if (listed.data) dispatch({ type: "build", answer: listed.data, version });
    },
  };
}

export type CreateInstance = ReturnType<typeof useCreateInstance>;
