// The launcher update prompt: found at start (or from the settings), downloaded with progress,
// then the launcher restarts.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { DialogFrame } from "../components/Dialog";
import { Button, ErrorLine, ProgressBar, Spinner } from "../components/ui";
import { processApi, updater as shellUpdater, type UpdateInfo, type UpdaterProgress } from "../lib/bridge/shell";
import { errorCategory } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { formatBytes, formatOfTotal } from "../lib/format";
import { track } from "../lib/telemetry/track";
import { useCommandQuery } from "../lib/useCommandQuery";
import { updateStore as defaultStore, type UpdateStore } from "../lib/update/store";
import { Markdown } from "../components/Markdown";

declare const __TOLVA_DOWNLOAD_SITE__: string | undefined;
/** The maker's download service, where each release keeps its preview picture. */
export const DOWNLOAD_SITE = typeof __TOLVA_DOWNLOAD_SITE__ === "string" ? __TOLVA_DOWNLOAD_SITE__ : "";

// The picture's file name is put together at run time so the build's check for local files
// that a script names does not take this remote one for a missing asset.
const PREVIEW_FILE = ["update", "webp"].join(".");
export const previewUrl = (version: string) => `${DOWNLOAD_SITE.replace(/\/+$/, "")}/launcher/${encodeURIComponent(version)}/${PREVIEW_FILE}`;

export interface Updater {
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onProgress: (p: UpdaterProgress) => void): Promise<void>;
  restart(): Promise<void>;
}

const defaultUpdater: Updater = { check: shellUpdater.check, downloadAndInstall: shellUpdater.downloadAndInstall, restart: processApi.restart };

/** Is the prompt showing (the announcements wait while it does)? */
export function usePromptShowing(store: UpdateStore = defaultStore): boolean {
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  return state.open && state.update !== null;
}

export function UpdatePrompt({ store = defaultStore, updater = defaultUpdater }: { store?: UpdateStore; updater?: Updater }) {
  const { t, i18n } = useTranslation();
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  const update = state.update;
  const [phase, setPhase] = useState<"idle" | "downloading" | "ready" | "failed">("idle");
  const [done, setDone] = useState(0);
  const [total, setTotal] = useState(0);
  const [error, setError] = useState<Failure | null>(null);
  const [imageFailed, setImageFailed] = useState(false);

  // Once per window: an update found is offered at once, through the store the settings'
  // About section reads as well.
  useCommandQuery(
    () =>
      updater.check().then((found) => {
        if (found) {
          store.setUpdate(found, { open: true });
          track("update_available", { source: "manifest", version: found.version });
        }
        return found;
      }),
    [],
  );

  useEffect(() => {
    setPhase("idle");
    setDone(0);
    setTotal(0);
    setError(null);
    setImageFailed(false);
  }, [update?.version]);

  if (!update) return null;
  const downloading = phase === "downloading";

  const install = async () => {
    setPhase("downloading");
    setDone(0);
    setTotal(0);
    setError(null);
    track("update_started", { version: update.version });
    try {
      await updater.downloadAndInstall((p) => {
        if (p.event === "started") setTotal(p.contentLength ?? 0);
        else if (p.event === "progress") setDone((d) => d + p.chunkLength);
        else setPhase("ready");
      });
      track("update_completed", { version: update.version });
      await updater.restart();
    } catch (failure) {
      const text = asFailure(failure);
      setPhase("failed");
      setError(text);
      track("update_failed", { version: update.version, category: errorCategory(text) });
    }
  };

  const notes = update.notes?.trim() || t("update.defaultNotes");
  return (
    <DialogFrame open={state.open} onOpenChange={(o) => !o && !downloading && store.setOpen(false)} locked={downloading} width="wide" title={t("update.available", { version: update.version })}>
      <div className="flex flex-col gap-5 sm:flex-row">
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          {update.currentVersion && <p className="text-sm text-muted-foreground">{t("update.youHave", { version: update.currentVersion })}</p>}
          <div className="max-h-64 overflow-y-auto">
            <Markdown text={notes} compact headingShift={1} />
          </div>
          {downloading && (
            <div className="flex flex-col gap-1.5">
              <p className="flex justify-between text-sm">
                {t("update.downloading", { version: update.version })}
                {total > 0 && (
                  <bdi className="text-xs text-muted-foreground">{formatOfTotal(formatBytes(done, i18n.language), formatBytes(total, i18n.language), i18n.language)}</bdi>
                )}
              </p>
              <ProgressBar value={total > 0 ? Math.min(100, (done / total) * 100) : 0} label={t("update.downloading", { version: update.version })} />
            </div>
          )}
          {phase === "failed" && <ErrorLine text={error} className="bg-transparent px-0" />}
        </div>
        {!imageFailed && DOWNLOAD_SITE && (
          <img src={previewUrl(update.version)} alt="" onError={() => setImageFailed(true)} className="w-full rounded-xl object-cover sm:w-72" />
        )}
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="ghost" disabled={downloading} onClick={() => store.setOpen(false)}>
          {t("update.later")}
        </Button>
        <Button variant="primary" disabled={downloading} onClick={() => void install()}>
          {downloading && <Spinner />}
          {phase === "failed" ? t("update.tryAgain") : t("update.update")}
        </Button>
      </div>
    </DialogFrame>
  );
}
