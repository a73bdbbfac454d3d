// The join dialog's review of the server's pack: its progress while it runs, its failure, and
// what the release holds once reviewed, with the optional files to take along.
import { useTranslation } from "react-i18next";
import { Checkbox, ProgressBar, cx } from "../components/ui";
import { ErrorCard } from "../lib/errors/ErrorCard";
import { formatBytes, formatOfTotal, loaderName } from "../lib/format";
import { reviewPercent, type InstancesChoiceState } from "./useInstancesChoice";

const lastSegment = (p: string) => p.split("/").filter(Boolean).pop() ?? p;

export function PackReviewPanel({ choice, busy }: { choice: InstancesChoiceState; busy: boolean }) {
  const { t, i18n } = useTranslation();
  const { state, dispatch, optionalFiles } = choice;
  const { reviewing, progress, reviewError, review, optional } = state;
  const percent = reviewPercent(progress);
  return (
    <>
      {reviewing && (
        <div className="flex flex-col gap-2 rounded-xl border p-3 text-sm">
          <p className="flex justify-between">
            <span>{progress?.stage === "downloading" ? t("modpack.reviewStageDownloading") : progress?.stage === "inspecting" ? t("modpack.reviewStageInspecting") : t("modpack.reviewStageResolving")}</span>
            {progress && progress.total_bytes > 0 && (
              <bdi className="text-xs text-muted-foreground">{formatOfTotal(formatBytes(progress.bytes, i18n.language), formatBytes(progress.total_bytes, i18n.language), i18n.language)}</bdi>
            )}
          </p>
          {percent !== null ? <ProgressBar value={percent} label={t("modpack.preparingReview")} /> : <div role="progressbar" aria-label={t("modpack.preparingReview")} className="h-1.5 w-full animate-pulse rounded-full bg-primary/30" />}
          {progress?.current && (
            <p dir="ltr" className="truncate font-mono text-xs text-muted-foreground">
              {lastSegment(progress.current)}
            </p>
          )}
        </div>
      )}
      {reviewError && <ErrorCard error={reviewError} variant="inline" compact autoDismissMs={0} onDismiss={() => dispatch({ type: "reviewFailed", error: null })} />}
      {review && (
        <div className="flex flex-col gap-2 rounded-xl border p-3 text-sm">
          <p className="font-medium">{t("modpack.reviewReady")}</p>
          <p className="text-xs text-muted-foreground">
            <bdi>{t("tasks.minecraft", { version: review.minecraft })}</bdi>
            {" · "}
            <bdi dir="ltr">{[review.loader ? loaderName(String(review.loader)) : "", review.loader_version].filter(Boolean).join(" ")}</bdi>
            {" · "}
            <bdi>{formatBytes(Number(review.total_size ?? 0), i18n.language)}</bdi>
          </p>
          <p className="text-xs">{t("modpack.requiredFiles", { count: (review.files ?? []).length })}</p>
          {optionalFiles.length > 0 && (
            <div className="flex flex-col gap-1">
              <p className="text-xs font-medium">{t("modpack.optionalFiles")}</p>
              {optionalFiles.map((path) => (
                <label key={path} className={cx("flex items-center gap-2 text-xs", busy && "opacity-50")}>
                  <Checkbox checked={optional.includes(path)} label={path} onCheckedChange={(on) => !busy && dispatch({ type: "optional", path, on })} />
                  <span dir="ltr" className="font-mono">
                    {path}
                  </span>
                </label>
              ))}
            </div>
          )}
          {(review.warnings ?? []).map((w, index) => (
            <p key={index} className="text-xs text-amber-700 dark:text-amber-300" dir="auto">
              {String(w)}
            </p>
          ))}
        </div>
      )}
    </>
  );
}
