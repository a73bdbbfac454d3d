// The game session behind every Play button: the state the title bar shows and the four
// guards that keep two clicks from starting two operations. Plain TypeScript so the races
// between a launch's reply and the game's exit event can be tested without React.
import { errorCategory, errorText, isCancelled } from "../lib/errors/classify";
import { asFailure, hostFailure, type Failure } from "../lib/errors/failures";
import type { AccountSummary, AssetSyncSummary, InstallSpec, Instance, Json } from "../lib/bridge/types";
import { LOADER } from "../lib/bridge/loaders.gen";

export type GameState = "idle" | "installing" | "running";

export interface SessionSnapshot {
  gameState: GameState;
  runningInstance: { id: number; name: string } | null;
  busyInstance: number | null;
  launchNote: string | null;
}

export interface LaunchRequest {
  spec: InstallSpec;
  playerName: string;
  server: string | null;
  instanceId: number;
  join?: string | null;
  requiredRelease?: { provider: string; project_id: string; version_id: string } | null;
}

export interface SessionDeps {
  install(spec: InstallSpec): Promise<AssetSyncSummary>;
  isInstalled(spec: InstallSpec): Promise<boolean>;
  launch(request: LaunchRequest): Promise<string>;
  gameRunning(): Promise<boolean>;
  stopGame(): Promise<unknown>;
  track(name: string, data: { [key: string]: Json }): void;
  setError(error: Failure | null, retry?: () => void): void;
  /** The page's own messages come from the text tables. */
  text(key: "home.needAccount"): string;
  clearLog(): void;
  refreshInstances(): Promise<unknown> | void;
  refreshJava(): Promise<unknown> | void;
}

export function installSpecOf(instance: Pick<Instance, "game" | "loader" | "loader_version" | "name">): InstallSpec {
  return {
    game: instance.game,
    loader: instance.loader === LOADER.vanilla ? null : instance.loader,
    loader_version: instance.loader_version,
    name: instance.name,
  };
}

const ALREADY_RUNNING = "a game is already running";

export class GameSession {
  private state: SessionSnapshot = { gameState: "idle", runningInstance: null, busyInstance: null, launchNote: null };
  private readonly listeners = new Set<() => void>();

  // Guards: set and tested synchronously, before the first await of an operation.
  busyLock = false;
  launchInFlight = false;
  exitDuringLaunch = false;
  gameStarted = false;

  constructor(private readonly deps: SessionDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  snapshot = (): SessionSnapshot => this.state;

  private set(change: Partial<SessionSnapshot>): void {
    const next = { ...this.state, ...change };
    if (next.gameState !== "running") next.runningInstance = null;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  setGameState(gameState: GameState): void {
    this.set({ gameState });
  }

  setBusyInstance(busyInstance: number | null): void {
    this.set({ busyInstance });
  }

  /** For the server join flow, which drives the same state around its own launch. */
  patch(change: Partial<SessionSnapshot>): void {
    this.set(change);
  }

  /** Installs what the instance needs; true when it is installed afterwards. */
  async installStep(instance: Instance, keepGameState: boolean): Promise<boolean> {
    const spec = installSpecOf(instance);
    const base = { source: "instance", loader: instance.loader, game: instance.game };
    this.deps.setError(null);
    this.set({ busyInstance: instance.id, gameState: "installing" });
    this.deps.track("install_started", base);
    try {
      const summary = await this.deps.install(spec);
      const failures = Array.isArray(summary?.failures) ? summary.failures : [];
      if (failures.length > 0) {
        // The reply's `failure` says what the set's failures were; the text lists the first ones.
        this.deps.setError(hostFailure(failures.slice(0, 3).join("\n"), (summary as { failure?: unknown }).failure));
        this.deps.track("install_failed", { ...base, category: "download" });
        return false;
      }
      const installed = await this.deps.isInstalled(spec);
      if (installed) this.deps.track("install_completed", base);
      else this.deps.track("install_failed", { ...base, category: "other" });
      return installed;
    } catch (failure) {
      const message = asFailure(failure);
      if (!isCancelled(message)) {
        this.deps.setError(message);
        this.deps.track("install_failed", { ...base, category: errorCategory(message) });
      }
      return false;
    } finally {
      if (!keepGameState) this.set({ gameState: "idle", busyInstance: null });
      void this.deps.refreshInstances();
    }
  }

  /** Every launch goes through here; undefined means the game ended before the launch answered. */
  async launchWrapped(request: LaunchRequest): Promise<string | undefined> {
    this.launchInFlight = true;
    this.exitDuringLaunch = false;
    try {
      const reply = await this.deps.launch(request);
      this.launchInFlight = false;
      if (this.exitDuringLaunch) {
        this.exitDuringLaunch = false;
        this.set({ gameState: "idle", busyInstance: null });
        return undefined;
      }
      this.gameStarted = true;
      return reply;
    } catch (failure) {
      this.launchInFlight = false;
      this.exitDuringLaunch = false;
      if (errorText(failure).includes(ALREADY_RUNNING) && (await this.deps.gameRunning())) {
        this.gameStarted = true;
        this.set({ gameState: "running" });
      }
      throw failure;
    }
  }

  async play(instance: Instance, account: AccountSummary | null, installed: boolean | undefined): Promise<void> {
    if (!account) {
      this.deps.setError(this.deps.text("home.needAccount"));
      return;
    }
    if (this.busyLock || this.gameStarted || this.state.gameState !== "idle") return;
    this.busyLock = true;
    const base = { source: "instance", loader: instance.loader, game: instance.game };
    try {
      if (installed !== true) {
        const ok = await this.installStep(instance, true);
        if (!ok) {
          this.set({ gameState: "idle", busyInstance: null });
          return;
        }
      }
      this.deps.setError(null);
      this.deps.clearLog();
      this.set({
        runningInstance: { id: instance.id, name: instance.name },
        gameState: "running",
        busyInstance: instance.id,
        launchNote: null,
      });
      this.deps.track("launch_started", base);
      try {
        const note = await this.launchWrapped({
          spec: installSpecOf(instance),
          playerName: account.username,
          server: account.server,
          instanceId: instance.id,
        });
        if (note !== undefined) {
          this.set({ launchNote: note });
          void this.deps.refreshInstances();
          void this.deps.refreshJava();
        }
      } catch (failure) {
        const message = asFailure(failure);
        this.deps.setError(message);
        if (!this.gameStarted) this.set({ gameState: "idle" });
        this.deps.track("launch_failed", { ...base, category: errorCategory(message) });
      }
    } finally {
      this.set({ busyInstance: null });
      if (!this.gameStarted) this.busyLock = false;
    }
  }

  /** "game:exit": the only way out of "running" once the game started. */
  onGameExit(): void {
    if (this.launchInFlight) {
      this.exitDuringLaunch = true;
      return;
    }
    if (this.gameStarted) {
      this.gameStarted = false;
      this.busyLock = false;
      this.set({ gameState: "idle", busyInstance: null });
      return;
    }
    if (!this.busyLock) this.set({ gameState: "idle" });
  }

  async stop(): Promise<void> {
    try {
      await this.deps.stopGame();
    } catch (failure) {
      this.deps.setError(asFailure(failure));
    }
  }
}
