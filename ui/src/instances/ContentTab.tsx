// The instance page's first tab: everything in the instance's content folders, from Modrinth or
// put there by hand, with search, kind filter, sort, enabling, removal and browsing for more.
import { useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { Boxes, Database, FolderOpen, Image, Package, RefreshCw, Search, Sparkles, Trash2, TriangleAlert } from "lucide-react";
import { Button, cx, ErrorLine, Input, Select, Spinner, Switch } from "../components/ui";
import { RichText } from "../i18n/RichText";
import { api } from "../lib/bridge/api";
import { LOADER } from "../lib/bridge/loaders.gen";
import { asFailure, type Failure } from "../lib/errors/failures";
import { formatBytes } from "../lib/format";
import type { ContentKind, InstanceRef, Project } from "../discover/types";
import { imageSource } from "../lib/imageSource";
import { useCommandQuery } from "../lib/useCommandQuery";
import type { InstalledContentEntry } from "../lib/bridge/types";

export const CONTENT_KINDS: ReadonlyArray<{
  kind: ContentKind;
  label: "content.mods" | "content.resourcePacks" | "content.shaders" | "content.datapacks";
  folder: string;
  icon: ComponentType<{ className?: string }>;
}> = [
  { kind: "mod", label: "content.mods", folder: "mods", icon: Boxes },
  { kind: "resourcepack", label: "content.resourcePacks", folder: "resourcepacks", icon: Image },
  { kind: "shader", label: "content.shaders", folder: "shaderpacks", icon: Sparkles },
  { kind: "datapack", label: "content.datapacks", folder: "datapacks", icon: Database },
];

export const CONTENT_SORTS = [
  { id: "az", label: "content.sortAz" },
  { id: "za", label: "content.sortZa" },
  { id: "size", label: "content.sortSize" },
] as const;
export type ContentSort = (typeof CONTENT_SORTS)[number]["id"];

/** One listed item with the kind it was listed under. */
/** An installed file of one kind, as modrinth_installed lists it. */
export type ContentEntry = InstalledContentEntry & { kind: ContentKind };

export interface ProjectDetail {
  title: string;
  icon: string | null;
}

/** The kinds an instance can hold: a vanilla game only resource packs and data packs. */
export function kindsFor(loader: string) {
  return loader === LOADER.vanilla ? CONTENT_KINDS.filter((k) => k.kind === "resourcepack" || k.kind === "datapack") : CONTENT_KINDS;
}

export const withoutDisabled = (name: string) => name.replace(/\.disabled$/, "");

export function displayName(entry: ContentEntry, details: Map<string, ProjectDetail>): string {
  const detail = entry.project_id ? details.get(entry.project_id) : undefined;
  return detail?.title ?? withoutDisabled(entry.filename);
}

/** The entries of the filter that match the trimmed search (name or file, any case), sorted. */
export function visibleContent(
  entries: ContentEntry[],
  details: Map<string, ProjectDetail>,
  filter: ContentKind | "all",
  search: string,
  sort: ContentSort,
  locale: string,
): ContentEntry[] {
  const needle = search.trim().toLocaleLowerCase();
  const shown = entries.filter(
    (e) =>
      (filter === "all" || e.kind === filter) &&
      (!needle || displayName(e, details).toLocaleLowerCase().includes(needle) || e.filename.toLocaleLowerCase().includes(needle)),
  );
  if (sort === "size") return shown.sort((a, b) => b.size - a.size);
  const az = shown.sort((a, b) => displayName(a, details).localeCompare(displayName(b, details), locale));
  return sort === "za" ? az.reverse() : az;
}

/** Titles and icons of the projects, from a `modrinth_projects` reply. */
export function detailsOf(projects: Project[] | null): Map<string, ProjectDetail> {
  return new Map((projects ?? []).map((p) => [p.id, { title: p.title || p.id, icon: p.icon_url }]));
}

export interface ContentTabProps {
  instance: InstanceRef;
  onBrowse: (kind: ContentKind) => void;
}

const NO_ENTRIES: ContentEntry[] = [];
const NO_DETAILS = new Map<string, ProjectDetail>();

export function ContentTab({ instance, onBrowse }: ContentTabProps) {
  const { t, i18n } = useTranslation();
  const kinds = kindsFor(instance.loader);
  const vanilla = instance.loader === LOADER.vanilla;
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<{ lead: string; text: Failure } | null>(null);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<ContentSort>("az");
  const [filter, setFilter] = useState<ContentKind | "all">("all");
  const kindKey = kinds.map((k) => k.kind).join(",");

  // Every kind's files and whether shaders can load; after a change the list on screen stays
  // until the new one arrives.
  const listing = useCommandQuery(
    async () => {
      const lists = await Promise.all(
        kindKey.split(",").map((kind) =>
          api.modrinthInstalled(instance.id, kind).then(
            (reply) => (reply ?? []).map((entry) => ({ ...entry, kind: kind as ContentKind })),
            () => [] as ContentEntry[],
          ),
        ),
      );
      const support = await api.modrinthShaderSupport(instance.id).then(
        (answer) => answer !== false,
        () => true,
      );
      return { entries: lists.flat(), shaderSupport: support };
    },
    [instance.id, kindKey],
    { keepOnReload: true },
  );
  const load = listing.reload;
  const loading = listing.data === undefined;
  const entries = listing.data?.entries ?? NO_ENTRIES;
  const shaderSupport = listing.data?.shaderSupport ?? true;
  // The projects' names and icons, asked once the files name them; the names shown stay until
  // those of a changed set arrive, and without an answer the files show their own names.
  const ids = [...new Set(entries.map((e) => e.project_id).filter((id): id is string => !!id))];
  const idsKey = ids.join(",");
  const projects = useCommandQuery(
    ids.length === 0
      ? null
      : () =>
          api.modrinthProjects(idsKey.split(",")).then(
            (reply) => detailsOf(reply),
            () => NO_DETAILS,
          ),
    [idsKey],
    { keepOnChange: true },
  );
  const details = projects.data ?? NO_DETAILS;

  const toggle = async (entry: ContentEntry) => {
    setBusy(entry.filename);
    setError(null);
    try {
      await api.modrinthSetEnabled(instance.id, entry.kind, entry.filename, !entry.enabled);
      await load();
    } catch (failure) {
      setError({ lead: t(entry.enabled ? "content.cantDisable" : "content.cantEnable", { file: entry.filename }), text: asFailure(failure) });
    } finally {
      setBusy(null);
    }
  };

  const remove = async (entry: ContentEntry) => {
    setBusy(entry.filename);
    setError(null);
    try {
      await api.modrinthRemove(instance.id, entry.kind, entry.filename);
      await load();
    } catch (failure) {
      setError({ lead: t("content.cantRemove", { file: entry.filename }), text: asFailure(failure) });
    } finally {
      setBusy(null);
    }
  };

  const browse = () => onBrowse(vanilla ? "resourcepack" : "mod");
  const folder = filter === "all" ? "mods" : (CONTENT_KINDS.find((k) => k.kind === filter)?.folder ?? "mods");

  if (loading) {
    return (
      <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted-foreground">
        <Spinner />
        {t("content.reading")}
      </div>
    );
  }

  const shown = visibleContent(entries, details, filter, search, sort, i18n.language);
  const shaderWarning = !vanilla && !shaderSupport && entries.some((e) => e.kind === "shader");

  return (
    <div className="space-y-3" data-testid="content-tab">
      <div className="flex flex-wrap items-center gap-2">
        <div className="relative min-w-48 flex-1">
          <Search aria-hidden className="pointer-events-none absolute start-3 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t("content.searchProjects", { count: entries.length })}
            aria-label={t("content.searchProjects", { count: entries.length })}
            className="h-9 ps-9"
          />
        </div>
        <Button variant="outline" size="sm" onClick={() => void api.openInstancePath(instance.id, folder).catch(() => {})}>
          <FolderOpen aria-hidden className="size-4" />
          {t("content.openFolder")}
        </Button>
        <Button variant="primary" size="sm" onClick={browse}>
          <Package aria-hidden className="size-4" />
          {t("content.browse")}
        </Button>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <Select
          value={sort}
          onValueChange={(v) => setSort(v as ContentSort)}
          options={CONTENT_SORTS.map((s) => ({ value: s.id, label: t(s.label) }))}
          label={t("content.sortBy")}
          className="w-40"
        />
        <div className="flex flex-wrap gap-1" role="group">
          {[{ kind: "all" as const, label: "content.all" as const }, ...kinds].map((k) => (
            <Button key={k.kind} size="sm" variant={filter === k.kind ? "primary" : "outline"} aria-pressed={filter === k.kind} onClick={() => setFilter(k.kind)}>
              {t(k.label)}
            </Button>
          ))}
        </div>
        <Button variant="ghost" size="sm" className="ms-auto" onClick={() => void load()}>
          <RefreshCw aria-hidden className="size-4" />
          {t("content.refresh")}
        </Button>
      </div>
      {error && <ErrorLine lead={error.lead} text={error.text} onDismiss={() => setError(null)} />}
      {shaderWarning && (
        <p className="flex items-center gap-2 rounded-lg bg-amber-500/12 px-3 py-2 text-sm text-amber-500">
          <TriangleAlert aria-hidden className="size-4 shrink-0" />
          <span>
            <RichText text={t("content.noShaderLoader")} />
          </span>
        </p>
      )}
      {entries.length === 0 ? (
        <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed py-12 text-center text-sm">
          <Package aria-hidden className="size-8 text-muted-foreground" />
          <p className="font-medium">{t("content.nothingInstalled")}</p>
          <p className="text-muted-foreground">{vanilla ? t("content.vanillaOnlyPacks") : t("content.addFor", { loader: instance.loader, game: instance.game })}</p>
          <Button variant="primary" size="sm" className="mt-2" onClick={browse}>
            {t("content.browse")}
          </Button>
        </div>
      ) : (
        <table className="w-full text-sm">
          <thead className="text-xs text-muted-foreground">
            <tr className="border-b">
              <th className="py-2 text-start font-medium">{t("content.project")}</th>
              <th className="py-2 text-start font-medium">{t("content.version")}</th>
              <th className="py-2 text-end font-medium">{t("content.actions")}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((entry) => {
              const detail = entry.project_id ? details.get(entry.project_id) : undefined;
              const KindIcon = CONTENT_KINDS.find((k) => k.kind === entry.kind)?.icon ?? Package;
              const name = displayName(entry, details);
              const rowBusy = busy === entry.filename;
              return (
                <tr key={`${entry.kind}/${entry.filename}`} className="border-b last:border-0" data-testid="content-row">
                  <td className="py-2">
                    <div className="flex items-center gap-3">
                      {imageSource(detail?.icon) ? (
                        <img src={imageSource(detail?.icon)} alt="" className="size-9 rounded-md object-cover" />
                      ) : (
                        <span className="grid size-9 place-items-center rounded-md bg-muted">
                          <KindIcon aria-hidden className="size-4 text-muted-foreground" />
                        </span>
                      )}
                      <div className="min-w-0">
                        <p className={cx("truncate font-medium", !entry.enabled && "text-muted-foreground line-through")}>
                          <bdi>{name}</bdi>
                        </p>
                        {!entry.project_id && <span className="mt-0.5 inline-block rounded-full border px-2 text-[0.7rem] text-muted-foreground">{t("content.addedByHand")}</span>}
                      </div>
                    </div>
                  </td>
                  <td className="py-2">
                    <p dir="ltr" className="text-start">
                      {entry.version_number ?? <bdi>{formatBytes(entry.size, i18n.language)}</bdi>}
                    </p>
                    <p dir="ltr" className="truncate text-start text-xs text-muted-foreground">
                      {withoutDisabled(entry.filename)}
                    </p>
                  </td>
                  <td className="py-2">
                    <div className="flex items-center justify-end gap-2">
                      <Switch checked={entry.enabled} disabled={rowBusy} label={name} onCheckedChange={() => void toggle(entry)} />
                      <Button variant="ghost" size="icon" disabled={rowBusy} aria-label={`${t("content.remove")} ${name}`} onClick={() => void remove(entry)} className="hover:text-destructive">
                        {rowBusy ? <Spinner /> : <Trash2 aria-hidden className="size-4" />}
                      </Button>
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
