import { useTranslation } from "react-i18next";
import { ArrowLeft, ChevronLeft, Play, Users } from "lucide-react";
import { Button, Select, Spinner } from "../../components/ui";
import { pictures } from "../../lib/assets";
import type { AccountSummary, Instance } from "../../lib/bridge/types";
import { loaderName } from "../../lib/format";
import { InstanceIcon, type ModpackStatus } from "../../instances/InstanceIcon";
import { HostedServersCard } from "../../servers/HostedServersCard";
import type { RecentServer } from "../../servers/joinFlow";
import { PartnersStrip } from "../../servers/PartnersStrip";
import { PublicServersStrip, type PublicConnect } from "../../servers/PublicServersStrip";
import { RecentServersList } from "../../servers/RecentServersList";
import type { HostedConnect } from "../../servers/ServersView";
import { openServerCreation, useBeeReplay } from "../../servers/common";
import { OfflineNotice } from "./OfflineNotice";

export interface HomeViewProps {
  instances: Instance[];
  installed: Record<number, boolean>;
  busyInstance: number | null;
  disabled: boolean;
  accounts: AccountSummary[];
  selectedAccount: AccountSummary | null;
  selectedInstance: Instance | null;
  recent?: RecentServer[];
  recentBusyKey?: string | null;
  signedIn?: boolean;
  onSelectInstance: (instance: Instance) => void;
  onSelectAccount: (account: AccountSummary) => void;
  onPlay: (instance: Instance) => void;
  onCreate: () => void;
  onOpenInstances: () => void;
  onOpenServers: () => void;
  onManageAccounts: () => void;
  onBrowse?: () => void;
  onBrowseModpacks?: () => void;
  onSignIn?: () => void;
  onJoinRecent?: (entry: RecentServer) => void;
  onForgetRecent?: (key: string) => void;
  onConnect?: PublicConnect & HostedConnect;
  onOpenShare?: (text: string) => void;
  modpackStatus: Record<number, ModpackStatus | null>;
  /** The launcher's text when the version list could not be fetched from any source. */
  offline?: string | null;
  onRetryOffline?: () => void;
}

const accountId = (a: AccountSummary) => `${a.username}\n${a.server ?? "offline"}`;
const noop = () => {};

export function HomeView(props: HomeViewProps) {
  const { t } = useTranslation();
  const connect = (props.onConnect ?? noop) as PublicConnect & HostedConnect;
  return (
    <div className="flex min-h-full flex-col">
      <div className="mx-auto flex w-full max-w-5xl flex-1 flex-col gap-8 p-8">
        {/* The title bar shows the view's name; the page's outline starts with it too. */}
        <h1 className="sr-only">{t("nav.home")}</h1>
        {props.offline && <OfflineNotice detail={props.offline} onRetry={props.onRetryOffline} />}
        <div className="grid gap-4 md:grid-cols-3">
          <Shortcut title={t("nav.instances")} body={t("home.instancesShortcutBody")} picture={pictures.bookYellow} onClick={props.onOpenInstances} />
          <Shortcut title={t("servers.title")} body={t("home.serversShortcutBody")} picture={pictures.realmsLink} onClick={props.onOpenServers} />
          <BuyServerTile />
        </div>
        <PublicServersStrip onConnect={connect} />
        <PartnersStrip />
        <div className="grid gap-4 sm:grid-cols-2">
          <Shortcut title={t("home.browseMods")} body={t("home.browseModsBody")} onClick={props.onBrowse ?? noop} />
          <Shortcut title={t("home.modpacks")} body={t("home.modpacksBody")} onClick={props.onBrowseModpacks ?? noop} />
        </div>
        <RecentServersList
          recent={props.recent ?? []}
          busyKey={props.recentBusyKey ?? null}
          disabled={props.disabled}
          onJoin={props.onJoinRecent ?? noop}
          onForget={props.onForgetRecent ?? noop}
        />
        <HostedServersCard
          signedIn={props.signedIn ?? false}
          disabled={props.disabled}
          onSignIn={props.onSignIn ?? noop}
          onOpenServers={props.onOpenServers}
          onConnect={connect}
          onOpenShare={props.onOpenShare ?? noop}
        />
      </div>
      <BottomBar {...props} />
    </div>
  );
}

function BottomBar(props: HomeViewProps) {
  const { t } = useTranslation();
  const selected = props.selectedInstance;
  const account = props.selectedAccount;
  const busy = selected !== null && props.busyInstance === selected.id;
  const hint =
    props.instances.length === 0
      ? t("home.needInstance")
      : props.accounts.length === 0
        ? t("home.needAccount")
        : !selected
          ? t("home.pickInstance")
          : !account
            ? t("home.pickAccount")
            : null;
  return (
    <div className="sticky bottom-0 z-10 border-t bg-background/90 backdrop-blur" data-testid="home-bottom-bar">
      <div className="mx-auto flex w-full max-w-5xl flex-wrap items-center gap-3 px-8 py-3">
        {hint && <p className="w-full text-xs text-muted-foreground">{hint}</p>}
        {props.instances.length === 0 ? (
          <Button variant="outline" onClick={props.onCreate}>
            {t("instances.createInstance")}
          </Button>
        ) : (
          <div className="w-64">
            <Select
              label={t("home.instance")}
              value={selected ? String(selected.id) : ""}
              onValueChange={(v) => {
                const found = props.instances.find((i) => String(i.id) === v);
                if (found) props.onSelectInstance(found);
              }}
              options={props.instances.map((i) => ({
                value: String(i.id),
                label: (
                  <span className="flex items-center gap-2">
                    <InstanceIcon instance={i} modpackStatus={props.modpackStatus[i.id]} size={1.25} />
                    <bdi className="truncate">{i.name}</bdi>
                    <span className="text-xs text-muted-foreground">
                      · <bdi dir="ltr">{`${loaderName(i.loader)} ${i.game}`}</bdi>
                    </span>
                  </span>
                ),
              }))}
            />
          </div>
        )}
        {props.accounts.length === 0 ? (
          <Button variant="outline" onClick={props.onManageAccounts}>
            {t("home.addAccount")}
          </Button>
        ) : (
          <div className="w-52">
            <Select
              label={t("home.profile")}
              value={account ? accountId(account) : ""}
              onValueChange={(v) => {
                const found = props.accounts.find((a) => accountId(a) === v);
                if (found) props.onSelectAccount(found);
              }}
              options={props.accounts.map((a) => ({
                value: accountId(a),
                label: (
                  <span>
                    <bdi>{a.username}</bdi>
                    <span className="text-xs text-muted-foreground"> · {a.origin === "offline" ? t("accounts.kindOffline") : a.origin === "yggdrasil" ? t("accounts.origin_yggdrasil") : t("accounts.kindMicrosoft")}</span>
                  </span>
                ),
              }))}
            />
          </div>
        )}
        <Button variant="ghost" size="sm" onClick={props.onManageAccounts}>
          <Users aria-hidden className="size-3.5" />
          {t("home.manageAccounts")}
        </Button>
        <Button
          size="lg"
          variant="primary"
          disabled={props.disabled || busy || !selected || !account}
          onClick={() => selected && props.onPlay(selected)}
          className="ms-auto min-w-40 rounded-xl text-base font-semibold"
        >
          {busy ? <Spinner /> : <Play aria-hidden className="size-5 fill-current" />}
          {busy ? t("instances.working") : selected && props.installed[selected.id] === false ? t("instances.installAndPlay") : t("instances.play")}
        </Button>
      </div>
    </div>
  );
}

function Shortcut({ title, body, picture, onClick }: { title: string; body: string; picture?: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="group flex items-center gap-4 rounded-2xl border bg-card p-5 text-start transition-colors hover:border-primary/40 hover:bg-accent/60"
    >
      {picture && <img src={picture} alt="" className="size-12 [image-rendering:pixelated] transition-transform motion-safe:group-hover:-translate-y-0.5" />}
      <span className="min-w-0 flex-1">
        <span className="block text-base font-semibold">{title}</span>
        <span className="block text-sm text-muted-foreground">{body}</span>
      </span>
      <ChevronLeft aria-hidden className="size-5 shrink-0 text-muted-foreground ltr:rotate-180" />
    </button>
  );
}

function BuyServerTile() {
  const { t } = useTranslation();
  const { bee, onReplay } = useBeeReplay();
  return (
    <button
      type="button"
      onClick={openServerCreation}
      onPointerEnter={onReplay}
      onFocus={onReplay}
      className="group flex items-center gap-4 rounded-2xl border bg-gradient-to-br from-primary/15 to-card p-5 text-start transition-colors hover:border-primary/40"
    >
      <span className="size-14 shrink-0">{bee}</span>
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-1 text-base font-semibold">
          {t("home.buyServer")}
          <ArrowLeft aria-hidden className="size-4 ltr:rotate-180" />
        </span>
        <span className="block text-sm text-muted-foreground">{t("home.buyServerBody")}</span>
      </span>
    </button>
  );
}
