import { describe, expect, it } from "vitest";
import { HostFailure } from "../lib/errors/failures";
import { buildsFor, canCreate, createReducer, initialCreateState, pairKey, type BuildsAnswer, type CreateState, type ModpackInspection } from "./useCreateInstance";

const answer = (loader: string, game: string, builds: string[], failure: BuildsAnswer["failure"] = null): BuildsAnswer => ({ pair: pairKey(loader, game), builds, failure });

describe("the custom step's builds line", () => {
  const fabric = answer("fabric", "1.21.4", ["0.16.9", "0.16.8"]);
  const refused = new HostFailure("listing fabric builds for 1.21.4: connection refused", { kind: "unreachable", entry: null });
  it.each<[string, Parameters<typeof buildsFor>, { state: string; builds: string[]; version: string | null }]>([
    ["a plain game has no builds", [true, "vanilla", "1.21.4", true, fabric, null], { state: "idle", builds: [], version: null }],
    ["a closed dialog asks nothing", [false, "fabric", "1.21.4", true, fabric, null], { state: "idle", builds: [], version: null }],
    ["no game version yet", [true, "fabric", "", true, undefined, null], { state: "idle", builds: [], version: null }],
    ["a version still moving to a supported one", [true, "fabric", "1.21.4", false, fabric, null], { state: "loading", builds: [], version: null }],
    ["no answer yet", [true, "fabric", "1.21.4", true, undefined, null], { state: "loading", builds: [], version: null }],
    ["an answer for another game version", [true, "fabric", "1.20.1", true, fabric, null], { state: "loading", builds: [], version: null }],
    ["an answer for another loader", [true, "quilt", "1.21.4", true, fabric, null], { state: "loading", builds: [], version: null }],
    ["no build", [true, "fabric", "1.21.4", true, answer("fabric", "1.21.4", []), null], { state: "none", builds: [], version: null }],
    ["builds start at the newest", [true, "fabric", "1.21.4", true, fabric, null], { state: "ready", builds: ["0.16.9", "0.16.8"], version: "0.16.9" }],
    ["a build picked from this answer stays", [true, "fabric", "1.21.4", true, fabric, { answer: fabric, version: "0.16.8" }], { state: "ready", builds: ["0.16.9", "0.16.8"], version: "0.16.8" }],
    [
      "a new answer for the same pair starts at its newest again",
      [true, "fabric", "1.21.4", true, answer("fabric", "1.21.4", ["0.16.9", "0.16.8"]), { answer: fabric, version: "0.16.8" }],
      { state: "ready", builds: ["0.16.9", "0.16.8"], version: "0.16.9" },
    ],
    ["a picked build the answer lacks", [true, "fabric", "1.21.4", true, fabric, { answer: fabric, version: "0.1.0" }], { state: "ready", builds: ["0.16.9", "0.16.8"], version: "0.16.9" }],
  ])("%s", (_name, args, want) => {
    expect(buildsFor(...args)).toMatchObject(want);
  });

  it("a failed listing keeps its failure object and offers no build", () => {
    const line = buildsFor(true, "fabric", "1.21.4", true, answer("fabric", "1.21.4", [], refused), null);
    expect(line).toEqual({ state: "failed", builds: [], version: null, failure: refused });
  });
});

describe("whether the custom step can create", () => {
  it.each([
    [false, "vanilla", "1.21.4", null, true],
    [false, "fabric", "1.21.4", "0.16.9", true],
    [false, "fabric", "1.21.4", null, false],
    [false, "vanilla", "", null, false],
    [true, "vanilla", "1.21.4", null, false],
  ])("creating %s, %s %s with build %s: %s", (creating, loader, game, build, want) => {
    expect(canCreate(creating, loader, game, build)).toBe(want);
  });
});

describe("the create dialog's shared state", () => {
  const inspection: ModpackInspection = {
    name: "Cozy Pack",
    minecraft: "1.20.1",
    loader: "fabric",
    files: [],
    optional_files: [{ path: "mods/shaders.jar" }, { path: "mods/minimap.jar" }],
    overrides: [],
    total_size: 0,
    warnings: [],
  };
  const opening = { versions: [], presetGame: null, presetLoader: null };
  const used: CreateState = {
    ...initialCreateState,
    step: "modpack",
    name: "Mine",
    loader: "forge",
    modpackFile: "/p/a.mrpack",
    inspection,
    optional: ["mods/minimap.jar"],
    error: "earlier failure",
    modpackBusy: true,
  };

  it("an opening starts every field afresh from its presets", () => {
    const state = createReducer(used, { type: "open", opening, start: { step: "custom", loader: "quilt", releasesOnly: false, game: "24w46a" } });
    expect(state).toMatchObject({ step: "custom", loader: "quilt", releasesOnly: false, game: "24w46a", name: "", modpackFile: null, inspection: null, optional: [], error: null, modpackBusy: false, startedFor: opening });
  });

  it("a list that arrives while open moves only the game version, and only when told to", () => {
    expect(createReducer(used, { type: "versionsArrived", opening, game: null })).toMatchObject({ step: "modpack", name: "Mine", game: used.game });
    expect(createReducer(used, { type: "versionsArrived", opening, game: "1.21.4" })).toMatchObject({ step: "modpack", name: "Mine", game: "1.21.4" });
  });

  it("an inspected file names the instance, ticks every optional file and opens the modpack step", () => {
    const state = createReducer({ ...initialCreateState, modpackBusy: true }, { type: "inspected", inspection });
    expect(state).toMatchObject({ step: "modpack", name: "Cozy Pack", optional: ["mods/shaders.jar", "mods/minimap.jar"] });
  });

  it("a file that fails inspection is forgotten with its failure shown", () => {
    const failure = new HostFailure("not a modpack", { kind: "refused", entry: null });
    expect(createReducer(used, { type: "inspectFailed", error: failure })).toMatchObject({ modpackFile: null, inspection: null, error: failure });
  });

  it("an optional file toggles in and out of the install", () => {
    const off = createReducer(used, { type: "toggleOptional", path: "mods/minimap.jar" });
    expect(off.optional).toEqual([]);
    expect(createReducer(off, { type: "toggleOptional", path: "mods/shaders.jar" }).optional).toEqual(["mods/shaders.jar"]);
  });
});
