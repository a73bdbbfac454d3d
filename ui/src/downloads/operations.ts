// The task each long operation gets in the download list: its title and kind, what its files
// belong to, how to start it again, and the one registration that makes the bridge's tracked
// calls report into the list.
import { callTracked, setOperationTracker, type TrackedCommand } from "../lib/bridge/call";
import type { TextRef } from "../lib/errors/classify";
import { downloadTasks, type DownloadTaskStore, type TaskKind } from "./store";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A task's title: a name of its own when the operation has one, else a text of the tables. */
export interface TaskTitle {
  /** The English form, kept in the saved list. */
  title: string;
  titleText?: TextRef;
  kind: TaskKind;
  parts?: Record<string, string>;
}

function named(name: string, kind: TaskKind, fallback: TextRef, english: string): TaskTitle {
  return name ? { title: name, kind } : { title: english, titleText: fallback, kind };
}

function entries(versions: unknown): Array<{ name?: unknown; files?: unknown }> {
  return Array.isArray(versions) ? (versions as Array<{ name?: unknown; files?: unknown } | null>).map((v) => v ?? {}) : [];
}

// A plan entry's files are the only addresses that can fail in its install; each names its entry.
function partsOf(versions: unknown): Record<string, string> {
  const parts: Record<string, string> = {};
  for (const entry of entries(versions)) {
    const name = text(entry.name);
    if (!name || !Array.isArray(entry.files)) continue;
    for (const file of entry.files as Array<{ url?: unknown } | null>) {
      const url = text(file?.url);
      if (url) parts[url] = name;
    }
  }
  return parts;
}

function contentTitle(versions: unknown): TaskTitle {
  const list = entries(versions);
  const parts = partsOf(versions);
  const withParts = (title: TaskTitle): TaskTitle => (Object.keys(parts).length > 0 ? { ...title, parts } : title);
  if (list.length === 1) return withParts(named(text(list[0]?.name), "content", { key: "tasks.content" }, "Content"));
  const count = Array.isArray(versions) ? versions.length : 1;
  return withParts({ title: `${count} content files`, titleText: { key: "tasks.contentFiles", values: { count } }, kind: "content" });
}

/** The download task a tracked command gets, or null for those that get none. */
export function taskForCommand(name: TrackedCommand, args: Record<string, unknown>): TaskTitle | null {
  switch (name) {
    case "install": {
      const spec = (args.spec ?? {}) as { name?: unknown; game?: unknown };
      const version = text(spec.game);
      return named(text(spec.name), "instance", { key: "tasks.minecraft", values: { version } }, `Minecraft ${version}`.trim());
    }
    case "modpack_install":
    case "modpack_install_remote":
      return named(text(args.name), "modpack", { key: "tasks.modpack" }, "Modpack");
    case "sync_client_profile": {
      const profile = (args.profile ?? {}) as { instanceName?: unknown };
      return named(text(profile.instanceName) || text(args.fallbackName), "profile", { key: "tasks.serverProfile" }, "Server profile");
    }
    case "apply_server_content":
      return { title: "Server content", titleText: { key: "tasks.serverContent" }, kind: "content" };
    case "modrinth_install":
    case "install_world_datapack":
      return contentTitle(args.versions);
    case "import_world_datapack":
      return named(fileName(text(args.source)), "content", { key: "tasks.content" }, "Content");
    default:
      return null;
  }
}

// A data pack picked from the computer is named by its file, without the folders before it.
function fileName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? "";
}

// The operations a player can start again from the task list on their own. A server's profile
// or content sync is one step of joining that server: it is retried by joining again.
const RETRYABLE: ReadonlySet<TrackedCommand> = new Set<TrackedCommand>([
  "install",
  "modpack_install",
  "modpack_install_remote",
  "modrinth_install",
  "install_world_datapack",
  "import_world_datapack",
]);

/** Makes every tracked call a task of `store` (the page's list unless told otherwise). */
export function trackOperationsAsTasks(store: DownloadTaskStore = downloadTasks): () => void {
  return setOperationTracker({
    started: (name, args, cancellable) => {
      const task = taskForCommand(name, args);
      if (!task) return null;
      // The failure of a retried call shows in its own new task; nothing else waits for it.
      const retry = RETRYABLE.has(name) ? () => void callTracked(name, args as never).catch(() => {}) : undefined;
      return store.start(task.title, task.kind, { cancellable, titleText: task.titleText, parts: task.parts, retry });
    },
    finished: (taskId, failures, instanceId) => store.finish(taskId, failures, instanceId),
    cancelled: (taskId) => store.canceled(taskId),
  });
}
