// Small pieces the server views share.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { LazyBee } from "../components/LazyBee";
import { cx } from "../components/ui";
import { api } from "../lib/bridge/api";
import { LOADER } from "../lib/bridge/loaders.gen";
import { ACCOUNT_SITE } from "../lib/site";
import { LoaderBadge } from "../instances/LoaderBadge";
import { imageSource } from "../lib/imageSource";

export const SERVER_CREATE_PATH = "/game-servers/create";

/** The maker account site's page where a server is rented; failures are ignored. */
/**
 * A server's own text without the game's formatting codes ("§" and one character: colours,
 * bold, obfuscated, reset), which the game draws and a page would show raw.
 */
export function withoutFormatCodes(text: string): string;
export function withoutFormatCodes(text: string | null | undefined): string | null;
export function withoutFormatCodes(text: string | null | undefined): string | null {
  return typeof text === "string" ? text.replace(/\u00a7[0-9a-fk-orx]?/gi, "") : null;
}

export function openServerCreation(): void {
  if (!ACCOUNT_SITE) return;
  void api.openUrl(ACCOUNT_SITE.replace(/\/+$/, "") + SERVER_CREATE_PATH).catch(() => {});
}

export const prefersReducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/** The bee, replayed whenever the pointer enters or focus arrives in `replayOn`. */
export function useBeeReplay() {
  const [replay, setReplay] = useState(0);
  const still = prefersReducedMotion();
  return { bee: <LazyBee still={still} replay={replay} />, onReplay: () => setReplay((r) => r + 1) };
}

/** A picture with a fallback when there is none or it fails to load. */
export function ServerIcon({ src: given, loader, size = 2.5, className, alt = "" }: { src: string | null | undefined; loader: string | null | undefined; size?: number; className?: string; alt?: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  const src = imageSource(given);
  if (!src || failed === src) return <LoaderBadge loader={loader || LOADER.vanilla} size={size} className={className} decorative />;
  return (
    <img
      src={src}
      alt={alt}
      onError={() => setFailed(src)}
      style={{ width: `${size}rem`, height: `${size}rem` }}
      className={cx("shrink-0 rounded-[22%] object-cover [image-rendering:pixelated]", className)}
    />
  );
}

/** Flag that turns itself off after `ms`. */
export function useFlash(ms: number): [boolean, () => void, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const fire = () => {
    if (timer.current) clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => setOn(false), ms);
  };
  const reset = () => {
    if (timer.current) clearTimeout(timer.current);
    setOn(false);
  };
  return [on, fire, reset];
}

export function SectionHeader({ picture, title, body, children }: { picture?: string; title: ReactNode; body?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-3">
      {picture && <img src={picture} alt="" className="size-9 [image-rendering:pixelated]" />}
      <div className="min-w-0 flex-1">
        <h2 className="flex items-center gap-2 text-lg font-semibold">{title}</h2>
        {body && <p className="text-sm text-muted-foreground">{body}</p>}
      </div>
      {children}
    </div>
  );
}

export function StatusDot({ tone }: { tone: "red" | "amber" | "green" | "grey" }) {
  const colour = { red: "bg-red-500", amber: "bg-amber-500", green: "bg-emerald-500", grey: "bg-muted-foreground/50" }[tone];
  return <span aria-hidden className={cx("inline-block size-2 shrink-0 rounded-full", colour)} />;
}
