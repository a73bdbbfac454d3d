// The foot of the join dialog's instance choice: the buttons that act on the choice, in the
// order they stand, and the failure of a quick make above them.
import { useTranslation } from "react-i18next";
import { Play, RefreshCw, Sparkles } from "lucide-react";
import { Button, Spinner } from "../components/ui";
import type { Instance } from "../lib/bridge/types";
import { ErrorCard } from "../lib/errors/ErrorCard";
import type { ConnectTarget } from "./target";
import { othersLabel, type InstancesChoiceState } from "./useInstancesChoice";

export interface ChoiceActionsProps {
  choice: InstancesChoiceState;
  /** The target as the caller passed it, handed back to the caller's actions. */
  original: ConnectTarget;
  busy: boolean;
  onClose: () => void;
  onPick: (instance: Instance) => void;
  onInstallPack: (target: ConnectTarget, optionalPaths: string[]) => void;
  onCreate: (target: ConnectTarget) => void;
}

export function ChoiceActions({ choice, original, busy, onClose, onPick, onInstallPack, onCreate }: ChoiceActionsProps) {
  const { t } = useTranslation();
  const { m, state, dispatch, target } = choice;
  const { quick, quickError, retrying, review, reviewing, optional } = state;
  const game = target.gameVersion;
  const selectedInvalid = !m.selected || m.isIneligible(m.selected);
  return (
    <>
      {quickError && <ErrorCard error={quickError} variant="inline" compact autoDismissMs={0} onDismiss={() => dispatch({ type: "quickFailed", error: null })} />}
      <div className="flex flex-wrap items-center justify-end gap-2 border-t pt-4">
        {m.othersCount > 0 && (
          <Button variant="ghost" size="sm" className="me-auto" onClick={() => dispatch({ type: "toggleOthers" })}>
            {othersLabel(m, state.others, t)}
          </Button>
        )}
        {m.sideChosen && m.primary[0] && (
          <Button variant="ghost" size="sm" onClick={() => dispatch({ type: "choose", id: null })}>
            {`${t("connect.useMatch")} ${m.primary[0].name}`}
          </Button>
        )}
        {m.sideOnly && (
          <Button variant="ghost" size="sm" onClick={() => dispatch({ type: "choose", id: null })}>
            {t("connect.useRightOne")}
          </Button>
        )}
        {m.needsOwn && !m.sideChosen && (
          <>
            <Button variant="ghost" disabled={m.disabledAll || quick} onClick={() => onCreate(original)}>
              {t("connect.chooseDetails")}
            </Button>
            <Button variant="primary" disabled={m.disabledAll || quick} onClick={() => void choice.quickCreate()}>
              {quick ? <Spinner /> : <Sparkles aria-hidden className="size-4" />}
              {quick ? t("connect.making") : t("connect.makeAndPlay")}
            </Button>
          </>
        )}
        {m.noPack && m.selected && (m.primary.some((i) => i.id === m.selected?.id) || m.side.some((i) => i.id === m.selected?.id)) && (
          <Button variant="primary" disabled={quick || (m.sideOnly ? m.disabledAll : !m.selected || selectedInvalid || m.disabledAll)} onClick={() => m.selected && onPick(m.selected)}>
            <Play aria-hidden className="size-4 fill-current" />
            {m.hasMods ? t("connect.addAndPlay") : t("connect.play")}
          </Button>
        )}
        {!m.noPack && m.hasMods && m.eligible.length > 0 && (
          <Button variant="primary" disabled={!m.selected || selectedInvalid || m.disabledAll} onClick={() => m.selected && onPick(m.selected)}>
            {t("connect.installAndJoin")}
          </Button>
        )}
        {m.noPack && !m.packError && !m.blocked && !m.loaderConflict && m.primary.length === 0 && !game && (
          <Button variant={m.hasMods && m.eligible.length === 0 ? "primary" : "outline"} disabled={m.disabledAll} onClick={() => onCreate(original)}>
            {t("connect.create")}
          </Button>
        )}
        {m.packError && (
          <Button variant="outline" disabled={busy || retrying || ((target.serverId === null || target.serverId === undefined) && !target.shareCode)} onClick={() => void choice.retry()}>
            {retrying ? <Spinner /> : <RefreshCw aria-hidden className="size-4" />}
            {t("connect.retry")}
          </Button>
        )}
        {m.packRequired && m.packInstance && !review && !m.blocked && !m.loaderConflict && (!m.contentLoader || m.packInstance.loader === m.contentLoader) && (
          <Button variant="primary" disabled={m.disabledAll} onClick={() => m.packInstance && onPick(m.packInstance)}>
            {t("connect.joinExisting")}
          </Button>
        )}
        {m.packRequired && (
          <Button variant={m.packInstance && !review ? "outline" : "primary"} disabled={m.disabledAll || m.blocked || m.loaderConflict} onClick={() => (review ? onInstallPack(original, optional) : void choice.startReview())}>
            {review ? t("connect.installPack") : m.packInstance ? t("connect.reviewClean") : t("modpack.reviewRelease")}
          </Button>
        )}
        {reviewing ? (
          <Button variant="ghost" onClick={choice.cancelReview}>
            {t("modpack.cancelReview")}
          </Button>
        ) : (
          <Button variant="ghost" onClick={onClose}>
            {t("connect.cancel")}
          </Button>
        )}
      </div>
    </>
  );
}
