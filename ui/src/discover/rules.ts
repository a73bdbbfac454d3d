// Pure rules shared by the discover views: counts, badges, pages, release order and the review figures.
import { formatDate } from "../lib/format";
import type { TextKey, Translate } from "../i18n";
import { enLabels } from "../i18n/locales/en.labels";
import type { ReviewProgress } from "../lib/bridge/types";
import type { ModrinthVersion, SearchHit, TolvaPack } from "./types";

export const ANY = "__any__";
export const SEARCH_DELAY_MS = 300;
export const PAGE_SIZES = [20, 50, 100] as const;
export const SORTS = ["relevance", "downloads", "follows", "updated", "newest"] as const;
export type Sort = (typeof SORTS)[number];

export const LOADER_CATEGORIES: ReadonlySet<string> = new Set([
  "fabric",
  "quilt",
  "forge",
  "neoforge",
  "liteloader",
  "modloader",
  "rift",
  "risugamis-modloader",
  "optifine",
  "iris",
  "canvas",
  "vanilla",
]);

/**
 * A Modrinth tag (a category, a filter) in the page's language: the known tags have a name in
 * both text tables; any other is shown by its own name, written for people.
 */
export function tagLabel(t: Translate, name: string): string {
  return Object.hasOwn(enLabels.tags, name) ? t(`tags.${name}` as TextKey) : categoryLabel(name);
}

/** A content kind of a plan ("mod", "resourcepack") as a word of the page's language. */
export function contentKindLabel(t: Translate, kind: string | null | undefined): string {
  const known = kind && Object.hasOwn(enLabels.contentKind, kind) ? kind : "content";
  return t(`contentKind.${known}` as TextKey);
}

/** A category name for people: hyphens as spaces, first letter capitalised. */
export function categoryLabel(name: string): string {
  const spaced = name.replace(/-/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** Topic badges (at most 3) and loader badges of a hit. */
export function hitBadges(hit: SearchHit): { topics: string[]; loaders: string[] } {
  const categories = hit.categories ?? [];
  const source = hit.display_categories && hit.display_categories.length > 0 ? hit.display_categories : categories;
  const topics = source.filter((c) => !LOADER_CATEGORIES.has(c)).slice(0, 3);
  const loaders = categories.filter((c) => LOADER_CATEGORIES.has(c));
  return { topics, loaders };
}

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

export const anyToEmpty = (value: string) => (value === ANY ? "" : value);

const time = (v: ModrinthVersion) => {
  const t = v.date_published ? Date.parse(v.date_published) : NaN;
  return Number.isFinite(t) ? t : 0;
};

/** Newest first; equal dates by id, the larger text first. */
export function compareReleases(a: ModrinthVersion, b: ModrinthVersion): number {
  const d = time(b) - time(a);
  if (d !== 0) return d;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

const HIDDEN_STATUSES: ReadonlySet<string> = new Set(["archived", "unlisted", "draft"]);

export const isUnavailableStatus = (v: ModrinthVersion) => HIDDEN_STATUSES.has(v.status ?? "");
export const hasMrpack = (v: ModrinthVersion) => (v.files ?? []).some((f) => f.filename.toLowerCase().endsWith(".mrpack"));

/** Not withdrawn, and one archive to take: the only .mrpack, or the only primary one. */
export function isInstallableRelease(v: ModrinthVersion): boolean {
  if (isUnavailableStatus(v)) return false;
  const packs = (v.files ?? []).filter((f) => f.filename.toLowerCase().endsWith(".mrpack"));
  return packs.length === 1 || packs.filter((f) => f.primary).length === 1;
}

export interface ReleaseFilters {
  game: string;
  loader: string;
  channel: string;
  search: string;
}

const fits = (v: ModrinthVersion, game: string, loader: string) =>
  (game === ANY || (v.game_versions ?? []).includes(game)) && (loader === ANY || (v.loaders ?? []).includes(loader));

export function filterReleases(releases: ModrinthVersion[], f: ReleaseFilters): ModrinthVersion[] {
  const needle = f.search.trim().toLowerCase();
  return releases
    .filter(
      (v) =>
        fits(v, f.game, f.loader) &&
        (f.channel === "all" || v.version_type === f.channel) &&
        `${v.name ?? ""} ${v.version_number ?? ""}`.toLowerCase().includes(needle),
    )
    .sort(compareReleases);
}

/** The first installable "release" release, else the first installable one. */
export function recommendedRelease(list: ModrinthVersion[]): ModrinthVersion | undefined {
  return list.find((v) => isInstallableRelease(v) && v.version_type === "release") ?? list.find(isInstallableRelease);
}

/** The selection after the releases loaded: the earlier one when still there, else the best fit of the starting filters. */
export function initialRelease(sorted: ModrinthVersion[], previous: string | null, game: string, loader: string): ModrinthVersion | undefined {
  const kept = previous ? sorted.find((v) => v.id === previous) : undefined;
  if (kept) return kept;
  return recommendedRelease(sorted.filter((v) => fits(v, game, loader)));
}

/** Values in the order first met, each once. */
export function distinct(lists: Array<string[] | null | undefined>): string[] {
  const seen = new Set<string>();
  for (const list of lists) for (const item of list ?? []) seen.add(item);
  return [...seen];
}

export type ReviewStageKey = "modpack.reviewStageDownloading" | "modpack.reviewStageInspecting" | "modpack.reviewStageResolving";

export function reviewStageKey(progress: ReviewProgress | null | undefined): ReviewStageKey {
  if (progress?.stage === "downloading") return "modpack.reviewStageDownloading";
  if (progress?.stage === "inspecting") return "modpack.reviewStageInspecting";
  return "modpack.reviewStageResolving";
}

/** Percentage of the review, or null for an indeterminate bar. */
export function reviewPercent(progress: ReviewProgress | null | undefined): number | null {
  if (!progress) return null;
  if (progress.total_bytes > 0) return Math.min(100, (progress.bytes / progress.total_bytes) * 100);
  if (progress.total > 0) return Math.min(100, (progress.done / progress.total) * 100);
  return null;
}

export function progressFileName(current: string): string {
  const slashed = current.replace(/\\/g, "/");
  const cut = slashed.lastIndexOf("/");
  if (cut < 0 || cut === slashed.length - 1) return slashed === current ? current : current;
  return slashed.slice(cut + 1);
}

export function packMatches(pack: TolvaPack, search: string): boolean {
  const needle = search.trim().toLowerCase();
  const hay = `${pack.name} ${pack.summary ?? ""} ${(pack.categories ?? []).join(" ")}`.toLowerCase();
  return hay.includes(needle);
}

/** Whether a link may be handed to open_url. */
/** A service's ISO date stamp in the page's calendar and digits. */
export function localDate(stamp: string | null | undefined, language: string): string {
  return formatDate(stamp, language);
}

export const versionLabel = (v: { name?: string | null; version_number?: string | null }) => v.name || v.version_number || "";

/** A list of installed content as the installed-content commands answer it, malformed entries left out. */
