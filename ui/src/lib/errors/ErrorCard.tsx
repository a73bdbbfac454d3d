import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AlertCircle, Bug, Check, Copy, HardDrive, RotateCw, WifiOff, X } from "lucide-react";
import { cx } from "../../components/ui";
import { formatBytes, formatOfTotal } from "../format";
import { describeError, type TextRef } from "./classify";
import { failureText, type Failure } from "./failures";

export interface ErrorCardProps {
  error: Failure;
  onDismiss?: () => void;
  /** Starts the failed operation again; offered only for a failure that trying again can mend. */
  onRetry?: () => void;
  onOpenSettings?: () => void;
  variant?: "toast" | "inline";
  compact?: boolean;
  autoDismissMs?: number;
  className?: string;
}

const COPIED_MS = 1800;

export function ErrorCard({ error, onDismiss, onRetry, onOpenSettings, variant = "toast", compact = false, autoDismissMs = 14000, className }: ErrorCardProps) {
  const { t, i18n } = useTranslation();
  const description = describeError(error);
  const fault = description.kind === "fault";
  const text = (ref: TextRef | string) => (typeof ref === "string" ? ref : t(ref.key, ref.values));
  const toast = variant === "toast" && !compact;
  const disk = description.kind === "disk";

  const [detailsOpen, setDetailsOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [hovered, setHovered] = useState(false);
  // Restarts the countdown (and its bar) from the full time.
  const [round, setRound] = useState(0);

  useEffect(() => {
    setDetailsOpen(false);
    setCopied(false);
    setRound((r) => r + 1);
  }, [error]);

  const paused = hovered || detailsOpen;
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  const counting = !!onDismiss && autoDismissMs > 0 && !paused;

  useEffect(() => {
    if (!counting) return;
    const timer = setTimeout(() => dismissRef.current?.(), autoDismissMs);
    return () => clearTimeout(timer);
  }, [counting, autoDismissMs, round]);

  useEffect(() => {
    if (!paused) setRound((r) => r + 1);
  }, [paused]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(description.rawDetail ?? description.detail ?? failureText(error));
      setCopied(true);
    } catch {
      // The button stays as it was.
    }
  };

  const Icon = disk ? HardDrive : description.kind === "network" ? WifiOff : fault ? Bug : AlertCircle;
  const message = text(description.message);
  const copyButton = (
    <button type="button" onClick={copy} className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs hover:bg-white/10">
      {copied ? <Check aria-hidden className="size-3.5" /> : <Copy aria-hidden className="size-3.5" />}
      {copied ? t("error.copied") : t("error.copyDetails")}
    </button>
  );

  // The player's own cancel is not an error.
  if (description.kind === "cancelled") return null;

  return (
    <div
      role="alert"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      className={cx(
        "relative overflow-hidden rounded-xl text-sm",
        toast
          ? cx(
              "animate-error-toast-in border shadow-2xl shadow-black/40 backdrop-blur-md",
              disk ? "border-amber-400/30 bg-[oklch(22%_0.035_75)] text-amber-50" : "border-red-400/30 bg-[oklch(21%_0.04_22)] text-red-50",
            )
          : cx("border", disk ? "border-amber-400/25 bg-amber-500/12" : "border-red-400/25 bg-red-500/12"),
        className,
      )}
    >
      <div className={cx("flex gap-3", compact ? "p-3" : "p-4")}>
        <Icon aria-hidden className={cx("mt-0.5 size-5 shrink-0", disk ? "text-amber-400" : "text-red-400")} />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <p className="font-semibold leading-snug">{text(description.title)}</p>
            {description.disk && (
              <bdi className="rounded-full bg-amber-400/15 px-2 py-0.5 text-xs tabular-nums text-amber-200">
                {formatOfTotal(formatBytes(description.disk.available, i18n.language), formatBytes(description.disk.needed, i18n.language), i18n.language)}
              </bdi>
            )}
          </div>
          {message && <p className="mt-1 leading-relaxed opacity-80">{message}</p>}
          <div className="mt-3 flex flex-wrap items-center gap-2 empty:hidden">
            {description.retry && onRetry && (
              <button
                type="button"
                onClick={() => {
                  onDismiss?.();
                  onRetry();
                }}
                className="inline-flex items-center gap-1 rounded-md bg-white/12 px-2.5 py-1 text-xs font-medium hover:bg-white/20"
              >
                <RotateCw aria-hidden className="size-3.5" />
                {t("error.retry")}
              </button>
            )}
            {/* A fault is reported, not tried again: its details are one click away. */}
            {fault && !detailsOpen && !!(description.rawDetail ?? description.detail) && copyButton}
            {disk && onOpenSettings && (
              <button
                type="button"
                onClick={() => {
                  onDismiss?.();
                  onOpenSettings();
                }}
                className="rounded-md bg-amber-400/20 px-2.5 py-1 text-xs font-medium text-amber-100 hover:bg-amber-400/30"
              >
                {t("error.manageStorage")}
              </button>
            )}
            {description.detail && (
              <button
                type="button"
                aria-expanded={detailsOpen}
                onClick={() => setDetailsOpen((open) => !open)}
                className="rounded-md bg-white/8 px-2.5 py-1 text-xs font-medium hover:bg-white/15"
              >
                {detailsOpen ? t("error.hideDetails") : t("error.showDetails")}
              </button>
            )}
          </div>
          {detailsOpen && description.detail && (
            <div className="mt-3 rounded-lg bg-black/30 p-2.5">
              <div className="mb-1.5 flex items-center justify-between gap-2">
                <span className="text-xs font-medium opacity-70">{t("error.technicalDetails")}</span>
                {copyButton}
              </div>
              {/* The text may scroll: a keyboard reaches it too. */}
              <pre tabIndex={0} dir="ltr" className="max-h-28 overflow-auto whitespace-pre-wrap break-words text-start font-mono text-xs leading-relaxed opacity-90">
                {description.detail}
              </pre>
            </div>
          )}
        </div>
        {onDismiss && (
          <button
            type="button"
            aria-label={t("error.dismiss")}
            title={t("error.dismiss")}
            onClick={onDismiss}
            className="-me-1 -mt-1 size-7 shrink-0 rounded-md opacity-70 hover:bg-white/10 hover:opacity-100"
          >
            <X aria-hidden className="mx-auto size-4" />
          </button>
        )}
      </div>
      {toast && onDismiss && autoDismissMs > 0 && (
        <div
          key={round}
          aria-hidden
          className={cx("toast-progress absolute inset-x-0 bottom-0 h-0.5", disk ? "bg-amber-400/70" : "bg-red-400/70")}
          style={{ animationDuration: `${autoDismissMs}ms`, animationPlayState: paused ? "paused" : "running" }}
        />
      )}
    </div>
  );
}
