// @vitest-environment jsdom
import i18next from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import type { Instance, ModpackStatus, ReviewProgress } from "../lib/bridge/types";
import { englishTexts } from "../test/i18n";
import { inspection, instance, packStatus } from "../test/records";
import { connectModel } from "./connectModel";
import type { ConnectTarget } from "./target";
import { choiceDescription, choiceReducer, initialChoice, othersLabel, packStatusLine, reviewPercent, type ChoiceState } from "./useInstancesChoice";

beforeAll(englishTexts);
const t = i18next.t.bind(i18next);

const inst = (id: number, game = "1.21.4", loader: Instance["loader"] = "fabric", extra: Partial<Instance> = {}): Instance =>
  instance({ id, name: `Inst ${id}`, game, loader, loader_version: null, dir: `i${id}`, ...extra });
const target = (extra: Partial<ConnectTarget> = {}): ConnectTarget => ({ serverId: 1, name: "Server", address: "s.example", gameVersion: "1.21.4", loader: null, client_pack: null, ...extra });
const mods = { status: "ready", loader: "fabric", revision: "r", files: [{ filename: "sodium.jar" }] } as ConnectTarget["client_content"];
const pack = { status: "ready", project_id: "p", version_id: "v", minecraft_version: "1.21.4" } as const;
const matching = packStatus({ status: "ready", provider: "modrinth", project_id: "p", version_id: "v", modified: false });

function model(t0: ConnectTarget, instances: Instance[], extra: { choice?: number | null; statuses?: Record<number, ModpackStatus | null>; busy?: boolean } = {}) {
  const statuses = extra.statuses ?? {};
  return connectModel({
    target: t0,
    instances,
    preferred: null,
    statusOf: (id) => statuses[id],
    hasStatus: (id) => id in statuses,
    choice: extra.choice ?? null,
    busy: extra.busy ?? false,
    reviewing: false,
    checking: false,
    refreshing: false,
  });
}

describe("which instance the join dialog picks", () => {
  it.each<[string, ConnectTarget, Instance[], { choice?: number | null; statuses?: Record<number, ModpackStatus | null> }, { selected: number | null; sideChosen: boolean }]>([
    ["the matching one, before one on another version", target(), [inst(1, "1.20.1"), inst(2)], {}, { selected: 2, sideChosen: false }],
    ["the most recently played of two that match", target(), [inst(1), inst(2, "1.21.4", "fabric", { last_played: 9 })], {}, { selected: 2, sideChosen: false }],
    ["the player's pick of another version, marked as one from the side", target(), [inst(1), inst(2, "1.20.1")], { choice: 2 }, { selected: 2, sideChosen: true }],
    ["a pick that is no longer offered falls back to the match", target(), [inst(1)], { choice: 99 }, { selected: 1, sideChosen: false }],
    ["with mods, the first that can take them", target({ client_content: mods }), [inst(1, "1.21.4", "forge"), inst(2)], {}, { selected: 2, sideChosen: false }],
    ["with a required pack, nothing until the player picks", target({ client_pack: pack }), [inst(1)], { statuses: { 1: matching } }, { selected: null, sideChosen: false }],
  ])("%s", (_name, t0, instances, extra, want) => {
    const m = model(t0, instances, extra);
    expect({ selected: m.selected?.id ?? null, sideChosen: m.sideChosen }).toEqual(want);
  });

  it("with a required pack, the instance installed from it is the one to join", () => {
    const m = model(target({ client_pack: pack }), [inst(1), inst(2)], { statuses: { 1: { ...matching, modified: true }, 2: matching } });
    expect(m.packInstance?.id).toBe(2);
    expect(m.eligible.map((i) => i.id)).toEqual([2]);
  });
});

describe("the join dialog's texts", () => {
  it.each<[string, ConnectTarget, Instance[], string | null]>([
    ["one match names it", target(), [inst(1, "1.21.4", "fabric", { name: "Main" })], "The game starts on Main"],
    ["two matches ask which", target(), [inst(1), inst(2)], "Which instance should the game start on?"],
    ["no match offers to make one", target(), [inst(1, "1.20.1")], "None of your instances fits. The launcher can make one."],
    ["mods with a match say nothing above them", target({ client_content: mods }), [inst(1)], null],
    ["a pack names its version", target({ client_pack: pack }), [], "This server plays with its own modpack on Minecraft 1.21.4."],
    ["a pack on a server that names no version", target({ client_pack: pack, gameVersion: null }), [], "The server did not say which Minecraft version it runs."],
  ])("%s", (_name, t0, instances, want) => {
    expect(choiceDescription(model(t0, instances), t0.gameVersion, t)).toBe(want);
  });

  it.each([
    [{ status: "ready", version_label: "2.0", minecraft_version: "1.21.4" }, "2.0 · 1.21.4"],
    [{ status: "ready" }, "Exact release · 1.20.1"],
    [{ status: "none" }, null],
    [{ status: "broken" }, "The server's modpack is not available right now."],
    [{ status: "failed", error_code: "INSTALL_FAILED" }, null],
  ])("pack %j reads %j", (p, want) => {
    expect(packStatusLine(p as ConnectTarget["client_pack"] & object, "1.20.1", t)).toBe(want);
  });

  it.each<[string, Instance[], boolean, string]>([
    ["shown", [inst(1), inst(2, "1.20.1")], true, "Hide the others"],
    ["other versions only", [inst(1), inst(2, "1.20.1"), inst(3, "1.19")], false, "2 other versions"],
  ])("the others button, %s", (_name, instances, shown, want) => {
    // A server with no pack and no mods lets instances of other versions join from the side.
    expect(othersLabel(model(target(), instances), shown, t)).toBe(want);
  });

  it("instances that cannot join a pack are counted as such", () => {
    expect(othersLabel(model(target({ client_pack: pack }), [inst(1), inst(2)], { statuses: { 1: null, 2: null } }), false, t)).toBe("2 instances that cannot join");
  });
});

describe("a pack review's progress", () => {
  const progress = (extra: Partial<ReviewProgress>): ReviewProgress => ({ operation_id: "r", stage: "downloading", done: 0, total: 0, bytes: 0, total_bytes: 0, ...extra }) as ReviewProgress;
  it.each<[ReviewProgress | null, number | null]>([
    [null, null],
    [progress({}), null],
    [progress({ bytes: 256, total_bytes: 1024, done: 9, total: 10 }), 25],
    [progress({ done: 1, total: 4 }), 25],
    [progress({ bytes: 2048, total_bytes: 1024 }), 100],
  ])("%j is %s %", (p, want) => {
    expect(reviewPercent(p)).toBe(want);
  });
});

describe("the join dialog's shared state", () => {
  const used: ChoiceState = { ...initialChoice, choice: 3, others: true, optional: ["a.jar"], review: inspection({ files: [] }), quick: true, reviewError: "earlier" };

  it("a new target forgets the pick, the others, the review and its optional files", () => {
    expect(choiceReducer(used, { type: "newTarget" })).toEqual({ ...used, choice: null, others: false, optional: [], review: null });
  });

  it("a review that starts or is cancelled clears its progress and failure", () => {
    const running = choiceReducer({ ...used, progress: inspecting() }, { type: "reviewStarted" });
    expect(running).toMatchObject({ reviewing: true, progress: null, reviewError: null });
    const cancelled = choiceReducer({ ...running, progress: inspecting(), reviewError: "x" }, { type: "reviewCancelled" });
    expect(cancelled).toMatchObject({ reviewing: false, progress: null, reviewError: null });
  });

  it("optional files are added and removed by their path", () => {
    const on = choiceReducer(used, { type: "optional", path: "b.jar", on: true });
    expect(on.optional).toEqual(["a.jar", "b.jar"]);
    expect(choiceReducer(on, { type: "optional", path: "a.jar", on: false }).optional).toEqual(["b.jar"]);
  });
});

function inspecting(): ReviewProgress {
  return { operation_id: "r", stage: "inspecting", done: 1, total: 2, bytes: 0, total_bytes: 0 } as ReviewProgress;
}
