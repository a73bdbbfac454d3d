// A Modrinth modpack: its releases, and the review-then-install dialog that makes a new instance.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "radix-ui";
import { ArrowLeft, Check, ChevronLeft, ChevronRight, Download, ExternalLink, Heart, Package, WifiOff, X } from "lucide-react";
import { Button, Checkbox, cx, Input, ProgressBar, Select, Spinner } from "../components/ui";
import { overlayClass, panelClass, useReturnFocus } from "../components/Dialog";
import { api, newReviewId } from "../lib/bridge/api";
import { events, subscribeWhileMounted } from "../lib/bridge/events";
import type { Instance, Json, ReviewProgress } from "../lib/bridge/types";
import { errorCategory, errorText, isModpackInstallCancelled, isReviewCancelled } from "../lib/errors/classify";
import { formatBytes, formatNumber, formatOfTotal, loaderName, shortCount } from "../lib/format";
import { track } from "../lib/telemetry/track";
import { Markdown } from "../components/Markdown";
import { Badge, Loading, ProjectIcon } from "./parts";
import { ImageViewer, sortedGallery, TYPE_COLOURS, typeLabel } from "./ProjectPage";
import {
  ANY,
  compareReleases,
  distinct,
  filterReleases,
  hasMrpack,
  initialRelease,
  isInstallableRelease,
  isUnavailableStatus,
  localDate,
  progressFileName,
  recommendedRelease,
  reviewPercent,
  reviewStageKey,
  versionLabel,
} from "./rules";
import type { GalleryImage, ModpackInspection, ModrinthVersion, Project } from "./types";
import { useLatestTurn } from "../lib/useCommandQuery";

const RELEASES_PER_PAGE = 10;

export interface ModpackPageProps {
  projectId: string;
  initialGame: string;
  initialLoader: string;
  onBack: () => void;
  onInstalled: () => void;
  onOpenInstance: (instance: Instance) => void;
}

const releaseFacts = (v: ModrinthVersion | null | undefined) => ({
  game: v?.game_versions?.[0] ?? "unknown",
  loader: v?.loaders?.[0] ?? "unknown",
});

export function ModpackPage({ projectId, initialGame, initialLoader, onBack, onInstalled, onOpenInstance }: ModpackPageProps) {
  const { t, i18n } = useTranslation();
  const [project, setProject] = useState<Project | null>(null);
  const [releases, setReleases] = useState<ModrinthVersion[]>([]);
  const [tab, setTab] = useState<"overview" | "versions" | "gallery">("versions");
  const [game, setGame] = useState(initialGame);
  const [loader, setLoader] = useState(initialLoader);
  const [channel, setChannel] = useState("all");
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [notice, setNotice] = useState(false);
  const [name, setName] = useState("");
  const [projectLoading, setProjectLoading] = useState(true);
  const [releasesLoading, setReleasesLoading] = useState(true);
  const [projectError, setProjectError] = useState<string | null>(null);
  const [releasesError, setReleasesError] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const returnDialogFocus = useReturnFocus(dialogOpen);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [created, setCreated] = useState<Instance | null>(null);
  const [inspection, setInspection] = useState<ModpackInspection | null>(null);
  const [optional, setOptional] = useState<string[]>([]);
  const [progress, setProgress] = useState<ReviewProgress | null>(null);
  const [reviewId, setReviewId] = useState<string | null>(null);
  const [installedVersions, setInstalledVersions] = useState<Array<{ versionId: string; instance: Instance }>>([]);
  const [image, setImage] = useState<GalleryImage | null>(null);
  const turn = useLatestTurn();
  const reviewRef = useRef<string | null>(null);
  const busyRef = useRef(false);
  const openedTracked = useRef<string | null>(null);

  const setCurrentReview = (id: string | null) => {
    reviewRef.current = id;
    setReviewId(id);
  };

  const loadProject = useCallback(() => {
    setProjectLoading(true);
    setProjectError(null);
    api.modrinthProject(projectId).then(
      (reply) => {
        const p = reply as unknown as Project;
        setProject(p);
        setName(p.title);
        if (openedTracked.current !== projectId) {
          openedTracked.current = projectId;
          track("modpack_project_opened", { project_id: projectId, game: initialGame === ANY ? "any" : initialGame, loader: initialLoader === ANY ? "any" : initialLoader });
        }
        setProjectLoading(false);
      },
      (failure) => {
        setProjectError(errorText(failure));
        setProjectLoading(false);
      },
    );
  }, [projectId, initialGame, initialLoader]);

  const loadReleases = useCallback(() => {
    setReleasesLoading(true);
    setReleasesError(null);
    api.modrinthModpackVersions(projectId).then(
      (reply) => {
        const sorted = (Array.isArray(reply) ? (reply as unknown as ModrinthVersion[]) : []).sort(compareReleases);
        setReleases(sorted);
        setSelectedId((previous) => initialRelease(sorted, previous, initialGame, initialLoader)?.id ?? null);
        setReleasesLoading(false);
      },
      (failure) => {
        setReleasesError(errorText(failure));
        setReleasesLoading(false);
      },
    );
  }, [projectId, initialGame, initialLoader]);

  useEffect(() => {
    loadProject();
    loadReleases();
    let current = true;
    api
      .listInstances()
      .then(async (list) => {
        const statuses = await Promise.all(list.map((i) => api.modpackStatus(i.id)));
        if (!current) return;
        const pairs: Array<{ versionId: string; instance: Instance }> = [];
        statuses.forEach((s, index) => {
          const instance = list[index];
          if (instance && s && s.project_id === projectId && typeof s.version_id === "string") pairs.push({ versionId: s.version_id, instance });
        });
        setInstalledVersions(pairs);
      })
      .catch(() => current && setInstalledVersions([]));
    return () => {
      current = false;
    };
  }, [projectId, loadProject, loadReleases]);

  // Review payloads of this page's review only; leaving the page cancels a running review.
  useEffect(() => {
    const off = subscribeWhileMounted(() =>
      events.modpackReviewProgress((payload) => {
        if (reviewRef.current && payload.operation_id === reviewRef.current) setProgress(payload);
      }),
    );
    return () => {
      off();
      turn.drop();
      const running = reviewRef.current;
      if (running) api.modpackPrepareCancel(running).catch(() => {});
    };
  }, []);

  const filtered = useMemo(() => filterReleases(releases, { game, loader, channel, search }), [releases, game, loader, channel, search]);
  const recommended = recommendedRelease(filtered);
  const selected = releases.find((r) => r.id === selectedId) ?? null;
  const pages = Math.max(1, Math.ceil(filtered.length / RELEASES_PER_PAGE));
  const pageRows = filtered.slice(page * RELEASES_PER_PAGE, (page + 1) * RELEASES_PER_PAGE);

  // A selection that the filters hide is dropped with a notice.
  useEffect(() => {
    if (selectedId && !releasesLoading && !filtered.some((r) => r.id === selectedId)) {
      setSelectedId(null);
      setNotice(true);
    }
  }, [filtered, selectedId, releasesLoading]);

  const cancelReview = () => {
    const id = reviewRef.current;
    if (!id) return;
    turn.drop();
    setCurrentReview(null);
    busyRef.current = false;
    setBusy(false);
    setProgress(null);
    setDialogError(null);
    api.modpackPrepareCancel(id).catch(() => {});
  };

  const select = (release: ModrinthVersion) => {
    if (release.id !== selectedId) {
      setInspection(null);
      setOptional([]);
      setProgress(null);
      const running = reviewRef.current;
      turn.drop();
      if (running) {
        setCurrentReview(null);
        busyRef.current = false;
        setBusy(false);
        api.modpackPrepareCancel(running).catch(() => {});
      }
      setDone(false);
      setCreated(null);
      setDialogError(null);
    }
    setSelectedId(release.id);
    setNotice(false);
    const f = releaseFacts(release);
    track("modpack_version_selected", { project_id: projectId, version_id: release.id, game: f.game, loader: f.loader, channel: release.version_type ?? "unknown" });
  };

  const editName = (value: string) => {
    setName(value);
    setDone(false);
    setCreated(null);
    setDialogError(null);
  };

  const run = async () => {
    if (!selected || !project || busyRef.current || !isInstallableRelease(selected)) return;
    const mine = turn.begin();
    const review = inspection === null;
    const facts = releaseFacts(selected);
    const base: { [key: string]: Json } = { source: "discover", project_id: project.id, version_id: selected.id, game: facts.game, loader: facts.loader };
    let id: string | null = null;
    if (review) {
      id = newReviewId();
      setCurrentReview(id);
    }
    busyRef.current = true;
    setBusy(true);
    setDialogError(null);
    setDone(false);
    setProgress(null);
    track(review ? "modpack_preview_started" : "modpack_install_started", base);
    try {
      if (review) {
        const answer = (await api.modpackPrepareRemote(project.id, selected.id, id!)) as unknown as ModpackInspection;
        if (mine()) {
          setInspection(answer);
          track("modpack_preview_completed", { ...base, required_files: answer.files?.length ?? 0, optional_files: answer.optional_files?.length ?? 0 });
        }
      } else {
        const instanceName = name.trim() || project.title;
        const answer = await api.modpackInstallRemote(project.id, selected.id, instanceName, optional);
        const instance = (answer as { instance?: Instance }).instance ?? null;
        if (instance) setInstalledVersions((list) => [...list, { versionId: selected.id, instance }]);
        if (mine()) {
          setDone(true);
          setCreated(instance);
        }
        track("modpack_install_completed", base);
        onInstalled();
      }
    } catch (failure) {
      if (mine()) {
        const text = errorText(failure);
        if (isModpackInstallCancelled(text)) setDialogError(t("download.canceled"));
        else if (!isReviewCancelled(text)) {
          setDialogError(text);
          track(review ? "modpack_preview_failed" : "modpack_install_failed", { ...base, category: errorCategory(text) });
        }
      }
    } finally {
      if (mine()) {
        setCurrentReview(null);
        setProgress(null);
      }
      if (mine() || !review) {
        busyRef.current = false;
        setBusy(false);
      }
    }
  };

  const openDialog = () => {
    if (!selected || !isInstallableRelease(selected)) return;
    setDialogError(null);
    setDialogOpen(true);
    if (!inspection && !done) void run();
  };

  const closeDialog = () => {
    if (reviewRef.current) cancelReview();
    setDialogOpen(false);
  };

  const changeFilter = (set: (v: string) => void) => (v: string) => {
    set(v);
    setPage(0);
  };

  if (projectLoading && !project) return <Loading text={t("modpack.loading")} />;
  if (projectError || !project) {
    return (
      <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
        <div>
          <Button variant="ghost" size="sm" onClick={onBack}>
            <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
            {t("common.back")}
          </Button>
        </div>
        <div className="flex flex-col items-center gap-2 py-16 text-center">
          <WifiOff aria-hidden className="size-8 text-muted-foreground" />
          <p className="font-medium">{t("modpack.loadFailed")}</p>
          <p className="max-w-lg text-sm text-muted-foreground">
            <bdi>{projectError}</bdi>
          </p>
          <Button variant="outline" size="sm" onClick={loadProject}>
            {t("modpack.retry")}
          </Button>
        </div>
      </div>
    );
  }

  const gallery = sortedGallery(project.gallery);
  const body = (project.body ?? "").trim();
  const loaderList = (v: ModrinthVersion) => (v.loaders ?? []).map(loaderName).join(", ");
  const anyFilter = game !== ANY || loader !== ANY || channel !== "all" || search !== "";
  const reviewing = reviewId !== null;
  const selectedBlocked = selected ? !isInstallableRelease(selected) || isUnavailableStatus(selected) || !hasMrpack(selected) : true;
  const stepLine = done
    ? t("modpack.stepDone")
    : busy && inspection
      ? t("modpack.stepInstalling")
      : inspection
        ? t("modpack.stepReview")
        : t("modpack.stepPreparing");
  const percent = reviewPercent(progress);
  const gameOptions = distinct(releases.map((r) => r.game_versions));
  const loaderOptions = distinct(releases.map((r) => r.loaders));

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6 p-8">
      <div>
        <Button variant="ghost" size="sm" onClick={onBack} disabled={busy}>
          <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
          {t("modpack.backToBrowsing")}
        </Button>
      </div>
      <header className="flex flex-wrap items-start gap-5">
        {project.icon_url ? (
          <ProjectIcon url={project.icon_url} size={96} className="rounded-2xl" />
        ) : (
          <span className="grid size-24 place-items-center rounded-2xl bg-muted">
            <Package aria-hidden className="size-10 text-muted-foreground" />
          </span>
        )}
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <Badge outline>{t("content.modpacks")}</Badge>
            <span className="text-xs text-muted-foreground">{t("modpack.poweredBy")}</span>
          </div>
          <h1 className="mt-1 text-2xl font-semibold tracking-tight">
            <bdi>{project.title}</bdi>
          </h1>
          {project.description ? (
            <p dir="auto" className="mt-1 text-start text-sm text-muted-foreground">
              {project.description}
            </p>
          ) : (
            <p className="mt-1 text-sm text-muted-foreground">{t("project.noDescription")}</p>
          )}
          <div className="mt-2 flex flex-wrap items-center gap-4 text-xs text-muted-foreground">
            <span className="inline-flex items-center gap-1">
              <Download aria-hidden className="size-3.5" />
              <bdi>{shortCount(project.downloads, i18n.language)}</bdi>
            </span>
            <span className="inline-flex items-center gap-1">
              <Heart aria-hidden className="size-3.5" />
              <bdi>{shortCount(project.followers, i18n.language)}</bdi>
            </span>
            <button
              type="button"
              className="inline-flex items-center gap-1 text-primary hover:underline"
              onClick={() => void api.openUrl(`https://modrinth.com/modpack/${project.slug || project.id}`).catch(() => {})}
            >
              <ExternalLink aria-hidden className="size-3.5" />
              {t("modpack.openModrinth")}
            </button>
          </div>
        </div>
      </header>

      <div role="tablist" className="flex gap-1 border-b">
        {(
          [
            ["overview", t("modpack.overview")],
            ["versions", t("modpack.versions")],
            ...(gallery.length > 0 ? [["gallery", t("modpack.gallery")]] : []),
          ] as Array<["overview" | "versions" | "gallery", string]>
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={cx("-mb-px border-b-2 px-3 py-2 text-sm font-medium", tab === id ? "border-primary" : "border-transparent text-muted-foreground hover:text-foreground")}
          >
            {label}
          </button>
        ))}
      </div>

      {tab === "overview" && (
        <div className="flex flex-col gap-8 lg:flex-row lg:items-start">
          <div className="min-w-0 flex-1">{body ? <Markdown text={body} /> : <p className="text-sm text-muted-foreground">{t("project.noDescription")}</p>}</div>
          <aside className="w-full space-y-4 rounded-xl border bg-card p-4 lg:w-72">
            <div>
              <h2 className="mb-2 text-sm font-semibold">{t("modpack.supportedMinecraft")}</h2>
              <div className="flex flex-wrap gap-1">
                {(project.game_versions ?? []).slice(0, 18).map((g) => (
                  <Badge key={g} dir="ltr" outline>
                    {g}
                  </Badge>
                ))}
              </div>
            </div>
            <div>
              <h2 className="mb-2 text-sm font-semibold">{t("modpack.supportedLoaders")}</h2>
              <div className="flex flex-wrap gap-1">
                {(project.loaders ?? []).map((l) => (
                  <Badge key={l}>{loaderName(l)}</Badge>
                ))}
              </div>
            </div>
          </aside>
        </div>
      )}

      {tab === "gallery" && (
        <div className="grid grid-cols-2 gap-3">
          {gallery.map((g) => (
            <figure key={g.url} className="space-y-1">
              <button type="button" aria-label={g.title || t("modpack.gallery")} onClick={() => setImage(g)} className="block w-full overflow-hidden rounded-lg border">
                <img src={g.url} alt={g.title ?? ""} loading="lazy" className="aspect-video w-full object-cover" />
              </button>
              {g.title && <figcaption className="text-xs text-muted-foreground">{g.title}</figcaption>}
            </figure>
          ))}
        </div>
      )}

      {tab === "versions" && (
        <div className="flex flex-col gap-6 lg:flex-row lg:items-start">
          <div className="min-w-0 flex-1 space-y-3">
            <div className="grid gap-2 sm:grid-cols-3">
              <Input
                value={search}
                disabled={busy}
                onChange={(e) => changeFilter(setSearch)(e.target.value)}
                placeholder={t("modpack.searchVersions")}
                aria-label={t("modpack.searchVersions")}
                className="sm:col-span-3"
              />
              <Select
                label={t("modpack.channel")}
                value={channel}
                disabled={busy}
                onValueChange={changeFilter(setChannel)}
                options={[
                  { value: "all", label: t("modpack.allChannels") },
                  { value: "release", label: t("modpack.release") },
                  { value: "beta", label: t("modpack.beta") },
                  { value: "alpha", label: t("modpack.alpha") },
                ]}
              />
              <Select
                label={t("modpack.minecraft")}
                value={game}
                disabled={busy}
                valueDir="ltr"
                onValueChange={changeFilter(setGame)}
                listClassName="max-h-72 overflow-y-auto"
                options={[{ value: ANY, label: t("modpack.anyMinecraft") }, ...gameOptions.map((g) => ({ value: g, label: g }))]}
              />
              <Select
                label={t("modpack.loader")}
                value={loader}
                disabled={busy}
                onValueChange={changeFilter(setLoader)}
                options={[{ value: ANY, label: t("modpack.anyLoader") }, ...loaderOptions.map((l) => ({ value: l, label: loaderName(l) }))]}
              />
            </div>
            <div className="flex items-center justify-between text-xs text-muted-foreground">
              <span data-testid="release-count">
                {formatNumber(filtered.length, i18n.language)} {t("modpack.releases")}
              </span>
              {anyFilter && (
                <Button
                  size="sm"
                  variant="ghost"
                  disabled={busy}
                  onClick={() => {
                    setGame(ANY);
                    setLoader(ANY);
                    setChannel("all");
                    setSearch("");
                    setPage(0);
                  }}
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
            {releasesLoading ? (
              <Loading text={t("modpack.loadingVersions")} />
            ) : releasesError ? (
              <div className="space-y-2 py-6 text-center">
                <p className="font-medium">{t("modpack.versionsFailed")}</p>
                <p className="text-sm text-muted-foreground">
                  <bdi>{releasesError}</bdi>
                </p>
                <Button size="sm" variant="outline" onClick={loadReleases}>
                  {t("modpack.retry")}
                </Button>
              </div>
            ) : filtered.length === 0 ? (
              <p className="py-10 text-center text-sm text-muted-foreground">{t("modpack.noVersions")}</p>
            ) : (
              <ul className="space-y-2">
                {pageRows.map((r) => {
                  const installable = isInstallableRelease(r);
                  const isSelected = r.id === selectedId;
                  const date = localDate(r.date_published, i18n.language);
                  return (
                    <li key={r.id}>
                      <button
                        type="button"
                        aria-pressed={isSelected}
                        disabled={!installable || busy}
                        onClick={() => select(r)}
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
                            {recommended?.id === r.id && <Badge className="bg-primary/15 text-primary">{t("modpack.recommended")}</Badge>}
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
            {filtered.length > RELEASES_PER_PAGE && (
              <div className="flex items-center justify-center gap-2">
                <Button size="icon-sm" variant="ghost" aria-label={t("modpack.previousPage")} disabled={page <= 0} onClick={() => setPage(page - 1)}>
                  <ChevronLeft aria-hidden className="size-4 rtl:-scale-x-100" />
                </Button>
                <span dir="ltr" className="text-xs tabular-nums text-muted-foreground">
                  {page + 1} / {pages}
                </span>
                <Button size="icon-sm" variant="ghost" aria-label={t("modpack.nextPage")} disabled={page >= pages - 1} onClick={() => setPage(page + 1)}>
                  <ChevronRight aria-hidden className="size-4 rtl:-scale-x-100" />
                </Button>
              </div>
            )}
          </div>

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
                <Button variant="primary" className="w-full" disabled={reviewing || selectedBlocked} onClick={openDialog}>
                  {busy && <Spinner />}
                  {busy ? t("modpack.viewInstallation") : t("modpack.startInstall")}
                </Button>
                <p className="text-xs text-muted-foreground">{t("modpack.newInstanceHint")}</p>
              </>
            )}
          </aside>
        </div>
      )}

      <Dialog.Root open={dialogOpen} onOpenChange={(open) => (open ? setDialogOpen(true) : closeDialog())}>
        <Dialog.Portal>
          <Dialog.Overlay className={overlayClass} />
          <Dialog.Content onCloseAutoFocus={returnDialogFocus} aria-describedby={undefined} className={cx(panelClass, "w-[min(34rem,calc(100vw-2rem))] p-6")}>
            <div className="mb-4 flex items-start gap-3">
              <div className="min-w-0 flex-1">
                <p className="text-xs font-medium text-primary" data-testid="step">
                  {stepLine}
                </p>
                <Dialog.Title className="text-lg font-semibold">
                  <bdi>{project.title}</bdi>
                </Dialog.Title>
                {selected && (
                  <p dir="ltr" className="text-start text-xs text-muted-foreground rtl:text-end">
                    {[versionLabel(selected), (selected.game_versions ?? []).join(", "), loaderList(selected)].join(" · ")}
                  </p>
                )}
              </div>
              {!reviewing && (
                <Dialog.Close asChild>
                  <Button variant="ghost" size="icon-sm" aria-label={t("install.close")}>
                    <X aria-hidden className="size-4" />
                  </Button>
                </Dialog.Close>
              )}
            </div>

            {done ? (
              <div className="flex flex-col items-center gap-2 py-6 text-center">
                <Check aria-hidden className="size-8 text-emerald-500" />
                <p className="font-semibold">
                  <bdi>{name.trim() || project.title}</bdi>
                </p>
                <p className="text-sm text-muted-foreground">{t("modpack.installed")}</p>
              </div>
            ) : reviewing ? (
              <div className="space-y-3 py-2">
                <p className="flex items-center gap-2 text-sm">
                  <Spinner /> {t(reviewStageKey(progress))}
                </p>
                {progress && progress.total_bytes > 0 && (
                  <p className="text-start font-mono text-xs text-muted-foreground">
                    <bdi>{formatOfTotal(formatBytes(progress.bytes, i18n.language), formatBytes(progress.total_bytes, i18n.language), i18n.language)}</bdi>
                  </p>
                )}
                {percent === null ? (
                  <div role="progressbar" aria-label={t("modpack.preparingReview")} className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
                    <div className="h-full w-1/3 animate-pulse rounded-full bg-primary" />
                  </div>
                ) : (
                  <ProgressBar value={percent} label={t("modpack.preparingReview")} />
                )}
                {progress?.current ? (
                  <p dir="ltr" className="truncate text-start text-xs text-muted-foreground rtl:text-end">
                    {progressFileName(progress.current)}
                  </p>
                ) : null}
              </div>
            ) : inspection ? (
              <div className="space-y-3">
                <label className="block space-y-1 text-sm">
                  <span className="font-medium">{t("modpack.instanceName")}</span>
                  <Input value={name} disabled={busy} onChange={(e) => editName(e.target.value)} dir="auto" />
                </label>
                <p dir="ltr" className="text-start text-sm rtl:text-end">
                  Minecraft {inspection.minecraft} · {loaderName(inspection.loader ?? "")} {inspection.loader_version ?? ""}
                </p>
                <p className="text-sm">{t("modpack.requiredFiles", { count: inspection.files?.length ?? 0 })}</p>
                {(inspection.optional_files ?? []).length > 0 && (
                  <fieldset className="space-y-1.5">
                    <legend className="mb-1 text-sm font-medium">{t("modpack.optionalFiles")}</legend>
                    {(inspection.optional_files ?? []).map((f) => {
                      const id = `opt-${f.path}`;
                      return (
                        <div key={f.path} className="flex items-center gap-2">
                          <Checkbox
                            id={id}
                            label={f.path}
                            checked={optional.includes(f.path)}
                            onCheckedChange={(on) => !busy && setOptional((list) => (on ? [...list, f.path] : list.filter((p) => p !== f.path)))}
                          />
                          <label htmlFor={id} dir="ltr" className="font-mono text-xs">
                            {f.path}
                          </label>
                        </div>
                      );
                    })}
                  </fieldset>
                )}
                {(inspection.warnings ?? []).map((w, i) => (
                  <p key={i} className="text-xs text-amber-600 dark:text-amber-400">
                    <bdi>{w}</bdi>
                  </p>
                ))}
                {busy && (
                  <div className="space-y-1 rounded-lg bg-muted/50 p-3 text-sm">
                    <p className="flex items-center gap-2">
                      <Spinner /> {t("modpack.installing")}
                    </p>
                    <p className="text-xs text-muted-foreground">{t("modpack.progressInDownloads")}</p>
                  </div>
                )}
              </div>
            ) : null}

            {dialogError && (
              <p role="alert" className="mt-3 whitespace-pre-line rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive">
                <bdi>{dialogError}</bdi>
              </p>
            )}

            <div className="mt-5 flex justify-end gap-2">
              {done ? (
                <Button
                  variant="primary"
                  onClick={() => {
                    setDialogOpen(false);
                    if (created) onOpenInstance(created);
                  }}
                >
                  {t("modpack.openInstance")}
                </Button>
              ) : reviewing ? (
                <Button variant="outline" onClick={cancelReview}>
                  {t("modpack.cancelReview")}
                </Button>
              ) : (
                <>
                  <Button variant="ghost" onClick={() => setDialogOpen(false)}>
                    {busy ? t("modpack.closeWhileInstalling") : t("install.cancel")}
                  </Button>
                  {inspection ? (
                    <Button variant="primary" disabled={busy || name.trim() === ""} onClick={() => void run()}>
                      {busy && <Spinner />}
                      {busy ? t("modpack.installing") : t("modpack.installRelease")}
                    </Button>
                  ) : (
                    <Button variant="primary" onClick={() => void run()}>
                      {t("modpack.retry")}
                    </Button>
                  )}
                </>
              )}
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      {image && <ImageViewer image={image} onClose={() => setImage(null)} />}
    </div>
  );
}
