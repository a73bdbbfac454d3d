// The task each long operation gets in the download list: its title and kind, and the one
// registration that makes the bridge's tracked calls report into the list.
import { setOperationTracker, type TrackedCommand } from "../lib/bridge/call";
import { downloadTasks, type DownloadTaskStore, type TaskKind } from "./store";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function contentTitle(versions: unknown): string {
  if (Array.isArray(versions) && versions.length === 1) {
    const only = versions[0] as { name?: unknown } | null;
    return text(only?.name) || "Content";
  }
  return `${Array.isArray(versions) ? versions.length : 1} content files`;
}

/** The download task a tracked command gets, or null for those that get none. */
export function taskForCommand(name: TrackedCommand, args: Record<string, unknown>): { title: string; kind: TaskKind } | null {
  switch (name) {
    case "install": {
      const spec = (args.spec ?? {}) as { name?: unknown; game?: unknown };
      return { title: text(spec.name) || `Minecraft ${text(spec.game)}`.trim(), kind: "instance" };
    }
    case "modpack_install":
    case "modpack_install_remote":
      return { title: text(args.name) || "Modpack", kind: "modpack" };
    case "sync_client_profile": {
      const profile = (args.profile ?? {}) as { instanceName?: unknown };
      return { title: text(profile.instanceName) || text(args.fallbackName) || "Server profile", kind: "profile" };
    }
    case "apply_server_content":
      return { title: "Server content", kind: "content" };
    case "modrinth_install":
    case "install_world_datapack":
    case "import_world_datapack":
      return { title: contentTitle(args.versions), kind: "content" };
    default:
      return null;
  }
}

/** Makes every tracked call a task of `store` (the page's list unless told otherwise). */
export function trackOperationsAsTasks(store: DownloadTaskStore = downloadTasks): () => void {
  return setOperationTracker({
    started: (name, args, cancellable) => {
      const task = taskForCommand(name, args);
      return task ? store.start(task.title, task.kind, cancellable) : null;
    },
    finished: (taskId, failures, instanceId) => store.finish(taskId, failures, instanceId),
    cancelled: (taskId) => store.canceled(taskId),
  });
}
