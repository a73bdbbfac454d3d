// The maker's partners (streamers and video makers) on the home view.
import { useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronLeft, ChevronRight, UserRound } from "lucide-react";
import { Button, Tip, cx } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { Partner } from "../lib/bridge/types";
import { pictures } from "../lib/assets";
import { track } from "../lib/telemetry/track";
import { useCommandQuery } from "../lib/useCommandQuery";
import { SectionHeader } from "./common";
import { scrollRow } from "./PublicServersStrip";
import { imageSource } from "../lib/imageSource";

export type { Partner };
export const PARTNER_STEP = 280;

const liveOf = (p: Partner) => p.live ?? null;
export const isLive = (p: Partner) => liveOf(p)?.status === "live";

/** Live partners first, the others in the order received. */
export function orderPartners(list: Partner[]): Partner[] {
  return [...list.filter(isLive), ...list.filter((p) => !isLive(p))];
}

export function PartnersStrip() {
  const { t } = useTranslation();
  const reply = useCommandQuery(() => api.launcherPartners(), []);
  const partners = useMemo(() => (Array.isArray(reply.data) ? orderPartners(reply.data) : []), [reply.data]);
  const row = useRef<HTMLDivElement>(null);
  if (partners.length === 0) return null;
  const anyLive = partners.some(isLive);
  return (
    <section className="flex flex-col gap-3">
      <SectionHeader
        picture={pictures.streamersCarrot}
        title={
          <>
            {t("home.partners")}
            {anyLive && <LivePill />}
          </>
        }
        body={t("home.partnersBody")}
      >
        {partners.length > 1 && (
          <div className="flex gap-1">
            <Button size="icon-sm" variant="outline" aria-label={t("home.previousPartners")} onClick={() => scrollRow(row.current, -PARTNER_STEP)}>
              <ChevronRight aria-hidden className="size-4 ltr:rotate-180" />
            </Button>
            <Button size="icon-sm" variant="outline" aria-label={t("home.nextPartners")} onClick={() => scrollRow(row.current, PARTNER_STEP)}>
              <ChevronLeft aria-hidden className="size-4 ltr:rotate-180" />
            </Button>
          </div>
        )}
      </SectionHeader>
      <div ref={row} className="flex gap-5 overflow-x-auto pb-2 [scrollbar-width:thin]">
        {partners.map((p) => (
          <PartnerBubble key={p.id} partner={p} />
        ))}
      </div>
    </section>
  );
}

function LivePill() {
  const { t } = useTranslation();
  return (
    <span className="inline-flex items-center gap-1 rounded-full bg-red-500/15 px-2 py-0.5 text-xs font-medium text-red-600 dark:text-red-400">
      <span aria-hidden className="size-1.5 animate-pulse rounded-full bg-red-500" />
      {t("home.liveNow")}
    </span>
  );
}

const PARTNER_KINDS = ["streamer", "youtuber", "both"] as const;

function PartnerBubble({ partner }: { partner: Partner }) {
  const { t } = useTranslation();
  const live = isLive(partner);
  const info = liveOf(partner);
  const kind = PARTNER_KINDS.find((k) => k === partner.kind) ?? "streamer";
  const subtitle = live ? t("home.liveNow") : t(`home.partnerKind.${kind}`);
  const label = `${partner.name} — ${subtitle}`;
  const accent = typeof partner.accentColor === "string" && partner.accentColor ? partner.accentColor : null;
  const avatar = typeof partner.avatarUrl === "string" && partner.avatarUrl ? partner.avatarUrl : null;
  const [failed, setFailed] = useState(false);
  const open = () => {
    track(live ? "streamer_live_opened" : "streamer_opened", {
      partner_slug: typeof partner.slug === "string" ? partner.slug : "",
      kind,
      destination: live ? "live" : "profile",
      platform: live ? (typeof info?.platform === "string" && info.platform ? info.platform : "unknown") : "profile",
    });
    const url = live ? info?.url : partner.primaryUrl;
    if (typeof url === "string" && url) void api.openUrl(url).catch(() => {});
  };
  return (
    <Tip label={label}>
      <button type="button" aria-label={label} onClick={open} className="flex w-20 shrink-0 flex-col items-center gap-1.5 text-center">
        <span
          className={cx("relative grid size-16 place-items-center rounded-full p-0.5 ring-2", live ? "ring-red-500" : accent ? "" : "ring-border")}
          style={!live && accent ? ({ "--tw-ring-color": accent } as React.CSSProperties) : undefined}
        >
          {imageSource(avatar) && !failed ? (
            <img src={imageSource(avatar)} alt="" onError={() => setFailed(true)} className="size-full rounded-full object-cover" />
          ) : (
            <span className="grid size-full place-items-center rounded-full bg-muted">
              <UserRound aria-hidden className="size-7 text-muted-foreground" />
            </span>
          )}
          {live && <span aria-hidden className="absolute bottom-0 end-0 size-3.5 rounded-full border-2 border-card bg-red-500" />}
        </span>
        <span className="w-full truncate text-xs font-medium">
          <bdi>{partner.name}</bdi>
        </span>
        {/* The space keeps the name and the subtitle two words in the visible text, as they are in
            the accessible name; it takes no room between the column's lines. */}{" "}
        <span className="w-full truncate text-[11px] text-muted-foreground">{subtitle}</span>
      </button>
    </Tip>
  );
}
