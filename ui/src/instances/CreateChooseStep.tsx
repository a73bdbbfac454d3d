// The create-instance dialog's first step: what kind of instance to make.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Compass, Link2, Package, SlidersHorizontal } from "lucide-react";
import { ErrorLine, Spinner } from "../components/ui";
import { features } from "../lib/features";
import type { CreateInstance } from "./useCreateInstance";

export function CreateChooseStep({ create, onBrowseModpacks, onJoinShare }: { create: CreateInstance; onBrowseModpacks: () => void; onJoinShare: () => void }) {
  const { t } = useTranslation();
  const { modpackBusy, error } = create.state;
  return (
    <div className="space-y-2.5">
      <Option icon={<SlidersHorizontal aria-hidden className="size-5" />} title={t("create.custom")} body={t("create.customBody")} onClick={() => create.dispatch({ type: "step", step: "custom" })} />
      {features.modpacks && (
        <>
          <Option icon={<Compass aria-hidden className="size-5" />} title={t("create.browseModpacks")} body={t("create.browseModpacksBody")} onClick={onBrowseModpacks} />
          <Option
            icon={modpackBusy ? <Spinner className="size-5" /> : <Package aria-hidden className="size-5" />}
            title={t("create.modpack")}
            body={t("create.modpackBody")}
            onClick={() => void create.pickModpack()}
            disabled={modpackBusy}
          />
        </>
      )}
      {features.shareLinks && <Option icon={<Link2 aria-hidden className="size-5" />} title={t("create.join")} body={t("create.joinBody")} onClick={onJoinShare} disabled={modpackBusy} />}
      <ErrorLine text={error} className="mt-3" />
      <p className="pt-2 text-center text-xs text-muted-foreground">{t("create.blurb")}</p>
    </div>
  );
}

function Option({ icon, title, body, onClick, disabled }: { icon: ReactNode; title: string; body: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="group flex w-full items-center gap-4 rounded-xl border bg-card p-4 text-start transition-colors hover:border-primary/40 hover:bg-accent/50 disabled:opacity-50"
    >
      <span className="grid size-11 shrink-0 place-items-center rounded-xl bg-primary/15 text-primary transition-transform motion-safe:group-hover:scale-105">{icon}</span>
      <span className="min-w-0">
        <span className="block font-semibold">{title}</span>
        <span className="mt-0.5 block text-sm text-muted-foreground">{body}</span>
      </span>
    </button>
  );
}
