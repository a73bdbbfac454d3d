// The home view's compact card of hosted servers, with the quick-join bar on top.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { formatNumber } from "../lib/format";
import { ArrowLeft, Link2, LogIn, Play, Power } from "lucide-react";
import { Button, ErrorLine, Input, Spinner, Tip } from "../components/ui";
import { LOADER } from "../lib/bridge/loaders.gen";
import { LoaderBadge } from "../instances/LoaderBadge";
import { ServerIcon, StatusDot } from "./common";
import { connectHosted, toneOf, type HostedConnect } from "./ServersView";
import { displayNameOf, isRunning, isSuspended, isTransitioning, stateOf, useHostedServers, type ServerRow } from "./useHostedServers";

export function QuickJoinBar({ onOpenShare }: { onOpenShare: (text: string) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  return (
    <div className="flex flex-col gap-2 rounded-xl bg-muted/40 p-4">
      <div>
        {/* The first heading of its card, before the card's own title: a level below the page's h1. */}
        <h2 className="flex items-center gap-2 font-semibold">
          <Link2 aria-hidden className="size-4 text-primary" />
          {t("share.quickJoin")}
        </h2>
        <p className="text-sm text-muted-foreground">{t("share.quickJoinDescription")}</p>
      </div>
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (text.trim()) onOpenShare(text.trim());
        }}
      >
        <label htmlFor="quick-join-input" className="sr-only">
          {t("share.inputLabel")}
        </label>
        <Input id="quick-join-input" dir="ltr" autoComplete="off" placeholder={t("share.joinPlaceholder")} value={text} onChange={(e) => setText(e.target.value)} />
        <Button type="submit" variant="primary" disabled={text.trim() === ""}>
          {t("share.join")}
        </Button>
      </form>
      <button type="button" className="self-start text-xs text-primary hover:underline" onClick={() => onOpenShare("")}>
        {t("share.openDialog")}
      </button>
    </div>
  );
}

function cardStatus(row: ServerRow): "suspended" | "starting" | "stopping" | "running" | "offline" {
  if (isSuspended(row)) return "suspended";
  const state = stateOf(row);
  if (state === "starting") return "starting";
  if (state === "stopping") return "stopping";
  return state === "running" ? "running" : "offline";
}

export function HostedServersCard({
  signedIn,
  disabled,
  onSignIn,
  onOpenServers,
  onConnect,
  onOpenShare,
}: {
  signedIn: boolean;
  disabled: boolean;
  onSignIn: () => void;
  onOpenServers: () => void;
  onConnect: HostedConnect;
  onOpenShare: (text: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const hosted = useHostedServers(signedIn);
  const rows = hosted.rows;
  const listed = signedIn && rows !== null && rows.length > 0;
  return (
    <section className="flex flex-col gap-4 rounded-2xl border bg-card p-5" aria-labelledby="hosted-card-title">
      <QuickJoinBar onOpenShare={onOpenShare} />
      <div className="flex items-center gap-3">
        <h2 id="hosted-card-title" className="flex-1 text-lg font-semibold">
          {t("servers.title")}
          {listed && <span className="ms-2 text-sm font-normal text-muted-foreground">{formatNumber(rows.length, i18n.language)}</span>}
        </h2>
        {listed && (
          <Button variant="ghost" size="sm" onClick={onOpenServers}>
            {t("home.allServers")}
            <ArrowLeft aria-hidden className="size-3.5 ltr:rotate-180" />
          </Button>
        )}
      </div>
      {!signedIn ? (
        <div className="flex flex-wrap items-center justify-between gap-3">
          <p className="text-sm text-muted-foreground">{t("servers.signInFirst")}</p>
          <Button variant="primary" size="sm" onClick={onSignIn}>
            <LogIn aria-hidden className="size-3.5" />
            {t("servers.signIn")}
          </Button>
        </div>
      ) : rows === null ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t("servers.loading")}
        </p>
      ) : rows.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("servers.none")}</p>
      ) : (
        <>
          <ErrorLine lead={hosted.errorLead ?? undefined} text={hosted.error} onRetry={hosted.refresh} />
          <table className="w-full text-sm">
            <tbody className="divide-y divide-border/60">
              {rows.map((row) => (
                <CardRow key={row.id} row={row} disabled={disabled} powerBusy={hosted.busy === row.id} onPower={(s) => void hosted.power(row.id, s)} onConnect={() => connectHosted(row, onConnect)} />
              ))}
            </tbody>
          </table>
        </>
      )}
    </section>
  );
}

function CardRow({ row, disabled, powerBusy, onPower, onConnect }: { row: ServerRow; disabled: boolean; powerBusy: boolean; onPower: (s: "start" | "stop") => void; onConnect: () => void }) {
  const { t, i18n } = useTranslation();
  const d = row.detail;
  const running = isRunning(row);
  const joinable = row.joinable === true;
  const query = d?.query ?? null;
  const players = query?.players ?? null;
  const detailGame = typeof d?.game === "string" && d.game ? d.game : null;
  const gameName = row.game?.name ?? null;
  const hasAddress = typeof d?.address === "string" && d.address !== "";
  const powerLabel = running ? t("servers.stop") : t("servers.start");
  const connect = (
    <Button size="sm" variant="primary" disabled={disabled || !joinable || !running || !hasAddress} onClick={onConnect}>
      <Play aria-hidden className="size-3 fill-current" />
      {joinable ? t("servers.connect") : t("servers.cannotJoin")}
    </Button>
  );
  return (
    <tr data-testid="hosted-card-row">
      <td className="w-px px-2 py-2">
        <ServerIcon src={typeof row.image === "string" ? row.image : null} loader={typeof row.loader === "string" ? row.loader : null} size={2} />
      </td>
      <td className="max-w-40 truncate py-2 px-2 font-medium">
        <bdi>{displayNameOf(row)}</bdi>
      </td>
      <td className="py-2 px-2">
        <span className="flex items-center gap-1.5 text-xs">
          <StatusDot tone={toneOf(row)} />
          {t(`servers.${cardStatus(row)}`)}
        </span>
      </td>
      <td className="py-2 px-2 text-xs text-muted-foreground">
        {joinable && detailGame ? (
          <span className="flex items-center gap-1.5">
            <LoaderBadge loader={LOADER.vanilla} size={1} decorative />
            <bdi dir="ltr">{detailGame}</bdi>
          </span>
        ) : (
          <bdi dir="auto">{gameName}</bdi>
        )}
      </td>
      <td className="py-2 px-2 text-xs tabular-nums text-muted-foreground">{players && <bdi dir="ltr">{`${formatNumber(Number(players.online ?? 0), i18n.language)}/${formatNumber(Number(players.max ?? 0), i18n.language)}`}</bdi>}</td>
      <td className="py-2 ps-2 text-end">
        <span className="inline-flex items-center gap-1.5">
          {joinable ? connect : <Tip label={t("servers.notMinecraft")}>{<span tabIndex={0}>{connect}</span>}</Tip>}
          <Tip label={powerLabel}>
            <Button size="icon-sm" variant="outline" aria-label={powerLabel} disabled={powerBusy || !d || isTransitioning(row) || isSuspended(row)} onClick={() => onPower(running ? "stop" : "start")}>
              {powerBusy || isTransitioning(row) ? <Spinner /> : <Power aria-hidden className="size-3.5" />}
            </Button>
          </Tip>
        </span>
      </td>
    </tr>
  );
}

