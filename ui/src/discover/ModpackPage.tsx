// A Modrinth modpack: its overview, releases and gallery; the review-then-install flow that makes
// a new instance lives in useModpackInstall and its dialog.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Download, ExternalLink, Heart, Package } from "lucide-react";
import { Markdown } from "../components/Markdown";
import { TabGroup, TabList, TabPanel, type TabEntry } from "../components/Tabs";
import { Button } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { Instance } from "../lib/bridge/types";
import { loaderName, shortCount } from "../lib/format";
import { track } from "../lib/telemetry/track";
import { useAmended, useCommandQuery } from "../lib/useCommandQuery";
import { ModpackInstallDialog } from "./ModpackInstallDialog";
import { ModpackReleaseList, SelectedRelease, useReleaseFilters } from "./ModpackReleases";
import { Badge, Loading, LoadFailed, ProjectIcon } from "./parts";
import { ImageViewer, sortedGallery } from "./ProjectPage";
import { ANY, compareReleases, hasMrpack, initialRelease, isInstallableRelease, isUnavailableStatus } from "./rules";
import type { GalleryImage, ModrinthVersion } from "./types";
import { releaseFacts, useModpackInstall } from "./useModpackInstall";
import { imageSource } from "../lib/imageSource";

export interface ModpackPageProps {
  projectId: string;
  initialGame: string;
  initialLoader: string;
  onBack: () => void;
  onInstalled: () => void;
  onOpenInstance: (instance: Instance) => void;
}

type PackTab = "overview" | "versions" | "gallery";

const NONE_MADE: Array<{ versionId: string; instance: Instance }> = [];

export function ModpackPage({ projectId, initialGame, initialLoader, onBack, onInstalled, onOpenInstance }: ModpackPageProps) {
  const { t, i18n } = useTranslation();
  const [tab, setTab] = useState<PackTab>("versions");
  const [notice, setNotice] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [image, setImage] = useState<GalleryImage | null>(null);
  const openedTracked = useRef<string | null>(null);

  const projectQuery = useCommandQuery(() => api.modrinthProject(projectId), [projectId, initialGame, initialLoader]);
  const { error: projectError, reload: loadProject } = projectQuery;
  const project = projectQuery.data ?? null;

  const releasesQuery = useCommandQuery(() => api.modrinthModpackVersions(projectId), [projectId, initialGame, initialLoader]);
  const { data: releasesReply, loading: releasesLoading, error: releasesError, reload: loadReleases } = releasesQuery;
  const releases = useMemo(() => [...(releasesReply ?? [])].sort(compareReleases), [releasesReply]);
  // The player's pick holds for the list it was made in. A new list keeps it where it still
  // has it and otherwise starts from the release that fits the filters the page opened with.
  const [choice, setChoice] = useState<{ of: ModrinthVersion[] | undefined; id: string | null } | null>(null);
  const selectedId = choice && choice.of === releasesReply ? choice.id : (initialRelease(releases, choice?.id ?? null, initialGame, initialLoader)?.id ?? null);
  const setSelectedId = (id: string | null) => setChoice({ of: releasesReply, id });
  const filters = useReleaseFilters(releases, initialGame, initialLoader);
  const selected = releases.find((r) => r.id === selectedId) ?? null;

  // The instances already made from one of this pack's releases, and those made here since.
  const madeQuery = useCommandQuery(
    () =>
      Promise.all([api.listInstances(), api.instancesStatus()])
        .then(([list, statuses]) => {
          const pairs: Array<{ versionId: string; instance: Instance }> = [];
          for (const instance of list) {
            const pack = statuses.find((s) => s.instance_id === instance.id)?.modpack;
            if (pack && pack.project_id === projectId) pairs.push({ versionId: pack.version_id, instance });
          }
          return pairs;
        })
        .catch(() => []),
    [projectId, initialGame, initialLoader],
  );
  const [installedVersions, amendMade] = useAmended(madeQuery.data ?? NONE_MADE);
  const install = useModpackInstall({
    project,
    selected,
    onInstalled,
    onMade: (versionId, instance) => amendMade((list) => [...list, { versionId, instance }]),
  });
  const { busy, reviewing, setName } = install;

  // The name field's draft starts as the pack's title, seeded once per pack when its page first
  // shows it; from there it is the player's.
  useEffect(() => {
    if (!project || openedTracked.current === projectId) return;
    openedTracked.current = projectId;
    setName(project.title);
    track("modpack_project_opened", { project_id: projectId, game: initialGame === ANY ? "any" : initialGame, loader: initialLoader === ANY ? "any" : initialLoader });
  }, [project, projectId, setName, initialGame, initialLoader]);

  // A selection that the filters hide is dropped with a notice.
  useEffect(() => {
    if (selectedId && !releasesLoading && !filters.filtered.some((r) => r.id === selectedId)) {
      setChoice({ of: releasesReply, id: null });
      setNotice(true);
    }
  }, [filters.filtered, selectedId, releasesLoading, releasesReply]);

  const select = (release: ModrinthVersion) => {
    if (release.id !== selectedId) install.releaseChanged();
    setSelectedId(release.id);
    setNotice(false);
    const f = releaseFacts(release);
    track("modpack_version_selected", { project_id: projectId, version_id: release.id, game: f.game, loader: f.loader, channel: release.version_type ?? "unknown" });
  };

  const openDialog = () => {
    if (!selected || !isInstallableRelease(selected)) return;
    install.setDialogError(null);
    setDialogOpen(true);
    if (!install.inspection && !install.done) void install.run();
  };

  const closeDialog = () => {
    if (reviewing) install.cancelReview();
    setDialogOpen(false);
  };

  if (projectError) {
    return <LoadFailed title={t("modpack.loadFailed")} failure={projectError} retry={{ run: loadProject, label: t("modpack.retry") }} onBack={onBack} />;
  }
  // Also for the moment between the answer and the page taking it.
  if (!project) return <Loading text={t("modpack.loading")} />;

  const gallery = sortedGallery(project.gallery);
  const body = (project.body ?? "").trim();
  const selectedBlocked = selected ? !isInstallableRelease(selected) || isUnavailableStatus(selected) || !hasMrpack(selected) : true;
  const tabs: Array<TabEntry<PackTab>> = [
    { value: "overview", label: t("modpack.overview") },
    { value: "versions", label: t("modpack.versions") },
    ...(gallery.length > 0 ? [{ value: "gallery" as const, label: t("modpack.gallery") }] : []),
  ];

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

      <TabGroup value={tab} onValueChange={setTab}>
        <TabList entries={tabs} value={tab} className="flex gap-1 border-b" />
        <TabPanel value={tab}>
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
                    <img src={imageSource(g.url)} alt={g.title ?? ""} loading="lazy" className="aspect-video w-full object-cover" />
                  </button>
                  {g.title && <figcaption className="text-xs text-muted-foreground">{g.title}</figcaption>}
                </figure>
              ))}
            </div>
          )}

          {tab === "versions" && (
            <div className="flex flex-col gap-6 lg:flex-row lg:items-start">
              <ModpackReleaseList filters={filters} loading={releasesLoading} error={releasesError} onRetry={loadReleases} notice={notice} selectedId={selectedId} busy={busy} onSelect={select} />
              <SelectedRelease selected={selected} installedVersions={installedVersions} busy={busy} reviewing={reviewing} blocked={selectedBlocked} onOpenInstance={onOpenInstance} onStart={openDialog} />
            </div>
          )}
        </TabPanel>
      </TabGroup>

      <ModpackInstallDialog
        open={dialogOpen}
        project={project}
        selected={selected}
        install={install}
        onOpen={() => setDialogOpen(true)}
        onClose={closeDialog}
        onDismiss={() => setDialogOpen(false)}
        onOpenInstance={onOpenInstance}
      />
      {image && <ImageViewer image={image} onClose={() => setImage(null)} />}
    </div>
  );
}
