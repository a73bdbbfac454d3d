import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../components/ui";
import type { PlanEntry } from "../lib/bridge/types";
import { leftOutDependencies } from "./install";
import { Badge } from "./parts";
import { contentKindLabel } from "./rules";

const str = (v: unknown) => (typeof v === "string" && v ? v : "");

/** The bar at the bottom of the window that asks before required dependencies come along. */
export function DependencyBar({
  title,
  plan,
  installing,
  onCancel,
  onConfirm,
}: {
  title: string;
  plan: PlanEntry[];
  installing: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useTranslation();
  const deps = plan.slice(0, -1);
  const leftOut = leftOutDependencies(plan);
  return (
    <div role="region" aria-label={t("install.installingTitle", { title })} className="fixed inset-x-0 bottom-0 z-30 border-t bg-popover/95 px-6 py-4 shadow-2xl backdrop-blur">
      <div className="mx-auto flex max-w-5xl flex-wrap items-center gap-4">
        <div className="min-w-0 flex-1">
          <p className="font-semibold">
            <bdi>{t("install.installingTitle", { title })}</bdi>
          </p>
          <p className="text-sm text-muted-foreground">{t("install.comesWith", { count: deps.length })}</p>
          {leftOut.length > 0 && (
            <p role="alert" className="mt-1 text-sm text-destructive">
              {t("install.leftOut", { count: leftOut.length })} <bdi dir="ltr">{leftOut.join(", ")}</bdi>
            </p>
          )}
          <div className="mt-2 flex flex-wrap gap-1.5">
            {deps.map((d, i) => (
              <Badge key={`${str(d.id)}-${i}`} outline={!d.offline}>
                {str(d.name) || str(d.version_number)} · {contentKindLabel(t, str(d.content_kind))}
                {d.offline ? ` · ${t("browse.downloaded")}` : ""}
              </Badge>
            ))}
          </div>
        </div>
        <div className="flex items-center gap-2">
          <Button variant="outline" onClick={onCancel} disabled={installing}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" onClick={onConfirm} disabled={installing}>
            {installing && <Spinner />}
            {t("install.installAllCount", { count: plan.length })}
          </Button>
        </div>
      </div>
    </div>
  );
}
