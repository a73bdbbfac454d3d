// The maker's news pages that this installation has not dismissed yet, one sequence of pages.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Volume2, VolumeX } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button, cx } from "../components/ui";
import { useDirection } from "../i18n";
import { api } from "../lib/bridge/api";
import type { AnnouncementPage, Announcement as AnnouncementRecord } from "../lib/bridge/types";
import { Markdown, openWebLink } from "../components/Markdown";
import { useCommandQuery } from "../lib/useCommandQuery";
import { usePromptShowing } from "./UpdatePrompt";
import "./servers.css";
import { imageSource } from "../lib/imageSource";

export const LOAD_DELAY_MS = 1200;
export const IMAGE_WAIT_MS = 3000;

export type Announcement = AnnouncementRecord;
export type { AnnouncementPage };

const NONE: Announcement[] = [];

export const keyOf = (a: Announcement) => `${a.id}:${a.revision}`;

export function pendingAnnouncements(list: Announcement[], seen: string[]): Announcement[] {
  const keys = new Set(seen);
  return list.filter((a) => a.pages.length > 0 && !keys.has(keyOf(a)));
}

function waitForImage(url: string, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(resolve, ms);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    img.onload = done;
    img.onerror = done;
    img.src = url;
  });
}

export function AnnouncementDialog({ promptShowing: forced }: { promptShowing?: boolean }) {
  const { t } = useTranslation();
  const dir = useDirection();
  const storeShowing = usePromptShowing();
  const promptShowing = forced ?? storeShowing;
  // Closed by the player; what is shown is the one answer, asked once.
  const [closed, setClosed] = useState(false);
  const [index, setIndex] = useState(0);
  const [forward, setForward] = useState(true);

  // Asked a moment after the window opens; a first picture gets a short while to arrive first.
  const pendingQuery = useCommandQuery(
    () =>
      Promise.all([api.launcherAnnouncements(), api.launcherAnnouncementSeen()]).then(async ([list, seen]) => {
        const pending = pendingAnnouncements(list, seen);
        const media = pending[0]?.pages[0]?.media;
        if (media && media.type === "image" && media.url) await waitForImage(media.url, IMAGE_WAIT_MS);
        return pending;
      }),
    [],
    { delayMs: LOAD_DELAY_MS },
  );
  const shown = pendingQuery.data ?? NONE;
  const open = !closed && shown.length > 0;

  const pages = shown.flatMap((a) => a.pages);
  const visible = open && !promptShowing && pages.length > 0;
  const go = (next: number) => {
    if (next < 0 || next >= pages.length) return;
    setForward(next > index);
    setIndex(next);
  };

  const dismiss = () => {
    const keys = shown.filter((a) => a.id > 0).map(keyOf);
    if (keys.length > 0) void api.launcherAnnouncementsMarkSeen(keys).catch(() => {});
    setClosed(true);
  };

  const goRef = useRef(go);
  goRef.current = go;
  useEffect(() => {
    if (!visible) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
      const ahead = (e.key === "ArrowRight") !== (dir === "rtl");
      goRef.current(index + (ahead ? 1 : -1));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [visible, index, dir]);

  const page = pages[Math.min(index, pages.length - 1)];
  if (!page) return null;
  const last = index >= pages.length - 1;
  return (
    <DialogFrame
      open={visible}
      onOpenChange={(o) => !o && dismiss()}
      width="md"
      title={page.title ? <bdi>{page.title}</bdi> : <span className="sr-only">{t("announcement.title")}</span>}
    >
      <div key={index} className={cx("flex flex-col gap-3", forward ? "announce-next" : "announce-back")} data-testid="announcement-page">
        {page.media?.url && <Medium media={page.media} />}
        {page.body && <Markdown text={page.body} compact headingShift={2} maxHeading={4} imageClass="max-h-48" />}
        {page.ctaLabel && page.ctaUrl && (
          <Button variant="primary" className="self-start" onClick={() => openWebLink(page.ctaUrl)}>
            {page.ctaLabel}
            <ArrowLeft aria-hidden className="size-4 ltr:rotate-180" />
          </Button>
        )}
      </div>
      <div className="mt-5 flex items-center gap-2">
        {pages.length > 1 && (
          <div className="me-auto flex gap-1.5">
            {pages.map((_, n) => (
              <button
                key={n}
                type="button"
                aria-label={t("announcement.page", { page: n + 1 })}
                aria-current={n === index ? "step" : undefined}
                onClick={() => go(n)}
                className={cx("size-2 rounded-full transition-colors", n === index ? "bg-primary" : "bg-muted-foreground/40")}
              />
            ))}
          </div>
        )}
        <span className="flex-1" />
        {index > 0 && (
          <Button variant="ghost" onClick={() => go(index - 1)}>
            {t("announcement.back")}
          </Button>
        )}
        <Button variant="primary" onClick={() => (last ? dismiss() : go(index + 1))}>
          {last ? t("announcement.gotIt") : t("announcement.next")}
        </Button>
      </div>
    </DialogFrame>
  );
}

function Medium({ media }: { media: NonNullable<AnnouncementPage["media"]> }) {
  const { t } = useTranslation();
  const [failed, setFailed] = useState(false);
  const [muted, setMuted] = useState(true);
  if (failed || !media.url) return null;
  const box = "relative aspect-video max-h-[35vh] w-full overflow-hidden rounded-xl bg-muted";
  if (media.type === "video") {
    return (
      <div className={box}>
        {media.autoplay ? (
          <>
            <video src={media.url} autoPlay muted={muted} loop playsInline onError={() => setFailed(true)} className="size-full object-cover" />
            <Button size="icon-sm" variant="secondary" className="absolute bottom-2 end-2 rounded-full" aria-label={muted ? t("announcement.unmute") : t("announcement.mute")} onClick={() => setMuted((m) => !m)}>
              {muted ? <VolumeX aria-hidden className="size-4" /> : <Volume2 aria-hidden className="size-4" />}
            </Button>
          </>
        ) : (
          <video src={media.url} controls preload="metadata" onError={() => setFailed(true)} className="size-full object-cover" />
        )}
      </div>
    );
  }
  return (
    <div className={box}>
      <img src={imageSource(media.url)} alt="" onError={() => setFailed(true)} className="size-full object-cover" />
    </div>
  );
}
