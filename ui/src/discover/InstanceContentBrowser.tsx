// Adds content to one instance (or data packs to one of its worlds): search bound to its version and loader.
import { useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, X } from "lucide-react";
import { TabGroup, TabList, TabPanel } from "../components/Tabs";
import { Button, cx, Spinner, Switch } from "../components/ui";
import { api } from "../lib/bridge/api";
import { LOADER } from "../lib/bridge/loaders.gen";
import { errorSentence } from "../lib/errors/classify";
import { loaderName } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";
import { DependencyBar } from "./DependencyBar";
import { KIND_TABS } from "./DiscoverView";
import { useContentInstall } from "./install";
import { Badge, CategoryList, FilterBox, namesOf } from "./parts";
import { SEARCH_DELAY_MS } from "./rules";
import { SearchColumn } from "./SearchColumn";
import type { ContentKind, InstanceRef } from "./types";

export interface InstanceContentBrowserProps {
  instance: InstanceRef;
  initialKind: ContentKind;
  world?: string | null;
  onBack: () => void;
  onOpenProject: (kind: ContentKind, projectId: string) => void;
  onInstalled: () => void;
}

export function startingKind(instance: InstanceRef, given: ContentKind, world: string | null | undefined): ContentKind {
  if (world) return "datapack";
  if (instance.loader === LOADER.vanilla) return "resourcepack";
  return given;
}

export function InstanceContentBrowser({ instance, initialKind, world = null, onBack, onOpenProject, onInstalled }: InstanceContentBrowserProps) {
  const { t } = useTranslation();
  const [kind, setKind] = useState<ContentKind>(() => startingKind(instance, initialKind, world));
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState("relevance");
  const [pageSize, setPageSize] = useState(20);
  const [page, setPage] = useState(0);
  const [selected, setSelected] = useState<string[]>([]);
  const [hideInstalled, setHideInstalled] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const listTop = useRef<HTMLDivElement>(null);
  const selectedKey = selected.join("\u0000");
  const vanilla = instance.loader === LOADER.vanilla;

  const search = useCommandQuery(
    () => {
      const cats = selectedKey ? selectedKey.split("\u0000") : [];
      return api.modrinthSearch(instance.id, kind, query, sort, cats, pageSize, page * pageSize);
    },
    [instance.id, kind, query, sort, selectedKey, pageSize, page],
    { delayMs: query !== "" ? SEARCH_DELAY_MS : 0 },
  );
  const categoryList = useCommandQuery(() => api.modrinthCategories(kind), [kind]);
  const categories = useMemo(() => namesOf(categoryList.data ?? []), [categoryList.data]);
  // What is installed already, asked again after each install.
  const installed = useCommandQuery(() => (world ? api.worldDatapacks(instance.id, world) : api.modrinthInstalled(instance.id, kind)), [instance.id, kind, world], { keepOnReload: true });
  const installedList = installed.data ?? [];

  const content = useContentInstall({
    onStart: () => setMessage(null),
    onInstalled: (job, files, confirmed) => {
      installed.reload();
      onInstalled();
      setMessage({
        ok: true,
        text: confirmed
          ? t("browse.installedCountFor", { count: files.length, title: job.title })
          : t("browse.installedNames", { files: files.length > 0 ? files.join(", ") : job.title }),
      });
    },
    onFailed: (job, text) => setMessage({ ok: false, text: t("browse.failedFor", { title: job.title, error: errorSentence(text, t) }) }),
  });

  const chooseKind = (next: ContentKind) => {
    if (next === kind) return;
    setKind(next);
    setSelected([]);
    setPage(0);
  };
  const reset = <V,>(set: (v: V) => void) => (v: V) => {
    set(v);
    setPage(0);
  };
  const goPage = (p: number) => {
    setPage(p);
    listTop.current?.scrollIntoView({ behavior: "smooth", block: "start" });
  };

  const installedIds = new Set(installedList.map((e) => e.project_id).filter(Boolean));
  const tabs = world ? KIND_TABS.filter((k) => k.kind === "datapack") : vanilla ? KIND_TABS.filter((k) => k.kind === "resourcepack" || k.kind === "datapack") : KIND_TABS;
  const kindLabel = t(KIND_TABS.find((k) => k.kind === kind)!.label);
  const busy = content.installing !== null;
  const loaderText = loaderName(instance.loader);

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-5 p-8 pb-40">
      <div>
        <Button variant="ghost" size="sm" onClick={onBack}>
          <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
          <span dir="auto">{instance.name}</span>
        </Button>
      </div>
      <header>
        <h1 className="text-2xl font-semibold tracking-tight">
          <bdi>{instance.name}</bdi>
        </h1>
        <p className="mt-1 text-sm text-muted-foreground">
          {world ? t("worlds.installingInto", { world, game: instance.game }) : t("content.installingFor", { game: instance.game, loader: loaderText })}
        </p>
      </header>
      <TabGroup value={kind} onValueChange={chooseKind}>
        <TabList entries={tabs.map((k) => ({ value: k.kind, label: t(k.label) }))} value={kind} className="flex gap-1 border-b" />
        <TabPanel value={kind} className="flex flex-col gap-6 lg:flex-row-reverse lg:items-start">
          <aside className="flex w-full shrink-0 flex-col gap-3 lg:w-64">
            <label className="flex items-center justify-between gap-3 rounded-xl border bg-card px-4 py-3 text-sm">
              {t("browse.hideInstalled")}
              <Switch checked={hideInstalled} onCheckedChange={setHideInstalled} label={t("browse.hideInstalled")} />
            </label>
            <FilterBox title={t("discover.category")} expanded>
              <CategoryList
                names={categories}
                selected={selected}
                onToggle={(name) => {
                  setSelected((list) => (list.includes(name) ? list.filter((n) => n !== name) : [...list, name]));
                  setPage(0);
                }}
              />
            </FilterBox>
          </aside>
          <SearchColumn
            columnRef={listTop}
            search={search}
            query={query}
            onQuery={reset(setQuery)}
            searchLabel={t("browse.searchKind", { kind: kindLabel.toLowerCase() })}
            sort={sort}
            onSort={reset(setSort)}
            pageSize={pageSize}
            onPageSize={reset(setPageSize)}
            page={page}
            onPage={goPage}
            tools={
              <>
                <Badge outline dir="ltr">
                  {instance.game}
                </Badge>
                {kind === "mod" && !vanilla && <Badge outline>{loaderText}</Badge>}
              </>
            }
            notice={
              message && (
                <div role="status" className={cx("flex items-center gap-2 rounded-lg px-3 py-2 text-sm", message.ok ? "bg-emerald-500/12 text-emerald-500" : "bg-destructive/10 text-destructive")}>
                  <span className="flex-1 whitespace-pre-line">
                    <bdi>{message.text}</bdi>
                  </span>
                  <button type="button" aria-label={t("browse.dismiss")} onClick={() => setMessage(null)}>
                    <X aria-hidden className="size-4" />
                  </button>
                </div>
              )
            }
            offlineHint={t("browse.offlineHint")}
            emptyText={t("browse.nothingFor", { loader: loaderText, game: instance.game })}
            shownOf={(hits) => (hideInstalled ? hits.filter((h) => !installedIds.has(h.project_id)) : hits)}
            onOpen={(hit) => onOpenProject(kind, hit.project_id)}
            action={(hit) =>
              installedIds.has(hit.project_id) ? (
                <Button size="sm" variant="outline" disabled>
                  {t("install.installed")}
                </Button>
              ) : (
                <Button
                  size="sm"
                  variant="primary"
                  disabled={busy}
                  onClick={() => void content.start({ instanceId: instance.id, kind, world, project: hit.project_id, title: hit.title, key: hit.project_id })}
                >
                  {content.installing === hit.project_id && <Spinner />}
                  {t("install.install")}
                </Button>
              )
            }
          />
        </TabPanel>
      </TabGroup>
      {content.pending && (
        <DependencyBar
          title={content.pending.job.title}
          plan={content.pending.plan}
          installing={busy}
          onCancel={content.cancel}
          onConfirm={() => void content.confirm()}
        />
      )}
    </div>
  );
}
