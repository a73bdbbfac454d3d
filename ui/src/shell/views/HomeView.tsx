import { useTranslation } from "react-i18next";
import { ChevronLeft, Play, UserRound, Users } from "lucide-react";
import { Button, cx, Spinner } from "../../components/ui";
import { pictures } from "../../lib/assets";
import type { AccountSummary, Instance } from "../../lib/bridge/types";
import { InstanceIcon, type ModpackStatus } from "../../instances/InstanceIcon";
import { VersionChip } from "./common";

export interface HomeViewProps {
  instances: Instance[];
  installed: Record<number, boolean>;
  busyInstance: number | null;
  disabled: boolean;
  accounts: AccountSummary[];
  selectedAccount: AccountSummary | null;
  selectedInstance: Instance | null;
  onSelectInstance: (instance: Instance) => void;
  onSelectAccount: (account: AccountSummary) => void;
  onPlay: (instance: Instance) => void;
  onCreate: () => void;
  onOpenInstances: () => void;
  onOpenServers: () => void;
  onManageAccounts: () => void;
  modpackStatus: Record<number, ModpackStatus | null>;
}

export function HomeView(props: HomeViewProps) {
  const { t } = useTranslation();
  const selected = props.selectedInstance;
  const busy = selected !== null && props.busyInstance === selected.id;
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
      <section className="relative overflow-hidden rounded-2xl border bg-gradient-to-br from-primary/20 via-card to-card p-8">
        <div aria-hidden className="pointer-events-none absolute -end-20 -top-24 size-80 rounded-full bg-primary/20 blur-3xl" />
        <p className="text-sm font-medium text-primary">{t("home.instance")}</p>
        {selected ? (
          <div className="mt-3 flex flex-wrap items-center gap-5">
            <InstanceIcon instance={selected} modpackStatus={props.modpackStatus[selected.id]} size={4} />
            <div className="min-w-0 flex-1">
              <h1 className="truncate text-3xl font-semibold tracking-tight">
                <bdi>{selected.name}</bdi>
              </h1>
              <div className="mt-2">
                <VersionChip instance={selected} />
              </div>
            </div>
            <Button
              size="lg"
              variant="primary"
              disabled={props.disabled}
              onClick={() => props.onPlay(selected)}
              className="min-w-40 rounded-xl text-base font-semibold"
            >
              {busy ? <Spinner /> : <Play aria-hidden className="size-5 fill-current" />}
              {props.installed[selected.id] === false ? t("instances.installAndPlay") : t("instances.play")}
            </Button>
          </div>
        ) : (
          <div className="mt-3 flex flex-wrap items-center justify-between gap-4">
            <p className="text-lg text-muted-foreground">{t("home.needInstance")}</p>
            <Button variant="primary" onClick={props.onCreate}>
              {t("instances.createInstance")}
            </Button>
          </div>
        )}
        <div className="mt-6 flex flex-wrap items-center gap-3 border-t border-border/60 pt-4">
          <label className="flex items-center gap-2 text-xs text-muted-foreground">
            <UserRound aria-hidden className="size-4" />
            {t("home.profile")}
            <select
              value={props.selectedAccount ? `${props.selectedAccount.username}\n${props.selectedAccount.server ?? ""}` : ""}
              onChange={(e) => {
                const found = props.accounts.find((a) => `${a.username}\n${a.server ?? ""}` === e.target.value);
                if (found) props.onSelectAccount(found);
              }}
              className="h-8 rounded-md border bg-background px-2 text-sm text-foreground"
            >
              {props.accounts.length === 0 && <option value="">—</option>}
              {props.accounts.map((a) => (
                <option key={`${a.username}\n${a.server ?? ""}`} value={`${a.username}\n${a.server ?? ""}`}>
                  {a.username}
                </option>
              ))}
            </select>
          </label>
          <Button variant="ghost" size="sm" onClick={props.onManageAccounts}>
            <Users aria-hidden className="size-3.5" />
            {t("home.manageAccounts")}
          </Button>
          {props.instances.length > 1 && (
            <label className="flex items-center gap-2 text-xs text-muted-foreground">
              {t("home.pickInstance")}
              <select
                value={selected?.id ?? ""}
                onChange={(e) => {
                  const found = props.instances.find((i) => i.id === Number(e.target.value));
                  if (found) props.onSelectInstance(found);
                }}
                className="h-8 rounded-md border bg-background px-2 text-sm text-foreground"
              >
                {props.instances.map((i) => (
                  <option key={i.id} value={i.id}>
                    {i.name}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
      </section>
      <div className="grid gap-4 sm:grid-cols-2">
        <Shortcut title={t("nav.instances")} picture={pictures.bookYellow} onClick={props.onOpenInstances} />
        <Shortcut title={t("servers.title")} picture={pictures.realmsLink} onClick={props.onOpenServers} />
      </div>
      <div className="grid gap-4 sm:grid-cols-2">
        <ComingSoon picture={pictures.streamersCarrot} />
        <ComingSoon picture={pictures.minigamesApple} />
      </div>
    </div>
  );
}

function Shortcut({ title, picture, onClick }: { title: string; picture: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="group flex items-center gap-4 rounded-2xl border bg-card p-5 text-start transition-colors hover:border-primary/40 hover:bg-accent/60"
    >
      <img src={picture} alt="" className="size-14 [image-rendering:pixelated] transition-transform motion-safe:group-hover:-translate-y-0.5" />
      <span className="flex-1 text-lg font-semibold">{title}</span>
      <ChevronLeft aria-hidden className="size-5 text-muted-foreground ltr:rotate-180" />
    </button>
  );
}

function ComingSoon({ picture }: { picture: string }) {
  const { t } = useTranslation();
  return (
    <div className={cx("flex items-center gap-3 rounded-2xl border border-dashed p-4 text-sm text-muted-foreground")}>
      <img src={picture} alt="" className="size-8 [image-rendering:pixelated]" />
      {t("nav.soon")}
    </div>
  );
}
