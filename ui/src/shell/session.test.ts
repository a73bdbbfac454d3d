import { describe, expect, it, vi } from "vitest";
import type { AccountSummary, AssetSyncSummary, Instance } from "../lib/bridge/types";
import { GameSession, installSpecOf, type SessionDeps } from "./session";
import { EMPTY_LOG, appendLogLines } from "./gameLog";
import { failureText } from "../lib/errors/failures";
import { deferred } from "../test/host";
import { instance as makeInstance } from "../test/records";

const instance = makeInstance({ id: 7, dir: "survival" });
const account: AccountSummary = { username: "Steve", uuid: "u", origin: "offline", server: null, expires_at: null };


function setup(overrides: Partial<SessionDeps> = {}) {
  const errors: Array<string | null> = [];
  const tracked: Array<[string, unknown]> = [];
  const deps: SessionDeps = {
    install: vi.fn(async (): Promise<AssetSyncSummary> => ({ cached: 0, fetched: 1, bytes: 1, failures: [] })),
    isInstalled: vi.fn(async () => true),
    launch: vi.fn(async () => "offline"),
    gameRunning: vi.fn(async () => false),
    stopGame: vi.fn(async () => null),
    track: (name, data) => tracked.push([name, data]),
    setError: (text) => errors.push(text === null ? null : failureText(text)),
    text: (key) => `text:${key}`,
    clearLog: vi.fn(),
    refreshInstances: vi.fn(),
    refreshJava: vi.fn(),
    ...overrides,
  };
  const session = new GameSession(deps);
  const states: string[] = [];
  session.subscribe(() => states.push(session.snapshot().gameState));
  return { session, deps, errors, tracked, states, lastError: () => errors[errors.length - 1] ?? null };
}

describe("install spec", () => {
  it.each<[Instance["loader"], string | null]>([
    ["fabric", "fabric"],
    ["vanilla", null],
  ])("loader %s is sent as %s", (loader, sent) => {
    expect(installSpecOf({ ...instance, loader })).toEqual({ game: "1.21.4", loader: sent, loader_version: "0.16.9", name: "Survival" });
  });
});

describe("Play", () => {
  it("without an account shows the text and starts nothing", async () => {
    const { session, deps, lastError } = setup();
    await session.play(instance, null, true);
    expect(lastError()).toBe("text:home.needAccount");
    expect(deps.launch).not.toHaveBeenCalled();
    expect(session.busyLock).toBe(false);
  });

  it("installs first when the instance is not installed, and launches only when is_installed then says true", async () => {
    const installedAfter = setup({ isInstalled: vi.fn(async () => true) });
    await installedAfter.session.play(instance, account, false);
    expect(installedAfter.deps.install).toHaveBeenCalledTimes(1);
    expect(installedAfter.deps.launch).toHaveBeenCalledTimes(1);
    expect(installedAfter.states).toContain("installing");
    expect(installedAfter.session.snapshot()).toMatchObject({ gameState: "running", launchNote: "offline", busyInstance: null });
    expect(installedAfter.tracked.map(([n]) => n)).toEqual(["install_started", "install_completed", "launch_started"]);

    const stillMissing = setup({ isInstalled: vi.fn(async () => false) });
    await stillMissing.session.play(instance, account, false);
    expect(stillMissing.deps.launch).not.toHaveBeenCalled();
    expect(stillMissing.session.snapshot().gameState).toBe("idle");
    expect(stillMissing.session.busyLock).toBe(false);
    expect(stillMissing.tracked).toContainEqual(["install_failed", { source: "instance", loader: "fabric", game: "1.21.4", category: "other" }]);
  });

  it("an install whose summary lists failures shows the first three, one per line", async () => {
    const failures = ["a failed", "b failed", "c failed", "d failed"];
    const { session, deps, lastError, tracked } = setup({ install: vi.fn(async () => ({ cached: 0, fetched: 0, bytes: 0, failures })) });
    await session.play(instance, account, false);
    expect(lastError()).toBe("a failed\nb failed\nc failed");
    expect(deps.isInstalled).not.toHaveBeenCalled();
    expect(tracked).toContainEqual(["install_failed", { source: "instance", loader: "fabric", game: "1.21.4", category: "download" }]);
    expect(session.snapshot().gameState).toBe("idle");
  });

  it("a cancelled install ends quietly", async () => {
    const { session, errors, tracked } = setup({ install: vi.fn(async () => Promise.reject("download cancelled")) });
    await session.play(instance, account, false);
    expect(errors.filter((e) => e !== null)).toEqual([]);
    expect(tracked.map(([n]) => n)).toEqual(["install_started"]);
    expect(session.snapshot().gameState).toBe("idle");
  });

  it("a second click while the first is still installing does nothing", async () => {
    const install = deferred<AssetSyncSummary>();
    const { session, deps } = setup({ install: vi.fn(() => install.promise) });
    const first = session.play(instance, account, false);
    await session.play(instance, account, false);
    install.resolve({ cached: 0, fetched: 0, bytes: 0, failures: [] });
    await first;
    expect(deps.install).toHaveBeenCalledTimes(1);
    expect(deps.launch).toHaveBeenCalledTimes(1);
  });

  it("a launch failure before the game started returns to idle and records its category", async () => {
    const { session, lastError, tracked } = setup({ launch: vi.fn(async () => Promise.reject("java runtime not found")) });
    await session.play(instance, account, true);
    expect(lastError()).toBe("java runtime not found");
    expect(session.snapshot().gameState).toBe("idle");
    expect(session.busyLock).toBe(false);
    expect(tracked).toContainEqual(["launch_failed", { source: "instance", loader: "fabric", game: "1.21.4", category: "runtime" }]);
  });
});

describe("launch against game:exit", () => {
  it("an exit that arrives before the launch answers returns to idle and leaves no launch note", async () => {
    const launch = deferred<string>();
    const { session, deps } = setup({ launch: vi.fn(() => launch.promise) });
    const playing = session.play(instance, account, true);
    await vi.waitFor(() => expect(deps.launch).toHaveBeenCalled());
    expect(session.snapshot().gameState).toBe("running");
    session.onGameExit();
    expect(session.snapshot().gameState).toBe("running");
    launch.resolve("offline");
    await playing;
    expect(session.snapshot()).toMatchObject({ gameState: "idle", launchNote: null, busyInstance: null, runningInstance: null });
    expect(session.gameStarted).toBe(false);
    expect(session.busyLock).toBe(false);
    expect(deps.refreshInstances).not.toHaveBeenCalled();
  });

  it("an exit after the game started returns to idle and frees the lock", async () => {
    const { session } = setup();
    await session.play(instance, account, true);
    expect(session.snapshot().gameState).toBe("running");
    expect(session.busyLock).toBe(true);
    session.onGameExit();
    expect(session.snapshot().gameState).toBe("idle");
    expect(session.busyLock).toBe(false);
    expect(session.gameStarted).toBe(false);
  });

  it.each([
    [true, "running", true],
    [false, "idle", false],
  ])(
    "'a game is already running' with game_running %s leaves the state %s",
    async (running, state, started) => {
      const { session, lastError } = setup({
        launch: vi.fn(async () => Promise.reject("a game is already running")),
        gameRunning: vi.fn(async () => running),
      });
      await session.play(instance, account, true);
      expect(session.snapshot().gameState).toBe(state);
      expect(session.gameStarted).toBe(started);
      expect(lastError()).toBe("a game is already running");
      if (running) {
        // Stop works, and the exit that follows ends the session.
        await session.stop();
        session.onGameExit();
        expect(session.snapshot().gameState).toBe("idle");
        expect(session.busyLock).toBe(false);
      }
    },
  );

  it("a stray exit while nothing runs leaves an install alone", async () => {
    const install = deferred<AssetSyncSummary>();
    const { session } = setup({ install: vi.fn(() => install.promise) });
    const playing = session.play(instance, account, false);
    session.onGameExit();
    expect(session.snapshot().gameState).toBe("installing");
    install.resolve({ cached: 0, fetched: 0, bytes: 0, failures: [] });
    await playing;
  });

  it("a failed stop is shown", async () => {
    const { session, lastError } = setup({ stopGame: vi.fn(async () => Promise.reject("could not stop the game: no such process")) });
    await session.stop();
    expect(lastError()).toBe("could not stop the game: no such process");
  });
});

describe("game log", () => {
  it("keeps the newest 801 lines", () => {
    let log = EMPTY_LOG;
    for (let i = 0; i < 900; i++) log = appendLogLines(log, [`line ${i}`]);
    expect(log.lines).toHaveLength(801);
    expect(log.lines[0]).toEqual({ id: 99, text: "line 99" });
    expect(log.lines[800]).toEqual({ id: 899, text: "line 899" });
  });
});
