// The releases of a Modrinth modpack: the filters, the paged list and the chosen release's side
// panel with its start button.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, ChevronLeft, ChevronRight } from "lucide-react";
import { Markdown } from "../components/Markdown";
import { Button, cx, ErrorLine, Input, Select, Spinner } from "../components/ui";
import type { Instance } from "../lib/bridge/types";
import { formatNumber, formatOfTotal, loaderName } from "../lib/format";
import { Badge, Loading } from "./parts";
import { TYPE_COLOURS, typeLabel } from "./ProjectPage";
import { ANY, distinct, filterReleases, hasMrpack, isInstallableRelease, isUnavailableStatus, localDate, recommendedRelease, versionLabel } from "./rules";
import type { ModrinthVersion } from "./types";
import type { Failure } from "../lib/errors/failures";

const RELEASES_PER_PAGE = 10;

const loaderList = (v: ModrinthVersion) => (v.loaders ?? []).map(loaderName).join(", ");

export type ReleaseFilters = ReturnType<typeof useReleaseFilters>;

/** The release filters of the page (starting from the discover view's), and the page of the list shown. */
export function useReleaseFilters(releases: ModrinthVersion[], initialGame: string, initialLoader: string) {
  const [game, setGame] = useState(initialGame);
  const [loader, setLoader] = useState(initialLoader);
  const [channel, setChannel] = useState("all");
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const filtered = useMemo(() => filterReleases(releases, { game, loader, channel, search }), [releases, game, loader, channel, search]);
  return {
    game,
    setGame,
    loader,
    setLoader,
    channel,
    setChannel,
    search,
    setSearch,
    page,
    setPage,
    filtered,
    recommended: recommendedRelease(filtered),
    pages: Math.max(1, Math.ceil(filtered.length / RELEASES_PER_PAGE)),
    pageRows: filtered.slice(page * RELEASES_PER_PAGE, (page + 1) * RELEASES_PER_PAGE),
    anyFilter: game !== ANY || loader !== ANY || channel !== "all" || search !== "",
    gameOptions: distinct(releases.map((r) => r.game_versions)),
    loaderOptions: distinct(releases.map((r) => r.loaders)),
    /** A filter's setter that also goes back to the first page. */
    change: (set: (v: string) => void) => (v: string) => {
      set(v);
      setPage(0);
    },
    clear: () => {
      setGame(ANY);
      setLoader(ANY);
      setChannel("all");
      setSearch("");
      setPage(0);
    },
  };
}

export function ModpackReleaseList({
  filters: f,
  loading,
  error,
  onRetry,
  notice,
  selectedId,
  busy,
  onSelect,
}: {
  filters: ReleaseFilters;
  loading: boolean;
  error: Failure | null;
  onRetry: () => void;
  /** The chosen release was hidden by the filters. */
  notice: boolean;
  selectedId: string | null;
  busy: boolean;
  onSelect: (release: ModrinthVersion) => void;
}) {
  const { t, i18n } = useTranslation();
  return (
    <div className="min-w-0 flex-1 space-y-3">
      <div className="grid gap-2 sm:grid-cols-3">
        <Input
          value={f.search}
          disabled={busy}
          onChange={(e) => f.change(f.setSearch)(e.target.value)}
          placeholder={t("modpack.searchVersions")}
          aria-label={t("modpack.searchVersions")}
          className="sm:col-span-3"
        />
        <Select
          label={t("modpack.channel")}
          value={f.channel}
          disabled={busy}
          onValueChange={f.change(f.setChannel)}
          options={[
            { value: "all", label: t("modpack.allChannels") },
            { value: "release", label: t("modpack.release") },
            { value: "beta", label: t("modpack.beta") },
            { value: "alpha", label: t("modpack.alpha") },
          ]}
        />
        <Select
          label={t("modpack.minecraft")}
          value={f.game}
          disabled={busy}
          valueDir="ltr"
          onValueChange={f.change(f.setGame)}
          listClassName="max-h-72 overflow-y-auto"
          options={[{ value: ANY, label: t("modpack.anyMinecraft") }, ...f.gameOptions.map((g) => ({ value: g, label: g }))]}
        />
        <Select
          label={t("modpack.loader")}
          value={f.loader}
          disabled={busy}
          onValueChange={f.change(f.setLoader)}
          options={[{ value: ANY, label: t("modpack.anyLoader") }, ...f.loaderOptions.map((l) => ({ value: l, label: loaderName(l) }))]}
        />
      </div>
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span data-testid="release-count">
          {formatNumber(f.filtered.length, i18n.language)} {t("modpack.releases")}
        </span>
        {f.anyFilter && (
          <Button
            size="sm"
            variant="ghost"
            disabled={busy}
            onClick={f.clear}
          >
            {t("discover.clearFilters")}
          </Button>
        )}
      </div>
      {notice && (
        <p role="status" className="rounded-lg bg-amber-500/12 px-3 py-2 text-sm text-amber-600 dark:text-amber-400">
          {t("modpack.selectionFiltered")}
        </p>
      )}
      {loading ? (
        <Loading text={t("modpack.loadingVersions")} />
      ) : error ? (
        <div className="space-y-2 py-6 text-center">
          <p className="font-medium">{t("modpack.versionsFailed")}</p>
          <ErrorLine text={error} className="bg-transparent text-muted-foreground" />
          <Button size="sm" variant="outline" onClick={onRetry}>
            {t("modpack.retry")}
          </Button>
        </div>
      ) : f.filtered.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">{t("modpack.noVersions")}</p>
      ) : (
        <ul className="space-y-2">
          {f.pageRows.map((r) => {
            const installable = isInstallableRelease(r);
            const isSelected = r.id === selectedId;
            const date = localDate(r.date_published, i18n.language);
            return (
              <li key={r.id}>
                <button
                  type="button"
                  aria-pressed={isSelected}
                  disabled={!installable || busy}
                  onClick={() => onSelect(r)}
                  data-testid="release"
                  className={cx(
                    "flex w-full items-start gap-3 rounded-lg border bg-card px-4 py-3 text-start transition-colors disabled:opacity-60",
                    isSelected ? "border-primary ring-1 ring-primary" : "hover:bg-accent/50",
                  )}
                >
                  <span className="mt-0.5 grid size-4 shrink-0 place-items-center">{isSelected && <Check aria-hidden className="size-4 text-primary" />}</span>
                  <span className="min-w-0 flex-1">
                    <span className="flex flex-wrap items-center gap-2">
                      <span className="font-semibold">
                        <bdi>{versionLabel(r)}</bdi>
                      </span>
                      {r.version_type && <Badge className={TYPE_COLOURS[r.version_type] ?? ""}>{typeLabel(t, r.version_type)}</Badge>}
                      {f.recommended?.id === r.id && <Badge className="bg-primary/15 text-primary">{t("modpack.recommended")}</Badge>}
                      {r.offline && <Badge outline>{t("modpack.cached")}</Badge>}
                    </span>
                    <span dir="ltr" className="mt-0.5 block text-start text-xs text-muted-foreground rtl:text-end">
                      {[r.version_number ?? "", (r.game_versions ?? []).join(", "), loaderList(r)].join(" · ")}
                    </span>
                    {!installable && <span className="mt-0.5 block text-xs text-destructive">{t("modpack.releaseUnavailable")}</span>}
                  </span>
                  {date && <span className="shrink-0 text-xs text-muted-foreground">{date}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {f.filtered.length > RELEASES_PER_PAGE && (
        <div className="flex items-center justify-center gap-2">
          <Button size="icon-sm" variant="ghost" aria-label={t("modpack.previousPage")} disabled={f.page <= 0} onClick={() => f.setPage(f.page - 1)}>
            <ChevronLeft aria-hidden className="size-4 rtl:-scale-x-100" />
          </Button>
          <span className="text-xs tabular-nums text-muted-foreground">
            {formatOfTotal(formatNumber(f.page + 1, i18n.language), formatNumber(f.pages, i18n.language), i18n.language)}
          </span>
          <Button size="icon-sm" variant="ghost" aria-label={t("modpack.nextPage")} disabled={f.page >= f.pages - 1} onClick={() => f.setPage(f.page + 1)}>
            <ChevronRight aria-hidden className="size-4 rtl:-scale-x-100" />
          </Button>
        </div>
      )}
    </div>
  );
}

export function SelectedRelease({
  selected,
  installedVersions,
  busy,
  reviewing,
  blocked,
  onOpenInstance,
  onStart,
}: {
  selected: ModrinthVersion | null;
  installedVersions: Array<{ versionId: string; instance: Instance }>;
  busy: boolean;
  reviewing: boolean;
  /** The release cannot be installed (withdrawn, or no pack file). */
  blocked: boolean;
  onOpenInstance: (instance: Instance) => void;
  onStart: () => void;
}) {
  const { t, i18n } = useTranslation();
  return (
    <aside className="w-full space-y-3 rounded-xl border bg-card p-4 lg:w-80" aria-label={t("modpack.selectedRelease")}>
      <h2 className="text-sm font-semibold">{t("modpack.selectedRelease")}</h2>
      {!selected ? (
        <p className="text-sm text-muted-foreground">{t("modpack.selectRelease")}</p>
      ) : (
        <>
          <p className="font-semibold">
            <bdi>{versionLabel(selected)}</bdi>
          </p>
          {installedVersions
            .filter((p) => p.versionId === selected.id)
            .map((p) => (
              <Button key={p.instance.id} size="sm" variant="outline" disabled={busy} onClick={() => onOpenInstance(p.instance)}>
                {t("modpack.openInstance")} · <span dir="auto">{p.instance.name}</span>
              </Button>
            ))}
          <p dir="ltr" className="text-start text-xs text-muted-foreground rtl:text-end">
            {selected.version_number}
          </p>
          <dl className="space-y-1 text-sm">
            <div className="flex gap-1">
              <dt className="text-muted-foreground">{t("modpack.minecraft")}:</dt>
              <dd dir="ltr">{(selected.game_versions ?? []).join(", ")}</dd>
            </div>
            <div className="flex gap-1">
              <dt className="text-muted-foreground">{t("modpack.loader")}:</dt>
              <dd>{loaderList(selected)}</dd>
            </div>
            <div className="flex gap-1">
              <dt className="text-muted-foreground">{t("modpack.published")}:</dt>
              <dd>{localDate(selected.date_published, i18n.language)}</dd>
            </div>
          </dl>
          {selected.changelog ? (
            <details className="rounded-lg border">
              <summary className="cursor-pointer px-3 py-2 text-sm font-medium">{t("modpack.changelog")}</summary>
              <div className="max-h-64 overflow-y-auto px-3 pb-3">
                <Markdown text={selected.changelog} />
              </div>
            </details>
          ) : null}
          {isUnavailableStatus(selected) ? (
            <p className="text-xs text-destructive">{t("modpack.releaseUnavailable")}</p>
          ) : !hasMrpack(selected) ? (
            <p className="text-xs text-destructive">{t("modpack.noArchive")}</p>
          ) : null}
          <Button variant="primary" className="w-full" disabled={reviewing || blocked} onClick={onStart}>
            {busy && <Spinner />}
            {busy ? t("modpack.viewInstallation") : t("modpack.startInstall")}
          </Button>
          <p className="text-xs text-muted-foreground">{t("modpack.newInstanceHint")}</p>
        </>
      )}
    </aside>
  );
}
