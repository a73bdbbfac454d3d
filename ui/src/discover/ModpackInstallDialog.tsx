// The review-then-install dialog of a Modrinth modpack release: the review's progress, what the
// pack holds and which optional files to take, then the install.
import { useTranslation } from "react-i18next";
import { Dialog } from "radix-ui";
import { Check, X } from "lucide-react";
import { Button, Checkbox, cx, ErrorLine, Input, ProgressBar, Spinner } from "../components/ui";
import { overlayClass, panelClass, useReturnFocus } from "../components/Dialog";
import type { Instance } from "../lib/bridge/types";
import { formatBytes, formatOfTotal, loaderName } from "../lib/format";
import { progressFileName, reviewPercent, reviewStageKey, versionLabel } from "./rules";
import type { ModrinthVersion, Project } from "./types";
import type { ModpackInstall } from "./useModpackInstall";

export function ModpackInstallDialog({
  open,
  project,
  selected,
  install,
  onOpen,
  onClose,
  onDismiss,
  onOpenInstance,
}: {
  open: boolean;
  project: Project;
  selected: ModrinthVersion | null;
  install: ModpackInstall;
  onOpen: () => void;
  /** Closed by the player: a running review is cancelled. */
  onClose: () => void;
  /** Closed by a button of the dialog, which leaves an install running. */
  onDismiss: () => void;
  onOpenInstance: (instance: Instance) => void;
}) {
  const { t, i18n } = useTranslation();
  const returnFocus = useReturnFocus(open);
  const { name, busy, done, created, inspection, optional, progress, reviewing, dialogError } = install;
  const loaderList = (v: ModrinthVersion) => (v.loaders ?? []).map(loaderName).join(", ");
  const stepLine = done
    ? t("modpack.stepDone")
    : busy && inspection
      ? t("modpack.stepInstalling")
      : inspection
        ? t("modpack.stepReview")
        : t("modpack.stepPreparing");
  const percent = reviewPercent(progress);

  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? onOpen() : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className={overlayClass} />
        <Dialog.Content onCloseAutoFocus={returnFocus} aria-describedby={undefined} className={cx(panelClass, "w-[min(34rem,calc(100vw-2rem))] p-6")}>
          <div className="mb-4 flex items-start gap-3">
            <div className="min-w-0 flex-1">
              <p className="text-xs font-medium text-primary" data-testid="step">
                {stepLine}
              </p>
              <Dialog.Title className="text-lg font-semibold">
                <bdi>{project.title}</bdi>
              </Dialog.Title>
              {selected && (
                <p dir="ltr" className="text-start text-xs text-muted-foreground rtl:text-end">
                  {[versionLabel(selected), (selected.game_versions ?? []).join(", "), loaderList(selected)].join(" · ")}
                </p>
              )}
            </div>
            {!reviewing && (
              <Dialog.Close asChild>
                <Button variant="ghost" size="icon-sm" aria-label={t("install.close")}>
                  <X aria-hidden className="size-4" />
                </Button>
              </Dialog.Close>
            )}
          </div>

          {done ? (
            <div className="flex flex-col items-center gap-2 py-6 text-center">
              <Check aria-hidden className="size-8 text-emerald-500" />
              <p className="font-semibold">
                <bdi>{name.trim() || project.title}</bdi>
              </p>
              <p className="text-sm text-muted-foreground">{t("modpack.installed")}</p>
            </div>
          ) : reviewing ? (
            <div className="space-y-3 py-2">
              <p className="flex items-center gap-2 text-sm">
                <Spinner /> {t(reviewStageKey(progress))}
              </p>
              {progress && progress.total_bytes > 0 && (
                <p className="text-start text-xs tabular-nums text-muted-foreground">
                  <bdi>{formatOfTotal(formatBytes(progress.bytes, i18n.language), formatBytes(progress.total_bytes, i18n.language), i18n.language)}</bdi>
                </p>
              )}
              {percent === null ? (
                <div role="progressbar" aria-label={t("modpack.preparingReview")} className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
                  <div className="h-full w-1/3 animate-pulse rounded-full bg-primary" />
                </div>
              ) : (
                <ProgressBar value={percent} label={t("modpack.preparingReview")} />
              )}
              {progress?.current ? (
                <p dir="ltr" className="truncate text-start text-xs text-muted-foreground rtl:text-end">
                  {progressFileName(progress.current)}
                </p>
              ) : null}
            </div>
          ) : inspection ? (
            <div className="space-y-3">
              <label className="block space-y-1 text-sm">
                <span className="font-medium">{t("modpack.instanceName")}</span>
                <Input value={name} disabled={busy} onChange={(e) => install.editName(e.target.value)} dir="auto" />
              </label>
              <p dir="ltr" className="text-start text-sm rtl:text-end">
                Minecraft {inspection.minecraft} · {loaderName(inspection.loader ?? "")} {inspection.loader_version ?? ""}
              </p>
              <p className="text-sm">{t("modpack.requiredFiles", { count: inspection.files?.length ?? 0 })}</p>
              {(inspection.optional_files ?? []).length > 0 && (
                <fieldset className="space-y-1.5">
                  <legend className="mb-1 text-sm font-medium">{t("modpack.optionalFiles")}</legend>
                  {(inspection.optional_files ?? []).map((f) => {
                    const id = `opt-${f.path}`;
                    return (
                      <div key={f.path} className="flex items-center gap-2">
                        <Checkbox
                          id={id}
                          label={f.path}
                          checked={optional.includes(f.path)}
                          onCheckedChange={(on) => !busy && install.setOptional((list) => (on ? [...list, f.path] : list.filter((p) => p !== f.path)))}
                        />
                        <label htmlFor={id} dir="ltr" className="font-mono text-xs">
                          {f.path}
                        </label>
                      </div>
                    );
                  })}
                </fieldset>
              )}
              {(inspection.warnings ?? []).map((w, i) => (
                <p key={i} className="text-xs text-amber-600 dark:text-amber-400">
                  <bdi>{w}</bdi>
                </p>
              ))}
              {busy && (
                <div className="space-y-1 rounded-lg bg-muted/50 p-3 text-sm">
                  <p className="flex items-center gap-2">
                    <Spinner /> {t("modpack.installing")}
                  </p>
                  <p className="text-xs text-muted-foreground">{t("modpack.progressInDownloads")}</p>
                </div>
              )}
            </div>
          ) : null}

          <ErrorLine text={dialogError} className="mt-3" />

          <div className="mt-5 flex justify-end gap-2">
            {done ? (
              <Button
                variant="primary"
                onClick={() => {
                  onDismiss();
                  if (created) onOpenInstance(created);
                }}
              >
                {t("modpack.openInstance")}
              </Button>
            ) : reviewing ? (
              <Button variant="outline" onClick={install.cancelReview}>
                {t("modpack.cancelReview")}
              </Button>
            ) : (
              <>
                <Button variant="ghost" onClick={onDismiss}>
                  {busy ? t("modpack.closeWhileInstalling") : t("install.cancel")}
                </Button>
                {inspection ? (
                  <Button variant="primary" disabled={busy || name.trim() === ""} onClick={() => void install.run()}>
                    {busy && <Spinner />}
                    {busy ? t("modpack.installing") : t("modpack.installRelease")}
                  </Button>
                ) : (
                  <Button variant="primary" onClick={() => void install.run()}>
                    {t("modpack.retry")}
                  </Button>
                )}
              </>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
