// The top of the join dialog's instance choice: what the server needs (its mods, its pack) and
// why something cannot be picked right now.
import { useTranslation } from "react-i18next";
import { Box } from "lucide-react";
import { ErrorLine, Spinner } from "../components/ui";
import { packErrorKey } from "./connectModel";
import { loaderDisplay, modDisplayName } from "./target";
import { choiceDescription, packStatusLine, type InstancesChoiceState } from "./useInstancesChoice";

export function ChoiceSummary({ choice, refreshing, busy }: { choice: InstancesChoiceState; refreshing: boolean; busy: boolean }) {
  const { t } = useTranslation();
  const { target, pack, m, checking } = choice;
  const game = target.gameVersion;
  const content = target.client_content ?? null;
  const files = content?.files ?? [];
  const description = choiceDescription(m, game, t);
  const statusLine = packStatusLine(pack, game, t);
  const errorKey = packErrorKey(pack);
  return (
    <>
      {description && (
        <p className="-mt-3 text-sm text-muted-foreground" dir="auto">
          {description}
        </p>
      )}
      {m.hasMods && (
        <div className="rounded-xl border bg-muted/30 p-3 text-sm">
          {files.length > 1 && (
            <p className="mb-1 flex items-center justify-between font-medium">
              {t("connect.modsHeading")}
              <span className="text-xs font-normal text-muted-foreground">{t("connect.modCount", { count: files.length })}</span>
            </p>
          )}
          <ul className="flex flex-wrap gap-1.5">
            {files.map((f, index) => {
              const filename = f.filename ?? "";
              return (
                <li key={`${filename}-${index}`} title={filename} className="rounded-md bg-background px-2 py-0.5 text-xs">
                  <bdi>{modDisplayName(filename)}</bdi>
                </li>
              );
            })}
          </ul>
          <p className="mt-2 text-xs text-muted-foreground" dir="auto">
            {files.length > 1 && m.chosen && m.primary.length <= 1
              ? `${t("connect.goesOnMany")} ${m.chosen.name}`
              : m.chosen && m.primary.length <= 1
                ? `${t("connect.goesOn")} ${m.chosen.name}`
                : m.primary.length > 1
                  ? t("connect.pickBelow")
                  : files.length > 1
                    ? t("connect.goesOnNew")
                    : t("connect.goesOnNewOne")}
          </p>
        </div>
      )}
      {!m.noPack && m.contentLoader && m.eligible.length === 0 && m.ranked.some((i) => !m.matches(i)) && (
        <p className="text-sm text-amber-700 dark:text-amber-300">
          {game ? t("connect.onlyThisInstance", { loader: loaderDisplay(m.contentLoader), version: game }) : t("connect.loaderLocked", { loader: loaderDisplay(m.contentLoader) })}
        </p>
      )}
      {pack && pack.status !== "none" && (
        <div className="flex items-center gap-3 rounded-xl border p-3">
          <Box aria-hidden className="size-5 text-primary" />
          <div className="min-w-0">
            <p className="truncate text-sm font-medium">
              <bdi>{pack.name || t("connect.serverPack")}</bdi>
            </p>
            {statusLine && (
              <p className="text-xs text-muted-foreground">
                <bdi dir="auto">{statusLine}</bdi>
              </p>
            )}
          </div>
        </div>
      )}
      {m.blocked && (
        <div role="alert" className="rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive">
          <p>{t("connect.contentBlocked")}</p>
          <ul className="mt-1 list-disc ps-5">
            {(content?.gaps ?? []).map((g, index) => (
              <li key={index}>
                <bdi>{g.name}</bdi>
              </li>
            ))}
          </ul>
        </div>
      )}
      {m.loaderConflict && !m.blocked && <ErrorLine text={t("connect.loaderMismatch")} />}
      {target.client_pack_error && <ErrorLine text={t("connect.packCheckFailed")} />}
      {errorKey && <ErrorLine text={t(errorKey)} />}
      {refreshing && (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t("connect.checkingServer")}
        </p>
      )}
      {busy && <p className="text-sm text-muted-foreground">{t("connect.busy")}</p>}
      {m.packRequired && (checking || m.packPending) && (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t("connect.checkingInstances")}
        </p>
      )}
    </>
  );
}
