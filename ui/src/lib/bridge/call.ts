import { downloadTasks, type TaskKind } from "../../downloads/store";
import { errorText, isCancelled, isReviewCancelled } from "../errors/classify";
import { notifySessionExpired } from "../errors/session";
import { reportInstallFailure } from "../telemetry/crash";
import type { CommandName } from "./commands.gen";
import { invoke } from "./host-select";
import type { ArgsOf, ReplyOf } from "./signatures";

/** Sends one command; a failure is first offered to the session-expiry broadcast, then rethrown as is. */
export async function callCommand<N extends CommandName>(name: N, args: ArgsOf<N>): Promise<ReplyOf<N>> {
  try {
    return (await invoke(name, args as Record<string, unknown>)) as ReplyOf<N>;
  } catch (failure) {
    notifySessionExpired(failure);
    throw failure;
  }
}

export const OPERATION_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([
  "install",
  "modpack_install",
  "modpack_install_remote",
  "sync_client_profile",
  "apply_server_content",
  "modrinth_install",
  "install_world_datapack",
]);

export type TrackedCommand =
  | "install"
  | "modpack_install"
  | "modpack_install_remote"
  | "sync_client_profile"
  | "apply_server_content"
  | "modrinth_install"
  | "install_world_datapack"
  | "import_world_datapack"
  | "modpack_prepare_remote"
  | "modrinth_plan"
  | "world_datapack_plan";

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

/** The call of long operations: each gets a download task whose id is the operation id. */
export async function callTracked<N extends TrackedCommand>(name: N, args: ArgsOf<N>): Promise<ReplyOf<N>> {
  const plain = args as Record<string, unknown>;
  const task = taskForCommand(name, plain);
  const taskId = task ? downloadTasks.start(task.title, task.kind, OPERATION_COMMANDS.has(name)) : null;
  const sent = (taskId !== null && OPERATION_COMMANDS.has(name) ? { ...plain, operationId: taskId } : plain) as ArgsOf<N>;
  try {
    const reply = await callCommand(name, sent);
    if (taskId !== null) {
      const result = (reply ?? {}) as { failures?: unknown; instance?: { id?: unknown } };
      const failures = Array.isArray(result.failures) && result.failures.length > 0 ? result.failures.map(String).join("\n") : null;
      const instanceId = typeof result.instance?.id === "number" ? result.instance.id : null;
      downloadTasks.finish(taskId, failures, instanceId);
    }
    return reply;
  } catch (failure) {
    const message = errorText(failure);
    if (taskId !== null) {
      if (isCancelled(message)) downloadTasks.canceled(taskId);
      else downloadTasks.finish(taskId, message, null);
    }
    if (!isReviewCancelled(message) && !isCancelled(message)) reportInstallFailure(name, failure);
    throw failure;
  }
}
