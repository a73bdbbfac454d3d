import type { InstallProgress } from "../lib/bridge/types";
import type { TextRef } from "../lib/errors/classify";
import type { Translate } from "../i18n";
import { failureText, HostFailure, hostFailure, type Failure, type FailureRecord } from "../lib/errors/failures";

export type TaskKind = "instance" | "modpack" | "profile" | "content";
export type TaskStatus = "active" | "canceling" | "canceled" | "failed" | "interrupted" | "complete";

export interface DownloadTask {
  id: string;
  title: string;
  kind: TaskKind | string;
  status: TaskStatus;
  startedAt: number;
  progress?: InstallProgress;
  bytesPerSecond?: number;
  error?: string;
  /**
   * What the host said `error` is (its kind, catalogue entry and the kind's fields), kept so a
   * saved failure still reads as its sentence. Absent: the page's own text. A task saved before
   * kinds holds only {id, params}, or null for a back-end text outside the catalogue.
   */
  failure?: FailureRecord | null;
  instanceId?: number;
  finishedAt?: number;
  /** False for a task whose command takes no operation id: nothing could cancel it. */
  cancellable?: false;
  /**
   * The title as a text of the tables, for a task with no name of its own ("Modpack",
   * "Minecraft 1.20.1"): shown in the page's language; `title` keeps the English form.
   */
  titleText?: TextRef;
  /** What each file address of the task belongs to (a mod, a data pack), so a failure names it. */
  parts?: Record<string, string>;
}

/** What a task is started with besides its title and kind. */
export interface TaskStart {
  cancellable?: boolean;
  titleText?: TextRef;
  parts?: Record<string, string>;
  /** Starts the same operation again; kept in memory only, so a task of an earlier run has none. */
  retry?: () => void;
}

export const STORAGE_KEY = "tolva.download-tasks.v1";
export const MAX_TASKS = 30;
export const INTERRUPTED_ERROR = "The launcher closed before this task finished.";
const STATUSES: ReadonlySet<string> = new Set(["active", "canceling", "canceled", "failed", "interrupted", "complete"]);
const SAMPLE_MS = 500;
const WRITE_INTERVAL_MS = 500;

/** A task's title in the page's language: its own name, or the text of the tables it was given. */
export function taskTitle(t: Translate, task: DownloadTask): string {
  return task.titleText ? t(task.titleText.key, task.titleText.values) : task.title;
}

export const isRunning = (task: DownloadTask) => task.status === "active" || task.status === "canceling";
export const needsAttention = (task: DownloadTask) => task.status === "failed" || task.status === "interrupted";
export const canCancel = (task: DownloadTask) => task.status === "active" && task.cancellable !== false;
export const isDone = (task: DownloadTask) => task.status === "complete" || task.status === "canceled";

export interface StoreEnv {
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  now: () => number;
  /** The display-frame callback; null where the web view has none. */
  requestFrame: ((callback: () => void) => void) | null;
  newId: () => string;
}

function randomId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now()}-${Math.random()}`;
}

export function browserEnv(): StoreEnv {
  let storage: StoreEnv["storage"] = null;
  try {
    storage = globalThis.localStorage ?? null;
  } catch {
    storage = null;
  }
  const raf = typeof globalThis.requestAnimationFrame === "function" ? globalThis.requestAnimationFrame.bind(globalThis) : null;
  return { storage, now: Date.now, requestFrame: raf ? (cb) => void raf(() => cb()) : null, newId: randomId };
}

/** Reads the saved list; running tasks of an earlier run are turned into "interrupted". */
export function loadTasks(text: string | null, now: number): DownloadTask[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const kept = parsed
    .filter(
      (t): t is DownloadTask =>
        !!t &&
        typeof t === "object" &&
        !Array.isArray(t) &&
        typeof (t as DownloadTask).id === "string" &&
        typeof (t as DownloadTask).title === "string" &&
        STATUSES.has((t as DownloadTask).status),
    )
    .slice(0, MAX_TASKS);
  return kept.map((task) => {
    const copy: DownloadTask = { ...task };
    delete copy.bytesPerSecond;
    if (isRunning(copy)) {
      delete copy.failure;
      return { ...copy, status: "interrupted", error: INTERRUPTED_ERROR, finishedAt: now };
    }
    // Whatever the saved object holds this page does not know (a later catalogue's entry, a later
    // kind) still came from the back end: read what is known, keep that it came from there.
    if ("failure" in copy) copy.failure = copy.failure === null || typeof copy.failure !== "object" ? null : hostFailure("", copy.failure).record();
    return copy;
  });
}

interface Sample {
  taskId: string;
  bytes: number;
  at: number;
  phase: string;
}

export class DownloadTaskStore {
  private tasks: DownloadTask[] = [];
  private readonly listeners = new Set<() => void>();
  private sample: Sample | null = null;
  private lastWrite = 0;
  private frameRequested = false;
  private writeDue = false;
  private readonly retries = new Map<string, () => void>();

  constructor(private readonly env: StoreEnv) {}

  /** Loads the saved tasks once, when the page starts. */
  load(): void {
    let text: string | null = null;
    try {
      text = this.env.storage?.getItem(STORAGE_KEY) ?? null;
    } catch {
      text = null;
    }
    this.tasks = loadTasks(text, this.env.now());
  }

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  snapshot = (): DownloadTask[] => this.tasks;

  start(title: string, kind: TaskKind | string, options: TaskStart = {}): string {
    const id = this.env.newId();
    const task: DownloadTask = { id, title, kind, status: "active", startedAt: this.env.now() };
    if (options.cancellable === false) task.cancellable = false;
    if (options.titleText) task.titleText = options.titleText;
    if (options.parts && Object.keys(options.parts).length > 0) task.parts = options.parts;
    if (options.retry) this.retries.set(id, options.retry);
    const kept = [task, ...this.tasks].slice(0, MAX_TASKS);
    for (const dropped of this.tasks.slice(MAX_TASKS - 1)) this.retries.delete(dropped.id);
    this.tasks = kept;
    this.commit();
    return id;
  }

  /** Whether a failed task can be started again from the list. */
  canRetry(id: string): boolean {
    return this.retries.has(id) && this.tasks.some((task) => task.id === id && task.status === "failed");
  }

  /** Starts a failed task's operation again: the old row goes, the new attempt gets its own. */
  retry(id: string): void {
    const again = this.retries.get(id);
    if (!again || !this.canRetry(id)) return;
    this.retries.delete(id);
    this.tasks = this.tasks.filter((task) => task.id !== id);
    this.commit();
    again();
  }

  finish(id: string, error?: Failure | null, instanceId?: number | null): void {
    const text = error ? failureText(error) : "";
    this.update(id, (task) => {
      const next: DownloadTask = { ...task, status: text ? "failed" : "complete", finishedAt: this.env.now() };
      delete next.bytesPerSecond;
      delete next.failure;
      if (text) {
        next.error = text;
        if (error instanceof HostFailure) next.failure = error.record();
      } else {
        delete next.error;
        this.retries.delete(id);
      }
      if (typeof instanceId === "number") next.instanceId = instanceId;
      return next;
    });
    this.dropSampleOf(id);
    this.commit();
  }

  canceling(id: string): void {
    this.update(id, (task) => (task.status === "active" ? { ...task, status: "canceling" } : task));
    this.commit();
  }

  cancelFailed(id: string): void {
    this.update(id, (task) => (task.status === "canceling" ? { ...task, status: "active" } : task));
    this.commit();
  }

  canceled(id: string): void {
    this.update(id, (task) => {
      const next: DownloadTask = { ...task, status: "canceled", finishedAt: this.env.now() };
      delete next.bytesPerSecond;
      return next;
    });
    this.dropSampleOf(id);
    this.commit();
  }

  dismiss(id: string): void {
    this.tasks = this.tasks.filter((task) => task.id !== id || isRunning(task));
    this.forgetRetries();
    this.commit();
  }

  clearCompleted(): void {
    this.tasks = this.tasks.filter((task) => !isDone(task));
    this.forgetRetries();
    this.commit();
  }

  private forgetRetries(): void {
    for (const id of this.retries.keys()) if (!this.tasks.some((task) => task.id === id)) this.retries.delete(id);
  }

  progress(payload: InstallProgress): void {
    const opId = typeof payload.operation_id === "string" ? payload.operation_id : "";
    const task = opId ? this.tasks.find((t) => t.id === opId && isRunning(t)) : this.tasks.find(isRunning);
    if (!task) return;
    const now = this.env.now();
    const bytes = Number(payload.bytes) || 0;
    let rate = task.bytesPerSecond;
    const sample = this.sample;
    if (sample && sample.taskId === task.id && sample.phase === payload.phase && sample.bytes <= bytes && now - sample.at >= SAMPLE_MS) {
      rate = Math.max(0, ((bytes - sample.bytes) * 1000) / (now - sample.at));
    }
    if (!sample || sample.taskId !== task.id || now - sample.at >= SAMPLE_MS || sample.phase !== payload.phase) {
      this.sample = { taskId: task.id, bytes, at: now, phase: payload.phase };
    }
    const next: DownloadTask = { ...task, progress: payload };
    if (rate !== undefined) next.bytesPerSecond = rate;
    this.tasks = this.tasks.map((t) => (t.id === task.id ? next : t));

    if (now - this.lastWrite >= WRITE_INTERVAL_MS) this.writeDue = true;
    if (!this.env.requestFrame) {
      this.flushFrame();
      return;
    }
    if (this.frameRequested) return;
    this.frameRequested = true;
    this.env.requestFrame(() => this.flushFrame());
  }

  private flushFrame(): void {
    this.frameRequested = false;
    if (this.writeDue) {
      this.writeDue = false;
      this.write();
    }
    this.notify();
  }

  private update(id: string, change: (task: DownloadTask) => DownloadTask): void {
    this.tasks = this.tasks.map((task) => (task.id === id ? change(task) : task));
  }

  private dropSampleOf(id: string): void {
    if (this.sample?.taskId === id) this.sample = null;
  }

  private commit(): void {
    this.write();
    this.notify();
  }

  private write(): void {
    try {
      const persisted = this.tasks.map((task) => {
        const copy: DownloadTask = { ...task };
        delete copy.bytesPerSecond;
        return copy;
      });
      this.env.storage?.setItem(STORAGE_KEY, JSON.stringify(persisted));
    } catch {
      // Storage full or refused: the list in memory stays the truth.
    }
    this.lastWrite = this.env.now();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const downloadTasks = new DownloadTaskStore(browserEnv());

/** A task's failure as the error path reads it: the host's, with what it was, or the page's own text. */
export function taskFailure(task: DownloadTask): Failure | null {
  if (!task.error) return null;
  return task.failure === undefined ? task.error : hostFailure(task.error, task.failure);
}

/** Percentage, status line and counter of a running task's row. */
export function percentOf(progress: InstallProgress | undefined): number {
  if (!progress) return 0;
  if (progress.phase === "download" && progress.total_bytes > 0) return Math.min(100, (progress.bytes / progress.total_bytes) * 100);
  if (progress.total) return Math.min(100, (progress.done / progress.total) * 100);
  return 0;
}
