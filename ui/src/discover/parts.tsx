// Pieces that the discover view and the instance content browser share: result rows, pager, menus.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, ChevronDown, ChevronFirst, ChevronLast, ChevronLeft, ChevronRight, Download, Heart, RefreshCw, WifiOff } from "lucide-react";
import { Button, Checkbox, cx, ErrorLine, Select, Spinner } from "../components/ui";
import type { Failure } from "../lib/errors/failures";
import { envLabel, relativeDate } from "../i18n";
import { formatNumber, formatOfTotal, shortCount } from "../lib/format";
import { categoryLabel, hitBadges, PAGE_SIZES, pageCount, SORTS, tagLabel } from "./rules";
import type { SearchHit } from "./types";
import { imageSource } from "../lib/imageSource";
import { events, subscribeWhileMounted } from "../lib/bridge/events";

export function Badge({ children, outline = false, className, dir }: { children: ReactNode; outline?: boolean; className?: string; dir?: "ltr" | "auto" }) {
  return (
    <span
      dir={dir}
      className={cx(
        "inline-flex h-5 items-center whitespace-nowrap rounded-full px-2 text-[11px] font-medium",
        outline ? "border border-border text-muted-foreground" : "bg-secondary text-secondary-foreground",
        className,
      )}
    >
      {children}
    </span>
  );
}

export function ProjectIcon({ url, size = 64, className }: { url?: string | null; size?: number; className?: string }) {
  const style = { width: size, height: size };
  const src = imageSource(url);
  if (!src) return <span aria-hidden style={style} className={cx("block shrink-0 rounded-xl bg-muted", className)} />;
  return <img src={src} alt="" loading="lazy" style={style} className={cx("shrink-0 rounded-xl bg-muted object-cover", className)} />;
}

export function ResultRow({ hit, onOpen, action }: { hit: SearchHit; onOpen: () => void; action: ReactNode }) {
  const { t, i18n } = useTranslation();
  const env = envLabel(t, hit);
  const { topics, loaders } = hitBadges(hit);
  const when = relativeDate(t, hit.date_modified ?? null);
  return (
    <li className="flex items-start gap-4 rounded-xl border bg-card p-4" data-testid="hit">
      <button type="button" aria-label={t("discover.open", { title: hit.title })} onClick={onOpen} className="shrink-0 rounded-xl outline-offset-4">
        <ProjectIcon url={hit.icon_url} />
      </button>
      <div className="min-w-0 flex-1">
        <button type="button" onClick={onOpen} className="block max-w-full text-start outline-offset-4">
          <span className="font-semibold hover:underline">
            <bdi>{hit.title}</bdi>
          </span>
          {hit.author ? <span className="ms-2 text-xs text-muted-foreground">{t("discover.byAuthor", { author: hit.author })}</span> : null}
        </button>
        {hit.description ? (
          <p dir="auto" className="mt-1 line-clamp-2 text-start text-sm text-muted-foreground">
            {hit.description}
          </p>
        ) : null}
        <div className="mt-2 flex flex-wrap items-center gap-1.5">
          {env && <Badge className="bg-primary/12 text-primary">{env}</Badge>}
          {topics.map((c) => (
            <Badge key={`t-${c}`}>{tagLabel(t, c)}</Badge>
          ))}
          {loaders.map((c) => (
            <Badge key={`l-${c}`} outline>
              {categoryLabel(c)}
            </Badge>
          ))}
        </div>
        <div className="mt-2 flex flex-wrap items-center gap-4 text-xs text-muted-foreground">
          <span className="inline-flex items-center gap-1">
            <Download aria-hidden className="size-3.5" />
            <bdi>{shortCount(hit.downloads, i18n.language)}</bdi>
          </span>
          <span className="inline-flex items-center gap-1">
            <Heart aria-hidden className="size-3.5" />
            <bdi>{shortCount(hit.follows, i18n.language)}</bdi>
          </span>
          {when && (
            <span className="inline-flex items-center gap-1">
              <RefreshCw aria-hidden className="size-3.5" />
              {when}
            </span>
          )}
        </div>
      </div>
      <div className="shrink-0 self-center">{action}</div>
    </li>
  );
}

/** First, previous, page n / m, next, last; arrows follow the reading direction. */
export function Pager({ page, total, pageSize, onPage }: { page: number; total: number; pageSize: number; onPage: (page: number) => void }) {
  const { t, i18n } = useTranslation();
  const pages = pageCount(total, pageSize);
  const last = pages - 1;
  const btn = (label: string, to: number, disabled: boolean, Icon: typeof ChevronLeft) => (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={() => onPage(to)}
      className="grid size-8 place-items-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40"
    >
      <Icon aria-hidden className="size-4 rtl:-scale-x-100" />
    </button>
  );
  return (
    <div className="flex items-center gap-0.5" data-testid="pager">
      {btn(t("discover.firstPage"), 0, page <= 0, ChevronFirst)}
      {btn(t("discover.previousPage"), page - 1, page <= 0, ChevronLeft)}
      <span className="min-w-14 text-center text-xs tabular-nums text-muted-foreground">
        {formatOfTotal(formatNumber(page + 1, i18n.language), formatNumber(pages, i18n.language), i18n.language)}
      </span>
      {btn(t("discover.nextPage"), page + 1, page >= last, ChevronRight)}
      {btn(t("discover.lastPage"), last, page >= last, ChevronLast)}
    </div>
  );
}

export function Footer({ page, pageSize, shown, total, onPage }: { page: number; pageSize: number; shown: number; total: number; onPage: (page: number) => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 pt-2 text-xs text-muted-foreground">
      <span data-testid="rows">
        {t("discover.rows", { first: page * pageSize + 1, last: page * pageSize + shown, total })}
      </span>
      <Pager page={page} total={total} pageSize={pageSize} onPage={onPage} />
    </div>
  );
}

export function SortMenu({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="w-44">
    <Select
      label={t("discover.sortBy")}
      value={value}
      onValueChange={onChange}
      options={SORTS.map((s) => ({ value: s, label: t(`sort.${s}`) }))}
    />
    </div>
  );
}

export function PageSizeMenu({ value, onChange }: { value: number; onChange: (v: number) => void }) {
  const { t } = useTranslation();
  return (
    <div className="w-36">
    <Select
      label={t("discover.view")}
      value={String(value)}
      onValueChange={(v) => onChange(Number(v))}
      options={PAGE_SIZES.map((n) => ({ value: String(n), label: t("discover.perPage", { count: n }) }))}
    />
    </div>
  );
}

/** A catalogue read on its way; while the service's pause holds it up, that is what it says. */
export function Loading({ text }: { text: string }) {
  const { t } = useTranslation();
  const [pause, setPause] = useState(0);
  useEffect(() => subscribeWhileMounted(() => events.modrinthWait(({ seconds }) => setPause(Number(seconds) || 0))), []);
  return (
    <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted-foreground">
      <Spinner /> {pause > 0 ? t("download.throttled", { seconds: pause }) : text}
    </div>
  );
}

export function Unreachable({ hint }: { hint: string }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col items-center gap-2 py-16 text-center">
      <WifiOff aria-hidden className="size-8 text-muted-foreground" />
      <p className="font-medium">{t("discover.unreachable")}</p>
      <p className="max-w-sm text-sm text-muted-foreground">{hint}</p>
    </div>
  );
}

export interface LoadFailedProps {
  /** What could not be loaded, in the page's words. */
  title: string;
  /** The command's failure, with its own sentence and details. */
  failure?: Failure | null;
  /** A sentence of the page's own, for a failure the page has no object for. */
  hint?: string;
  /** Asks again: a button with `label`, or without one the failure line's own retry. */
  retry?: { run: () => void; label?: string };
  /** Shown as a page of its own with a way back, instead of inside the page it failed in. */
  onBack?: () => void;
}

/** What a catalogue page shows when what it shows could not be loaded. */
export function LoadFailed({ title, failure, hint, retry, onBack }: LoadFailedProps) {
  const { t } = useTranslation();
  const body = (
    <div className="flex flex-col items-center gap-2 py-16 text-center">
      <WifiOff aria-hidden className="size-8 text-muted-foreground" />
      <p className="font-medium">{title}</p>
      {hint && <p className="text-sm text-muted-foreground">{hint}</p>}
      <ErrorLine text={failure} onRetry={retry && !retry.label ? retry.run : undefined} className="mx-auto max-w-lg bg-transparent text-muted-foreground" />
      {retry?.label && (
        <Button variant="outline" size="sm" onClick={retry.run}>
          {retry.label}
        </Button>
      )}
    </div>
  );
  if (!onBack) return body;
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
      <div>
        <Button variant="ghost" size="sm" onClick={onBack}>
          <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
          {t("common.back")}
        </Button>
      </div>
      {body}
    </div>
  );
}

export function FilterBox({ title, expanded, onToggle, children }: { title: string; expanded: boolean; onToggle?: () => void; children: ReactNode }) {
  return (
    <section className="rounded-xl border bg-card">
      <button
        type="button"
        aria-expanded={expanded}
        disabled={!onToggle}
        onClick={onToggle}
        className="flex w-full items-center justify-between px-4 py-3 text-sm font-semibold disabled:cursor-default"
      >
        {title}
        {onToggle && <ChevronDown aria-hidden className={cx("size-4 transition-transform", !expanded && "-rotate-90 rtl:rotate-90")} />}
      </button>
      {expanded && <div className="px-4 pb-4">{children}</div>}
    </section>
  );
}

export function CategoryList({ names, selected, onToggle }: { names: string[]; selected: string[]; onToggle: (name: string) => void }) {
  const { t } = useTranslation();
  if (names.length === 0) return <p className="text-xs text-muted-foreground">{t("discover.noFilters")}</p>;
  return (
    <ul className={cx("space-y-2", names.length > 10 && "max-h-72 overflow-y-auto pe-1")}>
      {names.map((name) => {
        const id = `cat-${name}`;
        return (
          <li key={name} className="flex items-center gap-2">
            <Checkbox id={id} checked={selected.includes(name)} onCheckedChange={() => onToggle(name)} label={tagLabel(t, name)} />
            <label htmlFor={id} className="cursor-pointer text-sm">
              {tagLabel(t, name)}
            </label>
          </li>
        );
      })}
    </ul>
  );
}

export function useToggle(initial: boolean): [boolean, () => void] {
  const [on, setOn] = useState(initial);
  return [on, () => setOn((v) => !v)];
}

/** Names of a category list answer (records with `name`, or plain texts). */
export function namesOf(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list
    .map((e) => (typeof e === "string" ? e : e && typeof e === "object" && typeof (e as { name?: unknown }).name === "string" ? (e as { name: string }).name : null))
    .filter((n): n is string => !!n);
}

export const textsOf = (list: unknown): string[] => (Array.isArray(list) ? list.filter((e): e is string => typeof e === "string") : []);
