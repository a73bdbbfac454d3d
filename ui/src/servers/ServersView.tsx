// The hosted servers view: the user's rented servers with live usage, address and power.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Check, Copy, Eye, EyeOff, LogIn, Play, Power, RefreshCw, ServerOff } from "lucide-react";
import { Button, ErrorLine, Spinner, Tip, cx } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { ServerPresentation } from "../lib/bridge/types";
import { formatBytes, formatNumber, formatPercent, loaderName } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";
import { ViewHeader } from "../shell/views/common";
import type { RecentServer } from "./joinFlow";
import { RecentServersList } from "./RecentServersList";
import { cachedStatusQuery } from "./statusCache";
import { openServerCreation, ServerIcon, StatusDot, useBeeReplay, useFlash, withoutFormatCodes } from "./common";
import { formatUptime, type ClientContent, type ClientPack, type ClientProfile } from "./target";
import { UsageRing } from "./UsageRing";
import { displayNameOf, isRunning, isSuspended, isTransitioning, joinAddressOf, stateOf, useHostedServers, type ServerRow } from "./useHostedServers";

export const PRESENTATION_REFRESH_MS = 60_000;
const MIB = 1048576;

/** What `openConnectTarget` needs of a hosted row. */
export type HostedConnect = (
  address: string,
  gameVersion: string | null,
  loader: string | null,
  name: string,
  clientPack: ClientPack | null,
  serverId: number | null,
  clientPackError: string | null,
  clientContent: ClientContent | null,
  publicServerId: number | null,
  clientProfile: ClientProfile | null,
  iconUrl: string | null,
) => void;

export function connectHosted(row: ServerRow, connect: HostedConnect): void {
  const d = row.detail;
  const address = joinAddressOf(row);
  if (!address) return;
  connect(
    address,
    d?.game ?? null,
    typeof row.loader === "string" ? row.loader : null,
    displayNameOf(row),
    d?.client_pack ?? null,
    row.id,
    d?.client_pack_error ?? null,
    d?.client_content ?? null,
    null,
    d?.client_profile ?? null,
    null,
  );
}

export interface ServersViewProps {
  recent: RecentServer[];
  recentBusyKey: string | null;
  disabled: boolean;
  signedIn: boolean;
  onJoinRecent: (entry: RecentServer) => void;
  onForgetRecent: (key: string) => void;
  onSignIn: () => void;
  onConnect: HostedConnect;
}

export function ServersView(props: ServersViewProps) {
  const { t } = useTranslation();
  const hosted = useHostedServers(props.signedIn);
  const rows = hosted.rows;
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
      <ViewHeader
        title={t("servers.title")}
        subtitle={props.signedIn ? (rows && rows.length > 0 ? t("servers.count", { count: rows.length }) : " ") : undefined}
        actions={
          props.signedIn && (
            <Button variant="outline" size="sm" onClick={hosted.refresh}>
              <RefreshCw aria-hidden className="size-3.5" />
              {t("servers.refresh")}
            </Button>
          )
        }
      />
      {props.recent.length > 0 && (
        <RecentServersList recent={props.recent} busyKey={props.recentBusyKey} disabled={props.disabled} onJoin={props.onJoinRecent} onForget={props.onForgetRecent} />
      )}
      {props.signedIn ? (
        <>
          <ServerPromo />
          <ErrorLine lead={hosted.errorLead ?? undefined} text={hosted.error} onRetry={hosted.refresh} />
          {rows === null ? (
            <p className="flex items-center gap-2 text-sm text-muted-foreground">
              <Spinner />
              {t("servers.loading")}
            </p>
          ) : rows.length === 0 ? (
            !hosted.error && <p className="rounded-2xl border border-dashed p-8 text-center text-sm text-muted-foreground">{t("servers.none")}</p>
          ) : (
            <ul className="flex flex-col gap-3">
              {rows.map((row) => (
                <HostedServerRow
                  key={row.id}
                  row={row}
                  powerBusy={hosted.busy === row.id}
                  disabled={props.disabled}
                  onPower={(signal) => void hosted.power(row.id, signal)}
                  onConnect={() => connectHosted(row, props.onConnect)}
                />
              ))}
            </ul>
          )}
        </>
      ) : (
        <div className="grid place-items-center gap-3 rounded-2xl border border-dashed p-12 text-center">
          <ServerOff aria-hidden className="size-10 text-muted-foreground" />
          <p className="text-sm text-muted-foreground">{t("servers.signInFirst")}</p>
          <Button variant="primary" onClick={props.onSignIn}>
            <LogIn aria-hidden className="size-4" />
            {t("servers.signIn")}
          </Button>
        </div>
      )}
    </div>
  );
}


const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function statusKeyOf(row: ServerRow): "suspended" | "starting" | "stopping" | "running" | "offline" | "loading" {
  if (isSuspended(row)) return "suspended";
  const state = stateOf(row);
  if (state === "starting") return "starting";
  if (state === "stopping") return "stopping";
  if (!row.detail) return "loading";
  return state === "running" ? "running" : "offline";
}

export const toneOf = (row: ServerRow) => (isSuspended(row) ? "red" : isTransitioning(row) ? "amber" : isRunning(row) ? "green" : "grey");

export function HostedServerRow({
  row,
  powerBusy,
  disabled,
  onPower,
  onConnect,
}: {
  row: ServerRow;
  powerBusy: boolean;
  disabled?: boolean;
  onPower: (signal: "start" | "stop") => void;
  onConnect: () => void;
}) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const d = row.detail;
  const res = d?.res ?? null;
  const plan = row.plan ?? null;
  const query = d?.query ?? null;
  const players = query?.players ?? null;
  const running = isRunning(row);
  const suspended = isSuspended(row);
  const transitioning = isTransitioning(row);
  const joinable = row.joinable === true;
  const join = joinAddressOf(row);
  const address = typeof d?.address === "string" && d.address ? d.address : null;
  const name = displayNameOf(row);

  const [revealed, setRevealed] = useState(false);
  const [copied, flashCopied, resetCopied] = useFlash(1500);
  const [copyFailed, setCopyFailed] = useState(false);
  const wantsPresentation = joinable && !suspended && running && !!join;

  useEffect(() => {
    setRevealed(false);
    resetCopied();
    setCopyFailed(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [row.id, join]);

  // The running server's own title and icon, asked again on a clock. An answer without either,
  // a failed ask, or a server no longer running leaves the last one of this address shown.
  const presentKey = JSON.stringify(["owned", row.id, join]);
  const lastPresented = useRef<{ key: string; value: ServerPresentation } | null>(null);
  const presented = useCommandQuery(
    () => {
      const last = lastPresented.current?.key === presentKey ? lastPresented.current.value : null;
      if (!wantsPresentation) return Promise.resolve(last);
      return cachedStatusQuery(presentKey, () => api.tolvaServerPresentation(row.id)).then(
        (p) => {
          if (!p || !(p.title || p.iconDataUrl)) return last;
          lastPresented.current = { key: presentKey, value: p };
          return p;
        },
        () => last,
      );
    },
    [wantsPresentation, presentKey],
    { refreshMs: wantsPresentation ? PRESENTATION_REFRESH_MS : 0, keepOnChange: true },
  );
  const presentation = presented.data ?? null;

  const trimmedName = typeof row.name === "string" ? row.name.trim() : "";
  const title = withoutFormatCodes(presentation?.title || (typeof query?.motd === "string" && query.motd) || name);
  const heading = trimmedName || title;
  const tooltip = title !== name ? `${name}\n${title}` : name;
  const image = typeof row.image === "string" ? row.image : null;
  const loader = typeof row.loader === "string" ? row.loader : null;
  const gameName = row.game?.name ?? null;
  const info = [
    typeof d?.game === "string" ? d.game : null,
    loader ? loaderName(loader) : null,
    !joinable ? gameName : null,
    typeof plan?.title === "string" ? plan.title : null,
    players ? `${formatNumber(Number(players.online ?? 0), language)}/${formatNumber(Number(players.max ?? 0), language)}` : null,
  ].filter(Boolean);
  const uptime = num(res?.uptime);
  const statusKey = statusKeyOf(row);

  const cpuUsed = running ? num(res?.cpu_absolute) : null;
  const cpuLimit = num(plan?.cpu) || null;
  const memUsed = running ? num(res?.memory_bytes) : null;
  const memLimit = num(res?.memory_limit_bytes) || (num(plan?.memory) ? (num(plan?.memory) as number) * MIB : null);
  const diskUsed = num(res?.disk_bytes);
  const diskLimit = num(plan?.disk) ? (num(plan?.disk) as number) * MIB : null;

  const copy = async () => {
    if (!address) return;
    try {
      await navigator.clipboard.writeText(address);
      setCopyFailed(false);
      flashCopied();
    } catch {
      setCopyFailed(true);
    }
  };

  const powerLabel = running ? t("servers.stop") : t("servers.start");
  return (
    <li className="flex flex-col gap-4 rounded-2xl border bg-card p-4 sm:flex-row sm:items-center" data-testid="hosted-server">
      <div className="flex min-w-0 flex-1 items-center gap-3">
        <ServerIcon src={presentation?.iconDataUrl || image} loader={loader} size={3} />
        <div className="min-w-0 flex-1">
          <Tip label={<span className="whitespace-pre-line">{tooltip}</span>}>
            <h3 className="truncate font-semibold" tabIndex={0}>
              <bdi>{heading}</bdi>
            </h3>
          </Tip>
          <p className="flex items-center gap-1.5 text-xs">
            <StatusDot tone={toneOf(row)} />
            <span>{t(`servers.${statusKey}`)}</span>
          </p>
          {info.length > 0 &&
            (running && uptime !== null ? (
              <Tip label={t("servers.uptime", { time: formatUptime(uptime) })}>
                <p tabIndex={0} className="truncate text-xs text-muted-foreground">
                  <bdi dir="ltr">{info.join(" · ")}</bdi>
                </p>
              </Tip>
            ) : (
              <p className="truncate text-xs text-muted-foreground">
                <bdi dir="ltr">{info.join(" · ")}</bdi>
              </p>
            ))}
          <div className="mt-1 flex items-center gap-1">
            {!d ? (
              <span className="text-xs text-muted-foreground">…</span>
            ) : !address ? (
              <span className="text-xs text-muted-foreground">{t("servers.noAddress")}</span>
            ) : (
              <>
                <button
                  type="button"
                  onClick={() => setRevealed((r) => !r)}
                  aria-label={revealed ? t("servers.hideAddress") : t("servers.showAddress")}
                  className={cx("rounded bg-muted px-1.5 py-0.5 font-mono text-xs transition-[filter]", !revealed && "blur-sm select-none")}
                  dir="ltr"
                >
                  {address}
                </button>
                <Button size="icon-sm" variant="ghost" aria-label={revealed ? t("servers.hideAddress") : t("servers.showAddress")} onClick={() => setRevealed((r) => !r)}>
                  {revealed ? <EyeOff aria-hidden className="size-3.5" /> : <Eye aria-hidden className="size-3.5" />}
                </Button>
                <Tip label={t("servers.copyAddress")}>
                  <Button size="icon-sm" variant="ghost" aria-label={t("servers.copyAddress")} onClick={() => void copy()}>
                    {copied ? <Check aria-hidden className="size-3.5 text-emerald-500" /> : <Copy aria-hidden className="size-3.5" />}
                  </Button>
                </Tip>
              </>
            )}
          </div>
          {copyFailed && (
            <p role="alert" className="text-xs text-destructive">
              {t("share.copyFailed")}
            </p>
          )}
        </div>
      </div>
      <div className="flex items-center gap-4">
        <UsageRing label={t("servers.cpu")} used={cpuUsed} limit={cpuLimit} valueText={cpuUsed !== null ? formatPercent(cpuUsed, language) : null} limitText={cpuLimit !== null ? formatPercent(cpuLimit, language) : null} />
        <UsageRing label={t("servers.ram")} used={memUsed} limit={memLimit} valueText={memUsed !== null ? formatBytes(memUsed, language) : null} limitText={memLimit !== null ? formatBytes(memLimit, language) : null} />
        <UsageRing label={t("servers.disk")} used={diskUsed} limit={diskLimit} valueText={diskUsed !== null ? formatBytes(diskUsed, language) : null} limitText={diskLimit !== null ? formatBytes(diskLimit, language) : null} />
      </div>
      <div className="flex items-center gap-2">
        {joinable && (
          <Button variant="primary" size="sm" disabled={disabled || !running || suspended || !join} onClick={onConnect}>
            <Play aria-hidden className="size-3.5 fill-current" />
            {t("servers.connect")}
          </Button>
        )}
        <Tip label={powerLabel}>
          <Button size="icon-sm" variant="outline" aria-label={powerLabel} disabled={powerBusy || !d || transitioning || suspended} onClick={() => onPower(running ? "stop" : "start")}>
            {powerBusy || transitioning ? <Spinner /> : <Power aria-hidden className="size-4" />}
          </Button>
        </Tip>
      </div>
    </li>
  );
}

export function ServerPromo() {
  const { t } = useTranslation();
  const { bee, onReplay } = useBeeReplay();
  return (
    <section onPointerEnter={onReplay} className="flex flex-wrap items-center gap-5 rounded-2xl border bg-gradient-to-br from-primary/15 via-card to-card p-5">
      <div className="size-24 shrink-0">{bee}</div>
      <div className="min-w-0 flex-1">
        <h2 className="text-lg font-semibold">{t("promo.title")}</h2>
        <p className="text-sm text-muted-foreground">{t("promo.body")}</p>
      </div>
      <Button variant="primary" onClick={openServerCreation}>
        {t("promo.cta")}
        <ArrowLeft aria-hidden className="size-4 ltr:rotate-180" />
      </Button>
    </section>
  );
}
