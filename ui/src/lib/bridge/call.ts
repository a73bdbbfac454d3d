import { isCancelled, isReviewCancelled } from "../errors/classify";
import { asFailure, hostFailure, type Failure } from "../errors/failures";
import { notifySessionExpired } from "../errors/session";
import { reportInstallFailure } from "../telemetry/crash";
import { OPERATIONS, type CommandName, type OperationCommand } from "./commands.gen";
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

/**
 * The long operations a task's cancel reaches (`download_cancel`, the install registry's): a tracked
 * call of one sends its task id as the operation id. Generated from the back end's table.
 */
export const OPERATION_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>(OPERATIONS.install);

/**
 * The calls made through `callTracked`: every long operation of the table (a review keeps the
 * operation id the page chose, and its own cancel command), and three steps that are not long
 * operations but whose tasks or failure reports the tracker keeps (a data pack import, the two
 * content plans).
 */
export type TrackedCommand = OperationCommand | "import_world_datapack" | "modrinth_plan" | "world_datapack_plan";

/**
 * Whoever keeps the page's list of long operations. The bridge keeps none itself: the task list
 * registers here (`setOperationTracker`), so the bridge never names a feature.
 */
export interface OperationTracker {
  /** A started call's task id, sent as its operation id when the command takes one; null for no task. */
  started(name: TrackedCommand, args: Record<string, unknown>, cancellable: boolean): string | null;
  /** `failure`: the call's own, or the summary of the items a successful reply lists as failed. */
  finished(taskId: string, failure: Failure | null, instanceId: number | null): void;
  cancelled(taskId: string): void;
}

let tracker: OperationTracker | null = null;

/** Sets the one tracker of tracked calls; returns what takes it off again. */
export function setOperationTracker(next: OperationTracker): () => void {
  tracker = next;
  return () => {
    if (tracker === next) tracker = null;
  };
}

/** The call of long operations: each gets a task of the tracker whose id is the operation id. */
export async function callTracked<N extends TrackedCommand>(name: N, args: ArgsOf<N>): Promise<ReplyOf<N>> {
  const plain = args as Record<string, unknown>;
  // The tracker that saw the start sees the end, even if another registers meanwhile.
  const told = tracker;
  const taskId = told?.started(name, plain, OPERATION_COMMANDS.has(name)) ?? null;
  const sent = (taskId !== null && OPERATION_COMMANDS.has(name) ? { ...plain, operationId: taskId } : plain) as ArgsOf<N>;
  try {
    const reply = await callCommand(name, sent);
    if (told && taskId !== null) {
      const result = (reply ?? {}) as { failures?: unknown; failure?: unknown; instance?: { id?: unknown } };
      // The reply's `failure` says what the set's failures were (its kind, entry and count).
      const failures = Array.isArray(result.failures) && result.failures.length > 0 ? hostFailure(result.failures.map(String).join("\n"), result.failure) : null;
      const instanceId = typeof result.instance?.id === "number" ? result.instance.id : null;
      told.finished(taskId, failures, instanceId);
    }
    return reply;
  } catch (reason) {
    const failure = asFailure(reason);
    if (told && taskId !== null) {
      if (isCancelled(failure)) told.cancelled(taskId);
      else told.finished(taskId, failure, null);
    }
    if (!isReviewCancelled(failure) && !isCancelled(failure)) reportInstallFailure(name, reason);
    throw reason;
  }
}
