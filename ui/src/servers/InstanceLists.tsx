// The join dialog's instances: the ones offered first, the others on request, or what a new one
// would be when none fits.
import { useTranslation } from "react-i18next";
import { cx } from "../components/ui";
import { LOADER } from "../lib/bridge/loaders.gen";
import type { Instance } from "../lib/bridge/types";
import { InstanceIcon } from "../instances/InstanceIcon";
import { LoaderBadge } from "../instances/LoaderBadge";
import { loaderDisplay } from "./target";
import type { InstancesChoiceState } from "./useInstancesChoice";

export function InstanceLists({ choice, instances, onPick }: { choice: InstancesChoiceState; instances: Instance[]; onPick: (instance: Instance) => void }) {
  const { t } = useTranslation();
  const { m, state, target } = choice;
  const game = target.gameVersion;
  return (
    <>
      {m.needsOwn && game && (
        <p className="flex items-center gap-2 rounded-xl border border-dashed p-3 text-sm">
          <LoaderBadge loader={m.contentLoader || LOADER.vanilla} size={1.5} decorative />
          <bdi dir="ltr">{m.contentLoader ? `${loaderDisplay(m.contentLoader)} · ${game}` : game}</bdi>
        </p>
      )}
      {instances.length === 0 && !m.packError && !m.needsOwn ? (
        <p className="rounded-xl border border-dashed p-4 text-center text-sm text-muted-foreground">{m.packRequired ? t("connect.noPackInstances") : t("connect.noInstances")}</p>
      ) : (
        m.shown.length > 0 &&
        (!m.noPack || m.shown.length > 1) && (
          <ul className="flex max-h-72 flex-col gap-1.5 overflow-y-auto">
            {m.shown.map((i) => (
              <InstanceButton key={i.id} choice={choice} instance={i} onPick={onPick} />
            ))}
          </ul>
        )
      )}
      {state.others && m.othersCount > 0 && (
        <ul className="flex flex-col gap-1.5">
          {m.side.map((i) => (
            <InstanceButton key={i.id} choice={choice} instance={i} side onPick={onPick} />
          ))}
          {m.ineligible.map((i) => (
            <li key={i.id} className="flex items-center gap-3 rounded-xl p-2.5 opacity-60">
              <InstanceIcon instance={i} size={2} />
              <span className="min-w-0 flex-1 truncate text-sm">
                <bdi>{i.name}</bdi>
              </span>
              <bdi dir="ltr" className="text-xs text-amber-600 dark:text-amber-400">
                {i.game}
              </bdi>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

/** One instance to pick: with mods or a pack it becomes the selection, otherwise the game starts on it. */
function InstanceButton({ choice, instance: i, side = false, onPick }: { choice: InstancesChoiceState; instance: Instance; side?: boolean; onPick: (instance: Instance) => void }) {
  const { t } = useTranslation();
  const { m, state, dispatch, statusOf, target } = choice;
  const game = target.gameVersion;
  const selectable = m.noPack || m.hasMods;
  const wrongGame = !m.matches(i) || (m.packRequired && !m.matchesPack(i));
  const pressed = selectable ? m.selected?.id === i.id : undefined;
  return (
    <li>
      <button
        type="button"
        aria-pressed={pressed}
        disabled={m.disabledAll || m.isIneligible(i) || (side && state.quick)}
        onClick={() => (selectable ? dispatch({ type: "choose", id: i.id }) : onPick(i))}
        className={cx(
          "flex w-full items-center gap-3 rounded-xl border p-2.5 text-start transition-colors hover:bg-accent/60 disabled:pointer-events-none disabled:opacity-50",
          pressed && "border-primary bg-primary/10",
        )}
      >
        <InstanceIcon instance={i} modpackStatus={statusOf(i.id)} size={2.25} />
        <span className="min-w-0 flex-1">
          <span className="block truncate font-medium">
            <bdi>{i.name}</bdi>
          </span>
          <span className="flex flex-wrap items-center gap-1.5 text-xs text-muted-foreground">
            <bdi dir="ltr" className={cx((side || wrongGame) && "text-amber-600 dark:text-amber-400")}>
              {i.game}
            </bdi>
            <span>· {loaderDisplay(i.loader)}</span>
            {m.recommended?.id === i.id && <span className="rounded-full bg-primary/15 px-1.5 text-[10px] font-medium text-primary">{t("connect.recommended")}</span>}
            {m.matchesPack(i) && <span className="rounded-full bg-emerald-500/15 px-1.5 text-[10px] font-medium text-emerald-600 dark:text-emerald-400">{t("connect.packMatch")}</span>}
          </span>
          {m.packRequired && !m.matchesPack(i) && <span className="block text-[11px] text-amber-600 dark:text-amber-400">{t("connect.packMismatch")}</span>}
          {m.contentLoader && i.loader !== m.contentLoader && (!game || i.game === game) && <span className="block text-[11px] text-amber-600 dark:text-amber-400">{t("connect.loaderMismatch")}</span>}
        </span>
      </button>
    </li>
  );
}
