import { useEffect, useId, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { Popover } from "radix-ui";
import { AlertTriangle, Check, ChevronDown, Copy, Download, FolderOpen, RotateCw, Trash2, X } from "lucide-react";
import { api } from "../lib/bridge/api";
import { events, subscribeWhileMounted } from "../lib/bridge/events";
import { errorSentence } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import type { Translate } from "../i18n";
import { formatBytes, formatNumber, formatOfTotal, formatRate, localeOf } from "../lib/format";
import { cx, ProgressBar, Spinner, Tip } from "../components/ui";
import { failedItems, summariseFailures, type FailureReason } from "./failures";
import { canCancel, downloadTasks, isDone, isRunning, needsAttention, percentOf, taskFailure, taskTitle, type DownloadTask, type DownloadTaskStore } from "./store";

export function useDownloadTasks(store: DownloadTaskStore = downloadTasks): DownloadTask[] {
  return useSyncExternalStore(store.subscribe, store.snapshot);
}

type T = Translate;

export function statusLine(t: T, task: DownloadTask): string {
  const p = task.progress;
  if (!p) return t("download.starting");
  // The row itself says why nothing moves while a service's pause runs; the counter says how long.
  if ((p.waiting_seconds ?? 0) > 0) return t("download.serviceWait");
  if (p.phase === "processors") return p.current || t("download.preparing");
  // Nothing counted yet: the first step's documents are still on their way.
  if (p.total === 0 && p.done === 0) return t("download.starting");
  return t("download.files", { done: p.done, total: p.total });
}

export function counterLine(t: T, language: string, task: DownloadTask): string {
  const p = task.progress;
  let text: string;
  // Before a set counts anything (the first step's documents), a pause is all there is to say.
  if (p && p.phase === "download" && p.total === 0 && p.done === 0) return rateText(t, language, { ...task, bytesPerSecond: undefined }) ?? t("download.starting");
  if (p && p.phase === "download" && p.total_bytes > 0) text = formatOfTotal(formatBytes(p.bytes, language), formatBytes(p.total_bytes, language), language);
  else if (p) text = formatOfTotal(formatNumber(p.done, language), formatNumber(p.total, language), language);
  else text = t("download.starting");
  const rate = rateText(t, language, task);
  return rate ? `${text} · ${rate}` : text;
}

// A download that received nothing over the last sample is waiting for its server, which says
// more than a speed of "0 B/s"; one whose server asked for a pause says how long it lasts.
function rateText(t: T, language: string, task: DownloadTask | undefined): string | null {
  if (!task || task.progress?.phase !== "download") return null;
  const pause = task.progress.waiting_seconds ?? 0;
  if (pause > 0) return t("download.throttled", { seconds: pause });
  if (task.bytesPerSecond === undefined) return null;
  const rate = Math.round(task.bytesPerSecond);
  return rate > 0 ? formatRate(rate, language) : t("download.waiting");
}

const REASONS: Readonly<Record<FailureReason, "tasks.reasonDisk" | "tasks.reasonNetwork" | "tasks.reasonDamaged" | "tasks.reasonUnavailable">> = {
  disk: "tasks.reasonDisk",
  network: "tasks.reasonNetwork",
  damaged: "tasks.reasonDamaged",
  unavailable: "tasks.reasonUnavailable",
};

/**
 * The line of a failed task: what failed, named as the player knows it (the mod, the pack, the
 * game version the task was started for), and what they can do. Addresses, hosts and the back
 * end's own words stay behind the copy button.
 */
export function failedLine(t: T, language: string, task: DownloadTask): string {
  const error = task.error?.trim() ?? "";
  const failure = taskFailure(task);
  if (!error || !failure) return t("download.failed");
  const subject = taskTitle(t, task);
  const summary = summariseFailures(error, typeof failure === "string" ? null : failure.kind);
  if (!summary) return `${t("tasks.notInstalled", { subject })} ${errorSentence(failure, t)}`;
  const { names, unnamed } = failedItems(summary.urls, task.parts);
  const items = [...names];
  if (unnamed > 0) items.push(t("tasks.filesOf", { count: unnamed, subject }));
  // Only whole-set entries (a host away, a full disk): the task's subject as a whole.
  if (items.length === 0) items.push(subject);
  const list = new Intl.ListFormat(localeOf(language), { type: "conjunction" }).format(items);
  return `${t("tasks.notDownloaded", { names: list })} ${t(REASONS[summary.reason])}`;
}

async function cancelTask(store: DownloadTaskStore, id: string): Promise<Failure | null> {
  store.canceling(id);
  try {
    await api.downloadCancel(id);
    return null;
  } catch (failure) {
    store.cancelFailed(id);
    return asFailure(failure);
  }
}

export function DownloadTaskManager({ onOpenInstance, store = downloadTasks }: { onOpenInstance: (id: number) => void; store?: DownloadTaskStore }) {
  const { t: translate, i18n } = useTranslation();
  const t = translate as Translate;
  const tasks = useDownloadTasks(store);
  const [open, setOpen] = useState(false);
  // The popover is a dialog: its heading names it.
  const titleId = useId();

  useEffect(() => subscribeWhileMounted(() => events.installProgress((payload) => store.progress(payload))), [store]);

  const running = tasks.filter(isRunning);
  const attention = tasks.filter(needsAttention);
  const done = tasks.filter(isDone);
  const current = running[0];
  const rate = rateText(t, i18n.language, current);

  return (
    <div className="no-drag flex items-center gap-1">
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Tip label={t("download.tasks")}>
          <Popover.Trigger asChild>
            <button
              type="button"
              aria-label={t("download.tasks")}
              className={cx(
                "flex h-8 max-w-64 items-center gap-2 rounded-md px-2.5 text-xs transition-colors",
                current ? "bg-primary/12 text-foreground hover:bg-primary/20" : "text-muted-foreground hover:bg-accent hover:text-foreground",
              )}
            >
              {current ? <Spinner className="size-3.5 text-primary" /> : <Download aria-hidden className="size-4" />}
              {current && (
                <span dir="auto" className="truncate font-medium" title={taskTitle(t, current)}>
                  {taskTitle(t, current)}
                </span>
              )}
              {rate && <bdi className="shrink-0 text-[11px] tabular-nums text-muted-foreground">{rate}</bdi>}
              {running.length > 0 && (
                <span
                  aria-label={t("download.activeCount", { count: running.length })}
                  className="grid min-w-4 place-items-center rounded-full bg-primary px-1 text-[10px] font-bold leading-4 text-primary-foreground"
                >
                  {formatNumber(running.length, i18n.language)}
                </span>
              )}
              {attention.length > 0 && <AlertTriangle aria-label={t("download.attention")} className="size-3.5 text-amber-400" />}
              {running.length === 0 && attention.length === 0 && done.length > 0 && (
                <Check aria-hidden className="size-3.5 text-emerald-400" />
              )}
            </button>
          </Popover.Trigger>
        </Tip>
        <Popover.Portal>
          <Popover.Content
            side="bottom"
            align="start"
            sideOffset={8}
            collisionPadding={12}
            aria-labelledby={titleId}
            className="animate-popover z-50 w-96 overflow-hidden rounded-xl border bg-popover text-popover-foreground shadow-2xl shadow-black/40"
          >
            <div className="flex items-center gap-2 border-b px-4 py-3">
              <h2 id={titleId} className="text-sm font-semibold">
                {t("download.tasks")}
              </h2>
              {running.length > 0 && (
                <span className="rounded-full bg-primary/15 px-2 py-0.5 text-[11px] font-medium text-primary">{formatNumber(running.length, i18n.language)}</span>
              )}
              {rate && <bdi className="ms-auto text-xs tabular-nums text-muted-foreground">{rate}</bdi>}
            </div>
            <div className="max-h-[26rem] overflow-y-auto p-2">
              {tasks.length === 0 && <p className="px-3 py-8 text-center text-sm text-muted-foreground">{t("download.empty")}</p>}
              <TaskGroup label={t("download.active")} tasks={running} store={store} onOpenInstance={onOpenInstance} />
              <TaskGroup label={t("download.attention")} tasks={attention} store={store} onOpenInstance={onOpenInstance} />
              <TaskGroup
                label={t("download.complete")}
                tasks={done}
                store={store}
                onOpenInstance={(id) => {
                  setOpen(false);
                  onOpenInstance(id);
                }}
                action={
                  <button type="button" onClick={() => store.clearCompleted()} className="text-xs text-muted-foreground hover:text-foreground">
                    {t("download.clearAll")}
                  </button>
                }
              />
            </div>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {current && canCancel(current) && (
        <Tip label={t("download.cancel")}>
          <button
            type="button"
            aria-label={t("download.cancel")}
            onClick={(event) => {
              event.stopPropagation();
              void cancelTask(store, current.id);
            }}
            className="grid size-8 place-items-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <X aria-hidden className="size-4" />
          </button>
        </Tip>
      )}
    </div>
  );
}

function TaskGroup({
  label,
  tasks,
  store,
  onOpenInstance,
  action,
}: {
  label: string;
  tasks: DownloadTask[];
  store: DownloadTaskStore;
  onOpenInstance: (id: number) => void;
  action?: React.ReactNode;
}) {
  const [expanded, setExpanded] = useState(true);
  if (tasks.length === 0) return null;
  return (
    <section className="mb-1">
      <div className="flex items-center justify-between px-2 py-1.5">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => setExpanded((e) => !e)}
          className="flex items-center gap-1 text-[11px] font-semibold uppercase tracking-wider text-muted-foreground hover:text-foreground"
        >
          <ChevronDown aria-hidden className={cx("size-3.5 transition-transform", !expanded && "-rotate-90 rtl:rotate-90")} />
          {label}
        </button>
        {action}
      </div>
      {expanded && (
        <ul className="space-y-1">
          {tasks.map((task) => (
            <TaskRow key={task.id} task={task} store={store} onOpenInstance={onOpenInstance} />
          ))}
        </ul>
      )}
    </section>
  );
}

function TaskRow({ task, store, onOpenInstance }: { task: DownloadTask; store: DownloadTaskStore; onOpenInstance: (id: number) => void }) {
  const { t: translate, i18n } = useTranslation();
  const t = translate as Translate;
  const title = taskTitle(t, task);
  const [cancelError, setCancelError] = useState<Failure | null>(null);
  const running = isRunning(task);

  let line: string;
  switch (task.status) {
    case "canceling":
      line = t("download.canceling");
      break;
    case "active":
      line = statusLine(t, task);
      break;
    case "complete":
      line = t("download.completed");
      break;
    case "canceled":
      line = t("download.canceled");
      break;
    case "interrupted":
      line = t("download.interrupted");
      break;
    default:
      line = failedLine(t, i18n.language, task);
  }
  const failed = task.status === "failed";
  const lineTip = task.status === "active" ? line : undefined;

  const Icon = running ? Download : task.status === "complete" ? Check : AlertTriangle;
  return (
    <li className="rounded-lg px-2 py-2 hover:bg-accent/50" data-status={task.status}>
      <div className="flex items-start gap-2.5">
        <span
          className={cx(
            "mt-0.5 grid size-7 shrink-0 place-items-center rounded-md",
            running ? "bg-primary/15 text-primary" : task.status === "complete" ? "bg-emerald-500/15 text-emerald-400" : "bg-amber-500/15 text-amber-400",
          )}
        >
          <Icon aria-hidden className="size-4" />
        </span>
        <div className="min-w-0 flex-1">
          <p dir="auto" className="truncate text-start text-sm font-medium" title={title}>
            {title}
          </p>
          <p dir="auto" className={cx("text-start text-xs text-muted-foreground", failed ? "break-words" : "truncate")} title={lineTip} data-testid="task-line">
            {line}
          </p>
          {running && (
            <div className="mt-2 space-y-1">
              <ProgressBar value={percentOf(task.progress)} label={title} />
              {/* The ellipsis of a cut line falls where its own text ends, so the line takes the text's direction. */}
              <p dir="auto" className="truncate text-start text-[11px] tabular-nums text-muted-foreground" data-testid="task-counter">
                {counterLine(t, i18n.language, task)}
              </p>
            </div>
          )}
          {cancelError && (
            <p className="mt-1 text-xs text-red-400">
              {t("download.cancelFailed")}: {errorSentence(cancelError, t)}
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-0.5">
          {task.status === "complete" && task.instanceId !== undefined && (
            <RowButton label={t("download.open")} onClick={() => onOpenInstance(task.instanceId as number)}>
              <FolderOpen aria-hidden className="size-4" />
            </RowButton>
          )}
          {failed && store.canRetry(task.id) && (
            <RowButton label={t("tasks.retry")} onClick={() => store.retry(task.id)}>
              <RotateCw aria-hidden className="size-4" />
            </RowButton>
          )}
          {(task.status === "failed" || task.status === "interrupted") && task.error && (
            <RowButton label={t("download.copyDetails")} onClick={() => void navigator.clipboard?.writeText(task.error ?? "").catch(() => {})}>
              <Copy aria-hidden className="size-4" />
            </RowButton>
          )}
          {canCancel(task) && (
            <RowButton
              label={t("download.cancel")}
              onClick={async () => {
                setCancelError(null);
                setCancelError(await cancelTask(store, task.id));
              }}
            >
              <X aria-hidden className="size-4" />
            </RowButton>
          )}
          {!running && (
            <RowButton label={t("download.dismiss")} onClick={() => store.dismiss(task.id)}>
              <Trash2 aria-hidden className="size-4" />
            </RowButton>
          )}
        </div>
      </div>
    </li>
  );
}

function RowButton({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <Tip label={label}>
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className="grid size-7 place-items-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        {children}
      </button>
    </Tip>
  );
}
