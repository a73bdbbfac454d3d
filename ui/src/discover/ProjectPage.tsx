// One Modrinth project (mod, resource pack, shader, data pack) with its versions, gallery and install.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Check, Download, Heart, X } from "lucide-react";
import { TabGroup, TabList, TabPanel, type TabEntry } from "../components/Tabs";
import { Button, Spinner } from "../components/ui";
import { ErrorCard } from "../lib/errors/ErrorCard";
import { api } from "../lib/bridge/api";
import { loaderName, shortCount } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";
import { DependencyBar } from "./DependencyBar";
import { useContentInstall } from "./install";
import { InstancePicker } from "./InstancePicker";
import { Markdown } from "../components/Markdown";
import { Badge, Loading, LoadFailed, ProjectIcon } from "./parts";
import { localDate, tagLabel } from "./rules";
import type { GalleryImage, InstanceRef, ModrinthVersion, Project, SearchHit } from "./types";
import type { Failure } from "../lib/errors/failures";
import { imageSource } from "../lib/imageSource";

export const TYPE_COLOURS: Record<string, string> = {
  release: "bg-emerald-500/15 text-emerald-500",
  beta: "bg-amber-500/15 text-amber-500",
  alpha: "bg-red-500/15 text-red-500",
};

export function hitOfProject(p: Project): SearchHit {
  return {
    project_id: p.id,
    slug: p.slug,
    title: p.title,
    description: p.description,
    categories: p.categories,
    project_type: p.project_type,
    downloads: p.downloads,
    icon_url: p.icon_url,
    author: "",
    follows: p.followers,
    date_modified: null,
    client_side: p.client_side,
    server_side: p.server_side,
    display_categories: [],
  };
}

/** "release", "beta" and "alpha" in the page's language; other types as they are. */
export function typeLabel(t: (key: "modpack.release" | "modpack.beta" | "modpack.alpha") => string, type: string): string {
  if (type === "release") return t("modpack.release");
  if (type === "beta") return t("modpack.beta");
  if (type === "alpha") return t("modpack.alpha");
  return type;
}

const NO_VERSIONS: ModrinthVersion[] = [];

const counts = (side: string | null | undefined) => side === "required" || side === "optional";

export function ImageViewer({ image, onClose }: { image: GalleryImage; onClose: () => void }) {
  const { t } = useTranslation();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <button
      type="button"
      aria-label={t("project.closeImage")}
      onClick={onClose}
      className="fixed inset-0 z-50 grid place-items-center bg-black/70 p-8 backdrop-blur-md"
    >
      <img src={imageSource(image.url)} alt={image.title ?? ""} className="max-h-full max-w-full rounded-lg object-contain shadow-2xl" />
    </button>
  );
}

export function sortedGallery(gallery: GalleryImage[] | null | undefined): GalleryImage[] {
  return [...(gallery ?? [])].sort((a, b) => (a.ordering ?? 0) - (b.ordering ?? 0));
}

export interface ProjectPageProps {
  kind: string;
  projectId: string;
  instance?: InstanceRef | null;
  world?: string | null;
  onBack: () => void;
  onInstalled: () => void;
}

export function ProjectPage({ kind, projectId, instance = null, world = null, onBack, onInstalled }: ProjectPageProps) {
  const { t, i18n } = useTranslation();
  const [tab, setTab] = useState<"description" | "versions" | "gallery">("description");
  const [message, setMessage] = useState<{ ok: true; text: string } | { ok: false; text: Failure } | null>(null);
  const [image, setImage] = useState<GalleryImage | null>(null);
  const [picker, setPicker] = useState(false);
  const top = useRef<HTMLDivElement>(null);
  const shown = useRef(false);
  const instanceId = instance?.id ?? null;

  // What the instance (or world) has installed already, asked again after each install.
  const installedQuery = useCommandQuery(
    instanceId === null ? null : () => (world ? api.worldDatapacks(instanceId, world) : api.modrinthInstalled(instanceId, kind)),
    [instanceId, kind, world],
    { keepOnReload: true },
  );
  const installedList = installedQuery.data ?? [];

  // The page keeps showing the last project while the next one loads, then goes back to its top.
  const details = useCommandQuery(() => {
    const versionsRequest = instanceId !== null ? api.modrinthVersions(instanceId, kind, projectId) : api.modrinthProjectVersions(kind, projectId);
    return Promise.all([
      api.modrinthProject(projectId).then((p) => ({ ok: true as const, p }), () => ({ ok: false as const })),
      versionsRequest.then((v) => v ?? [], (): ModrinthVersion[] => []),
    ]);
  }, [projectId, kind, instanceId, world], { keepOnChange: true });
  const loading = details.loading;
  const [answer, versionsAnswer] = details.data ?? [null, NO_VERSIONS];
  const project = answer?.ok ? answer.p : null;
  const versions = answer?.ok ? versionsAnswer : NO_VERSIONS;
  const failed = !loading && answer !== null && !answer.ok;
  useEffect(() => {
    if (shown.current) top.current?.scrollIntoView({ behavior: "smooth", block: "start" });
  }, [projectId, kind, instanceId, world]);
  useEffect(() => {
    if (project) shown.current = true;
  }, [project]);

  const content = useContentInstall({
    onStart: () => setMessage(null),
    onInstalled: (_job, files, confirmed) => {
      void installedQuery.reload();
      onInstalled();
      setMessage({ ok: true, text: confirmed ? t("install.placedCount", { count: files.length }) : t("install.placed", { files: files.join(", ") }) });
    },
    onFailed: (_job, text) => setMessage({ ok: false, text }),
  });

  const installVersion = (versionId: string | null) => {
    if (!instance || !project) {
      setPicker(true);
      return;
    }
    void content.start({ instanceId: instance.id, kind, world, project: project.id, versionId, title: project.title, key: project.id });
  };

  if (loading && !project) return <Loading text={t("project.loading")} />;
  if (failed) return <LoadFailed title={t("discover.unreachable")} hint={t("project.needsDetails")} onBack={onBack} />;
  // Also for the moment between the answer and the page taking it.
  if (!project) return <Loading text={t("project.loading")} />;

  const installed = installedList.some((e) => e.project_id === project.id);
  const busy = content.installing !== null;
  const gallery = sortedGallery(project.gallery);
  const badges = [...(project.categories ?? []), ...(project.additional_categories ?? [])].slice(0, 6);
  const links = [
    { url: project.issues_url, label: t("project.issues") },
    { url: project.source_url, label: t("project.source") },
    { url: project.wiki_url, label: t("project.wiki") },
    { url: project.discord_url, label: t("project.discord") },
  ].filter((l): l is { url: string; label: string } => !!l.url);
  const gameVersions = [...(project.game_versions ?? [])].slice(-14).reverse();
  const client = counts(project.client_side);
  const server = counts(project.server_side);
  const body = (project.body ?? "").trim();

  const tabs: Array<TabEntry<"description" | "versions" | "gallery">> = [
    { value: "description", label: t("project.description") },
    { value: "versions", label: t("project.versionsTab", { count: versions.length }) },
    ...(gallery.length > 0 ? [{ value: "gallery" as const, label: t("project.galleryTab", { count: gallery.length }) }] : []),
  ];

  return (
    <div ref={top} className="mx-auto flex w-full max-w-6xl flex-col gap-6 p-8 pb-40">
      <div>
        <Button variant="ghost" size="sm" onClick={onBack}>
          <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
          {t("project.backToBrowsing")}
        </Button>
      </div>
      <header className="flex flex-wrap items-start gap-5">
        <ProjectIcon url={project.icon_url} size={96} className="rounded-2xl" />
        <div className="min-w-0 flex-1">
          <h1 className="text-2xl font-semibold tracking-tight">
            <bdi>{project.title}</bdi>
          </h1>
          {project.description ? (
            <p dir="auto" className="mt-1 text-start text-sm text-muted-foreground">
              {project.description}
            </p>
          ) : null}
          <div className="mt-2 flex flex-wrap items-center gap-4 text-xs text-muted-foreground">
            <span className="inline-flex items-center gap-1">
              <Download aria-hidden className="size-3.5" />
              {t("project.downloads", { total: shortCount(project.downloads, i18n.language) })}
            </span>
            <span className="inline-flex items-center gap-1">
              <Heart aria-hidden className="size-3.5" />
              {t("project.followers", { total: shortCount(project.followers, i18n.language) })}
            </span>
          </div>
          <div className="mt-2 flex flex-wrap gap-1.5">
            {badges.map((c) => (
              <Badge key={c}>{tagLabel(t, c)}</Badge>
            ))}
          </div>
        </div>
        <Button size="lg" variant="primary" disabled={installed || busy} onClick={() => installVersion(null)}>
          {busy ? <Spinner /> : installed ? <Check aria-hidden className="size-4" /> : <Download aria-hidden className="size-4" />}
          {installed ? t("install.installed") : t("install.install")}
        </Button>
      </header>

      {message && !message.ok && <ErrorCard error={message.text} variant="inline" compact autoDismissMs={0} onDismiss={() => setMessage(null)} />}
      {message?.ok && (
        <div role="status" className="flex items-center gap-2 rounded-lg bg-emerald-500/12 px-3 py-2 text-sm text-emerald-500">
          <span className="flex-1 whitespace-pre-line">
            <bdi>{message.text}</bdi>
          </span>
          <button type="button" aria-label={t("browse.dismiss")} onClick={() => setMessage(null)}>
            <X aria-hidden className="size-4" />
          </button>
        </div>
      )}

      <div className="flex flex-col gap-8 lg:flex-row lg:items-start">
        <div className="min-w-0 flex-1">
          <TabGroup value={tab} onValueChange={setTab}>
            <TabList entries={tabs} value={tab} className="mb-4 flex gap-1 border-b" />
            <TabPanel value={tab}>
              {tab === "description" &&
                (body ? <Markdown text={body} /> : <p className="text-sm text-muted-foreground">{t("project.noDescription")}</p>)}
              {tab === "versions" &&
                (versions.length === 0 ? (
                  <p className="text-sm text-muted-foreground">
                    {instance ? t("project.noBuildFits", { loader: instance.loader, game: instance.game }) : t("project.noVersions")}
                  </p>
                ) : (
                  <ul className="space-y-2">
                    {versions.map((v) => {
                      const date = v.date_published ? localDate(v.date_published, i18n.language) : null;
                      return (
                        <li key={v.id} className="flex items-center gap-3 rounded-lg border bg-card px-4 py-3" data-testid="version">
                          <div className="min-w-0 flex-1">
                            <div className="flex flex-wrap items-center gap-2">
                              <span dir="ltr" className="font-semibold">
                                {v.version_number}
                              </span>
                              {v.version_type && <Badge className={TYPE_COLOURS[v.version_type] ?? ""}>{typeLabel(t, v.version_type)}</Badge>}
                              {v.offline && <Badge outline>{t("project.availableOffline")}</Badge>}
                            </div>
                            <p dir="ltr" className="mt-0.5 text-start text-xs text-muted-foreground rtl:text-end">
                              {(v.game_versions ?? []).join(", ")}
                              {(v.loaders ?? []).length > 0 ? ` · ${(v.loaders ?? []).map(loaderName).join(", ")}` : ""}
                              {date !== null ? ` · ${date}` : ""}
                            </p>
                          </div>
                          <Button size="sm" variant="outline" disabled={busy} onClick={() => installVersion(v.id)}>
                            {t("install.install")}
                          </Button>
                        </li>
                      );
                    })}
                  </ul>
                ))}
              {tab === "gallery" && (
                <div className="grid grid-cols-2 gap-3">
                  {gallery.map((g) => (
                    <figure key={g.url} className="space-y-1">
                      <button type="button" onClick={() => setImage(g)} aria-label={g.title || t("modpack.gallery")} className="block w-full overflow-hidden rounded-lg border">
                        <img src={imageSource(g.url)} alt={g.title ?? ""} loading="lazy" className="aspect-video w-full object-cover" />
                      </button>
                      {g.title && (
                        <figcaption className="text-xs text-muted-foreground">
                          <bdi>{g.title}</bdi>
                        </figcaption>
                      )}
                    </figure>
                  ))}
                </div>
              )}
            </TabPanel>
          </TabGroup>
        </div>

        <aside className="flex w-full shrink-0 flex-col gap-4 lg:w-72">
          <section className="rounded-xl border bg-card p-4">
            <h2 className="mb-3 text-sm font-semibold">{t("project.compatibility")}</h2>
            <h3 className="mb-1.5 text-xs font-medium text-muted-foreground">{t("project.javaEdition")}</h3>
            <div className="flex flex-wrap gap-1">
              {gameVersions.map((g) => (
                <Badge key={g} dir="ltr" outline={g === instance?.game} className={g === instance?.game ? "border-primary text-primary" : ""}>
                  {g}
                </Badge>
              ))}
            </div>
            {(project.loaders ?? []).length > 0 && (
              <>
                <h3 className="mb-1.5 mt-3 text-xs font-medium text-muted-foreground">{t("project.platforms")}</h3>
                <div className="flex flex-wrap gap-1">
                  {(project.loaders ?? []).map((l) => (
                    <Badge key={l}>{loaderName(l)}</Badge>
                  ))}
                </div>
              </>
            )}
            {(client || server) && (
              <>
                <h3 className="mb-1.5 mt-3 text-xs font-medium text-muted-foreground">{t("project.environments")}</h3>
                <div className="flex flex-wrap gap-1">
                  {client && <Badge>{t("project.clientSide")}</Badge>}
                  {server && <Badge>{t("project.serverSide")}</Badge>}
                </div>
              </>
            )}
          </section>
          {links.length > 0 && (
            <section className="rounded-xl border bg-card p-4">
              <h2 className="mb-2 text-sm font-semibold">{t("project.links")}</h2>
              <ul className="space-y-1">
                {links.map((l) => (
                  <li key={l.label}>
                    <button type="button" className="text-sm text-primary hover:underline" onClick={() => void api.openUrl(l.url).catch(() => {})}>
                      {l.label}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </aside>
      </div>

      {content.pending && (
        <DependencyBar
          title={project.title}
          plan={content.pending.plan}
          installing={busy}
          onCancel={content.cancel}
          onConfirm={() => void content.confirm()}
        />
      )}
      {image && <ImageViewer image={image} onClose={() => setImage(null)} />}
      {picker && <InstancePicker hit={hitOfProject(project)} kind={kind} onClose={() => setPicker(false)} onInstalled={onInstalled} />}
    </div>
  );
}
