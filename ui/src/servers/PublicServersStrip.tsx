// The maker's public servers on the home view: a scrolling row of cards and a details dialog.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, ChevronLeft, ChevronRight, Copy, Play, Users, WifiOff } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button, cx, ErrorLine } from "../components/ui";
import { api } from "../lib/bridge/api";
import { isCancelled, isOffline } from "../lib/errors/classify";
import type { Translate, TextKey } from "../i18n";
import type { Json, PublicServer } from "../lib/bridge/types";
import { formatNumber, loaderName } from "../lib/format";
import { pictures } from "../lib/assets";
import { track } from "../lib/telemetry/track";
import { useCommandQuery } from "../lib/useCommandQuery";
import { LoaderBadge } from "../instances/LoaderBadge";
import { prefersReducedMotion, SectionHeader, ServerIcon, useFlash, withoutFormatCodes } from "./common";
import type { ClientContent, ClientProfile } from "./target";
import { imageSource } from "../lib/imageSource";

export type { PublicServer };

const AVAILABILITY: Record<string, TextKey> = {
  available: "home.status.available",
  coming_soon: "home.status.comingSoon",
  maintenance: "home.status.maintenance",
  temporarily_disabled: "home.status.temporarilyDisabled",
};
const BADGES = ["featured", "new", "event", "recommended"] as const;
export const SCROLL_STEP = 300;

export const availabilityOf = (s: PublicServer): string => (typeof s.availabilityStatus === "string" && s.availabilityStatus ? s.availabilityStatus : "available");
export const badgesOf = (s: PublicServer): Array<(typeof BADGES)[number]> => {
  const present = Array.isArray(s.badges) ? (s.badges as Json[]) : [];
  return BADGES.filter((b) => present.includes(b)).slice(0, 2);
};
const statusOf = (s: PublicServer) => s.status ?? null;
export const isOnline = (s: PublicServer) => statusOf(s)?.online === true;
export const connectable = (s: PublicServer) => s.canConnect === true && isOnline(s);
const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export type PublicConnect = (
  address: string,
  gameVersion: string | null,
  loader: string | null,
  name: string,
  clientPack: null,
  serverId: null,
  clientPackError: null,
  clientContent: ClientContent | null,
  publicServerId: number,
  clientProfile: ClientProfile | null,
  iconUrl: string | null,
) => void;

const props = (s: PublicServer) => ({
  server_slug: str(s.slug) ?? "",
  game: str(s.gameVersion) ?? "",
  loader: str(s.loader) ?? "",
  online: isOnline(s),
  availability_status: availabilityOf(s),
});

/** Scrolls a row by a step towards its end (negated in rows written from the right). */
export function scrollRow(row: HTMLElement | null, step: number, smooth = true): void {
  if (!row) return;
  const rtl = getComputedStyle(row).direction === "rtl";
  row.scrollBy({ left: rtl ? -step : step, behavior: smooth ? "smooth" : "auto" });
}

export function PublicServersStrip({ onConnect }: { onConnect: PublicConnect }) {
  const { t } = useTranslation();
  const [opened, setOpened] = useState<PublicServer | null>(null);
  const row = useRef<HTMLDivElement>(null);

  const reply = useCommandQuery(() => api.launcherPublicServers(), []);
  const servers = Array.isArray(reply.data) ? reply.data : [];

  // A list that could not be read is said, not hidden: offline, the servers come back with the
  // network; any other failure (a network's sign-in page, the service's own refusal) is its own
  // sentence.
  if (servers.length === 0 && reply.error !== null && !isCancelled(reply.error)) {
    return (
      <section className="flex flex-col gap-3" data-testid="public-servers-unavailable">
        <SectionHeader picture={pictures.minigamesApple} title={t("home.publicServers")} body={t("home.publicServersBody")} />
        {isOffline(reply.error) ? (
          <p role="status" className="flex items-center gap-2 rounded-xl border border-dashed px-4 py-3 text-sm text-muted-foreground">
            <WifiOff aria-hidden className="size-4 shrink-0" />
            {t("home.publicServersOffline")}
          </p>
        ) : (
          <ErrorLine text={reply.error} lead={t("home.publicServersFailed")} />
        )}
      </section>
    );
  }
  if (servers.length === 0) return null;

  const join = (s: PublicServer) => {
    if (!connectable(s)) return;
    track("public_server_join_clicked", props(s));
    onConnect(
      s.address,
      str(s.gameVersion),
      str(s.loader),
      s.name,
      null,
      null,
      null,
      (s.clientContent as ClientContent | null) ?? null,
      s.id,
      (s.clientProfile as ClientProfile | null) ?? null,
      str(s.iconUrl),
    );
  };

  return (
    <section className="flex flex-col gap-3">
      <SectionHeader picture={pictures.minigamesApple} title={t("home.publicServers")} body={t("home.publicServersBody")}>
        {servers.length > 1 && (
          <div className="flex gap-1">
            <Button size="icon-sm" variant="outline" aria-label={t("home.previousServers")} onClick={() => scrollRow(row.current, -SCROLL_STEP, !prefersReducedMotion())}>
              <ChevronRight aria-hidden className="size-4 ltr:rotate-180" />
            </Button>
            <Button size="icon-sm" variant="outline" aria-label={t("home.nextServers")} onClick={() => scrollRow(row.current, SCROLL_STEP, !prefersReducedMotion())}>
              <ChevronLeft aria-hidden className="size-4 ltr:rotate-180" />
            </Button>
          </div>
        )}
      </SectionHeader>
      <div ref={row} className="flex snap-x gap-4 overflow-x-auto pb-2 [scrollbar-width:thin]" data-testid="public-servers-row">
        {servers.map((s) => (
          <PublicServerCard
            key={s.id}
            server={s}
            onOpen={() => {
              track("public_server_opened", props(s));
              setOpened(s);
            }}
            onJoin={() => join(s)}
          />
        ))}
      </div>
      <PublicServerDetails
        server={opened}
        onClose={() => setOpened(null)}
        onJoin={(s) => {
          setOpened(null);
          join(s);
        }}
      />
    </section>
  );
}

function mainLabel(s: PublicServer, t: Translate): string {
  if (connectable(s)) return t("home.connect");
  const a = availabilityOf(s);
  if (a !== "available") return AVAILABILITY[a] ? t(AVAILABILITY[a]) : a;
  return t("home.serverOffline");
}

function AvailabilityBadge({ server }: { server: PublicServer }) {
  const { t } = useTranslation();
  const a = availabilityOf(server);
  // On the banner's picture: a dark chip in either theme, so its text reads whatever the picture.
  const tone = a === "available" ? "text-emerald-300" : a === "maintenance" ? "text-amber-300" : "text-chip-foreground";
  return <span className={cx("rounded-full bg-chip px-2 py-0.5 text-[11px] font-medium", tone)}>{AVAILABILITY[a] ? t(AVAILABILITY[a]) : a}</span>;
}

function Badges({ server }: { server: PublicServer }) {
  const { t } = useTranslation();
  return (
    <>
      {badgesOf(server).map((b) => (
        <span key={b} className="rounded-full bg-chip px-2 py-0.5 text-[11px] font-medium text-chip-accent">
          {t(`home.badges.${b}`)}
        </span>
      ))}
    </>
  );
}

function OnlinePill({ server }: { server: PublicServer }) {
  const { t } = useTranslation();
  const online = isOnline(server);
  return (
    <span className={cx("inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px]", online ? "bg-emerald-500/15 text-emerald-600 dark:text-emerald-400" : "bg-muted text-muted-foreground")}>
      <span aria-hidden className={cx("size-1.5 rounded-full", online ? "bg-emerald-500" : "bg-muted-foreground/60")} />
      {online ? t("home.serverOnline") : t("home.serverOffline")}
    </span>
  );
}

function cardLine(s: PublicServer, t: Translate): string {
  if (availabilityOf(s) !== "available") return withoutFormatCodes(str(s.statusMessage)) ?? t("home.statusMessageFallback");
  return withoutFormatCodes(str(s.shortDescription) ?? str(statusOf(s)?.motd)) ?? "";
}

function PublicServerCard({ server, onOpen, onJoin }: { server: PublicServer; onOpen: () => void; onJoin: () => void }) {
  const { t, i18n } = useTranslation();
  const [copied, flash] = useFlash(1800);
  const players = statusOf(server)?.players ?? null;
  const loader = str(server.loader);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(server.address);
      flash();
      track("public_server_address_copied", { server_slug: str(server.slug) ?? "" });
    } catch {
      // Nothing to show: the address is on the card.
    }
  };
  return (
    <article className="flex w-72 shrink-0 snap-start flex-col overflow-hidden rounded-2xl border bg-card" data-testid="public-server">
      {/* Named by its content, so that what it is called is what it shows (a name of its own that
          left out the badges or the line would not match the visible text). */}
      <button type="button" onClick={onOpen} className="flex flex-1 flex-col text-start hover:bg-accent/40">
        <div className="relative h-28 w-full bg-gradient-to-br from-primary/25 to-muted">
          {imageSource(server.bannerUrl) && <img src={imageSource(server.bannerUrl)} alt="" className="size-full object-cover" onError={(e) => (e.currentTarget.style.display = "none")} />}
          <div className="absolute start-2 top-2 flex flex-wrap gap-1">
            <AvailabilityBadge server={server} />
            <Badges server={server} />
          </div>
        </div>
        <div className="flex flex-col gap-1.5 p-3">
          <div className="flex items-center gap-2">
            <ServerIcon src={str(server.iconUrl)} loader={loader} size={2} />
            <span className="min-w-0 flex-1 truncate font-semibold">
              <bdi>{server.name}</bdi>
            </span>
            {loader && <LoaderBadge loader={loader} size={1.1} />}
            {str(server.gameVersion) && (
              <span dir="ltr" className="font-mono text-[11px] text-muted-foreground">
                {server.gameVersion as string}
              </span>
            )}
          </div>
          <div className="flex items-center gap-2 text-xs text-muted-foreground">
            <OnlinePill server={server} />
            {isOnline(server) && players && (
              <span className="inline-flex items-center gap-1">
                <Users aria-hidden className="size-3" />
                <bdi dir="ltr">{`${formatNumber(Number(players.online ?? 0), i18n.language)}/${formatNumber(Number(players.max ?? 0), i18n.language)}`}</bdi>
              </span>
            )}
          </div>
          <p className="line-clamp-2 text-xs text-muted-foreground" dir="auto">
            {cardLine(server, t)}
          </p>
        </div>
      </button>
      <div className="flex gap-2 border-t p-3">
        <Button size="sm" variant="primary" className="flex-1" disabled={!connectable(server)} onClick={onJoin}>
          <Play aria-hidden className="size-3 fill-current" />
          {mainLabel(server, t)}
        </Button>
        {server.showAddressCopy === true && (
          <Button size="sm" variant="outline" onClick={() => void copy()}>
            {copied ? <Check aria-hidden className="size-3.5" /> : <Copy aria-hidden className="size-3.5" />}
            {copied ? t("home.copied") : t("home.copyAddress")}
          </Button>
        )}
      </div>
    </article>
  );
}

function PublicServerDetails({ server, onClose, onJoin }: { server: PublicServer | null; onClose: () => void; onJoin: (s: PublicServer) => void }) {
  const { t, i18n } = useTranslation();
  const [copied, flash, reset] = useFlash(1800);
  const [shown, setShown] = useState<PublicServer | null>(server);
  useEffect(() => {
    if (server) setShown(server);
    reset();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [server?.id]);
  const s = server ?? shown;
  if (!s) return null;
  const players = statusOf(s)?.players ?? null;
  const loader = str(s.loader);
  const available = availabilityOf(s) === "available";
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(s.address);
      flash();
      track("public_server_address_copied", { server_slug: str(s.slug) ?? "", source: "details" });
    } catch {
      // Ignored.
    }
  };
  return (
    <DialogFrame
      open={server !== null}
      onOpenChange={(o) => !o && onClose()}
      width="wide"
      title={
        <span className="flex items-center gap-2">
          <ServerIcon src={str(s.iconUrl)} loader={loader} size={2} />
          <bdi>{s.name}</bdi>
          <AvailabilityBadge server={s} />
        </span>
      }
      description={withoutFormatCodes(str(s.shortDescription) ?? str(statusOf(s)?.motd)) ?? s.name}
    >
      <div className="flex max-h-[60vh] flex-col gap-4 overflow-y-auto">
        {imageSource(s.bannerUrl) && <img src={imageSource(s.bannerUrl)} alt="" className="h-40 w-full rounded-xl object-cover" onError={(e) => (e.currentTarget.style.display = "none")} />}
        <div className="flex flex-wrap items-center gap-2 text-xs">
          <Badges server={s} />
          {loader && (
            <span className="inline-flex items-center gap-1">
              <LoaderBadge loader={loader} size={1.1} decorative />
              {loaderName(loader)}
            </span>
          )}
          {str(s.gameVersion) && (
            <span dir="ltr" className="font-mono">
              {s.gameVersion as string}
            </span>
          )}
          <OnlinePill server={s} />
          {isOnline(s) && players && (
            <span aria-label={t("home.players")} className="inline-flex items-center gap-1">
              <Users aria-hidden className="size-3" />
              <bdi dir="ltr">{`${formatNumber(Number(players.online ?? 0), i18n.language)} / ${formatNumber(Number(players.max ?? 0), i18n.language)}`}</bdi>
            </span>
          )}
        </div>
        {str(s.description) && (
          <p className="whitespace-pre-line text-sm" dir="auto">
            {withoutFormatCodes(s.description as string)}
          </p>
        )}
        {!available && (
          <p className="rounded-lg bg-amber-500/10 px-3 py-2 text-sm text-amber-700 dark:text-amber-300" dir="auto">
            {str(s.statusMessage) ?? t("home.statusMessageFallback")}
          </p>
        )}
        {s.showAddressCopy === true ? (
          <div className="flex items-center gap-2">
            <code dir="ltr" className="flex-1 rounded-lg bg-muted px-3 py-2 font-mono text-sm">
              {s.address}
            </code>
            <Button size="sm" variant="outline" onClick={() => void copy()}>
              {copied ? <Check aria-hidden className="size-3.5" /> : <Copy aria-hidden className="size-3.5" />}
              {copied ? t("home.copied") : t("home.copyAddress")}
            </Button>
          </div>
        ) : (
          <p className="text-sm text-muted-foreground">{t("home.addressHidden")}</p>
        )}
      </div>
      <div className="mt-5 flex justify-end">
        <Button variant="primary" disabled={!connectable(s)} onClick={() => onJoin(s)}>
          <Play aria-hidden className="size-3.5 fill-current" />
          {mainLabel(s, t)}
        </Button>
      </div>
    </DialogFrame>
  );
}
