import { describe, expect, it } from "vitest";
import type { InstallProgress } from "../lib/bridge/types";
import { HostFailure } from "../lib/errors/failures";
import { DownloadTaskStore, INTERRUPTED_ERROR, loadTasks, percentOf, STORAGE_KEY, taskFailure, type StoreEnv } from "./store";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  let writes = 0;
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      writes += 1;
      data.set(k, v);
    },
    get writes() {
      return writes;
    },
    read: () => JSON.parse(data.get(STORAGE_KEY) ?? "[]"),
  };
}

function makeStore(options: { stored?: unknown; frames?: boolean } = {}) {
  const storage = memoryStorage(options.stored === undefined ? {} : { [STORAGE_KEY]: JSON.stringify(options.stored) });
  let now = 1_000_000;
  let ids = 0;
  const frames: Array<() => void> = [];
  const env: StoreEnv = {
    storage,
    now: () => now,
    requestFrame: options.frames ? (cb) => frames.push(cb) : null,
    newId: () => `task-${++ids}`,
  };
  const store = new DownloadTaskStore(env);
  store.load();
  let notified = 0;
  store.subscribe(() => (notified += 1));
  return {
    store,
    storage,
    advance: (ms: number) => (now += ms),
    runFrame: () => frames.splice(0).forEach((f) => f()),
    pendingFrames: () => frames.length,
    notified: () => notified,
  };
}

const progress = (operation_id: string, bytes: number, phase = "download", extra: Partial<InstallProgress> = {}): InstallProgress => ({
  operation_id,
  phase,
  done: 1,
  total: 10,
  bytes,
  total_bytes: 1000,
  failed: 0,
  current: "",
  ...extra,
});

describe("loading saved tasks", () => {
  it("keeps the first 30 well-formed tasks and turns running ones into interrupted", () => {
    const valid = Array.from({ length: 40 }, (_, i) => ({ id: `t${i}`, title: `Task ${i}`, kind: "instance", status: "complete", startedAt: i }));
    const stored = [
      { id: "bad", status: "complete" },
      { id: "run", title: "Running", kind: "instance", status: "canceling", startedAt: 1, bytesPerSecond: 99 },
      ...valid,
      "junk",
    ];
    const tasks = loadTasks(JSON.stringify(stored), 5000);
    expect(tasks).toHaveLength(30);
    expect(tasks.some((t) => t.id === "bad")).toBe(false);
    expect(tasks[0]).toEqual({ id: "run", title: "Running", kind: "instance", status: "interrupted", startedAt: 1, error: INTERRUPTED_ERROR, finishedAt: 5000 });
    expect(tasks[29]?.id).toBe("t28");
  });

  it.each([null, "", "{not json", '{"a":1}', "42"])("unreadable data %j gives an empty list", (text) => {
    expect(loadTasks(text, 0)).toEqual([]);
  });
});

describe("task lifecycle", () => {
  it("starting a 31st task drops the oldest, whatever its status", () => {
    const stored = Array.from({ length: 30 }, (_, i) => ({ id: `t${i}`, title: `T${i}`, kind: "instance", status: i === 29 ? "failed" : "complete", startedAt: i }));
    const { store, storage } = makeStore({ stored });
    const id = store.start("New", "instance");
    const list = store.snapshot();
    expect(list).toHaveLength(30);
    expect(list[0]).toMatchObject({ id, title: "New", status: "active", startedAt: 1_000_000 });
    expect(list.some((t) => t.id === "t29")).toBe(false);
    expect(storage.read()).toHaveLength(30);
  });

  it("follows the status table", () => {
    const { store } = makeStore();
    const id = store.start("Install", "instance");
    store.canceling(id);
    expect(store.snapshot()[0]?.status).toBe("canceling");
    store.cancelFailed(id);
    expect(store.snapshot()[0]?.status).toBe("active");
    store.canceling(id);
    store.finish(id, null, null);
    expect(store.snapshot()[0]).toMatchObject({ status: "complete", finishedAt: 1_000_000 });
    const failed = store.start("Other", "content");
    store.finish(failed, "a\nb", 4);
    expect(store.snapshot()[0]).toMatchObject({ status: "failed", error: "a\nb", instanceId: 4 });
    const canceled = store.start("Third", "modpack");
    store.canceled(canceled);
    expect(store.snapshot()[0]?.status).toBe("canceled");
    const running = store.start("Running", "instance");
    store.dismiss(running);
    expect(store.snapshot().some((t) => t.id === running)).toBe(true);
    store.dismiss(failed);
    store.clearCompleted();
    expect(store.snapshot().map((t) => t.status)).toEqual(["active"]);
  });

  it.each([
    [
      "a catalogued failure with its kind",
      "an instance called Terralith already exists",
      new HostFailure("an instance called Terralith already exists", { kind: "refused", entry: { id: "instance_name_taken", params: { name: "Terralith" } } }),
      { kind: "refused", entry: { id: "instance_name_taken", params: { name: "Terralith" } } },
    ],
    [
      "a kind with its fields",
      "writing x: no space",
      new HostFailure("writing x: no space", { kind: "disk_full", required: 4096, available: 10 }),
      { kind: "disk_full", required: 4096, available: 10, entry: null },
    ],
    ["a back-end text without a kind", "database is poisoned", new HostFailure("database is poisoned"), { kind: null, entry: null }],
  ] as const)("a failed task keeps what its failure was across a restart: %s", (_, text, failure, want) => {
    const first = makeStore();
    first.store.finish(first.store.start("Install", "instance"), failure);
    const again = makeStore({ stored: first.storage.read() });
    const task = again.store.snapshot()[0];
    expect(task).toMatchObject({ status: "failed", error: text });
    const read = task ? taskFailure(task) : null;
    expect(read).toBeInstanceOf(HostFailure);
    expect(read).toMatchObject({ message: text, ...want });
  });

  it("the page's own text stays a text across a restart", () => {
    const first = makeStore();
    first.store.finish(first.store.start("Install", "instance"), "Choose a modpack file first.");
    const task = makeStore({ stored: first.storage.read() }).store.snapshot()[0];
    expect(task?.failure).toBeUndefined();
    expect(task ? taskFailure(task) : null).toBe("Choose a modpack file first.");
  });

  it.each([
    ["an entry saved before kinds", { id: "instance_name_taken", params: { name: "A" } }, { kind: null, entry: { id: "instance_name_taken", params: { name: "A" } } }],
    ["a back-end text saved before kinds", null, { kind: null, entry: null }],
    ["an entry this page does not know", { id: "from_a_later_build", params: {} }, { kind: null, entry: null }],
  ] as const)("a task saved before reads as a back-end failure: %s", (_, failure, want) => {
    const stored = [{ id: "t", title: "Install", kind: "instance", status: "failed", startedAt: 1, error: "x", failure }];
    const task = makeStore({ stored }).store.snapshot()[0];
    const read = task ? taskFailure(task) : null;
    expect(read).toBeInstanceOf(HostFailure);
    expect(read).toMatchObject({ message: "x", ...want });
  });

  it("a storage that refuses writes leaves the list in memory", () => {
    const { store } = makeStore();
    const refusing = new DownloadTaskStore({
      storage: { getItem: () => null, setItem: () => { throw new Error("quota"); } },
      now: () => 1,
      requestFrame: null,
      newId: () => "x",
    });
    refusing.load();
    expect(() => refusing.start("A", "instance")).not.toThrow();
    expect(refusing.snapshot()).toHaveLength(1);
    expect(store.snapshot()).toHaveLength(0);
  });
});

describe("progress", () => {
  it("moves each task by its own operation id; an empty id moves the newest running task only", () => {
    const { store } = makeStore();
    const a = store.start("A", "instance");
    const b = store.start("B", "instance");
    store.progress(progress(a, 100));
    store.progress(progress(b, 700));
    store.progress(progress("", 900));
    const byId = Object.fromEntries(store.snapshot().map((t) => [t.id, t.progress?.bytes]));
    expect(byId).toEqual({ [a]: 100, [b]: 900 });
    store.progress(progress("unknown", 5));
    store.finish(a, null, null);
    store.progress(progress(a, 999));
    expect(store.snapshot().find((t) => t.id === a)?.progress?.bytes).toBe(100);
  });

  it("measures the rate over at least 500 ms and keeps it across a phase change", () => {
    const { store, advance } = makeStore();
    const id = store.start("A", "instance");
    store.progress(progress(id, 0));
    advance(250);
    store.progress(progress(id, 100));
    expect(store.snapshot()[0]?.bytesPerSecond).toBeUndefined();
    advance(250);
    store.progress(progress(id, 1000));
    expect(store.snapshot()[0]?.bytesPerSecond).toBe(2000);
    advance(100);
    store.progress(progress(id, 1000, "processors", { current: "Patching client" }));
    expect(store.snapshot()[0]?.bytesPerSecond).toBe(2000);
    store.finish(id, null, null);
    expect(store.snapshot()[0]?.bytesPerSecond).toBeUndefined();
  });

  it("never persists the rate, and writes progress at most every 500 ms, notifying once a frame", () => {
    const { store, storage, advance, runFrame, pendingFrames, notified } = makeStore({ frames: true });
    const id = store.start("A", "instance");
    const writesAfterStart = storage.writes;
    const notesAfterStart = notified();
    advance(100);
    store.progress(progress(id, 10));
    store.progress(progress(id, 20));
    expect(pendingFrames()).toBe(1);
    runFrame();
    expect(notified()).toBe(notesAfterStart + 1);
    expect(storage.writes).toBe(writesAfterStart);
    advance(600);
    store.progress(progress(id, 30));
    advance(600);
    store.progress(progress(id, 40));
    runFrame();
    expect(storage.writes).toBe(writesAfterStart + 1);
    expect(storage.read()[0]).not.toHaveProperty("bytesPerSecond");
    expect(storage.read()[0].progress.bytes).toBe(40);
  });
});

describe("row figures", () => {
  it.each([
    [undefined, 0],
    [progress("x", 250), 25],
    [progress("x", 5000), 100],
    [progress("x", 0, "processors", { done: 3, total: 4 }), 75],
    [progress("x", 0, "processors", { done: 3, total: 0 }), 0],
  ])("percentage of %j is %d", (p, want) => expect(percentOf(p)).toBe(want));
});
