// The main window's discover view: Modrinth content and modpacks, and the Tolva catalogue.
import { useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { TabGroup, TabList, TabPanel, type TabEntry } from "../components/Tabs";
import { Button, Select } from "../components/ui";
import { api } from "../lib/bridge/api";
import { loaderName } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";
import { InstancePicker } from "./InstancePicker";
import { ModpackPage } from "./ModpackPage";
import { CategoryList, FilterBox, namesOf, textsOf } from "./parts";
import { ProjectPage } from "./ProjectPage";
import { ANY, anyToEmpty, SEARCH_DELAY_MS } from "./rules";
import { TolvaPackList } from "./TolvaPacks";
import { SearchColumn } from "./SearchColumn";
import type { ContentKind, SearchHit } from "./types";

export type DiscoverMode = "content" | "modpack" | "tolva";
type Tab = ContentKind | "modpack" | "tolva";

export const KIND_TABS: ReadonlyArray<{ kind: ContentKind; label: "content.mods" | "content.resourcePacks" | "content.shaders" | "content.datapacks" }> = [
  { kind: "mod", label: "content.mods" },
  { kind: "resourcepack", label: "content.resourcePacks" },
  { kind: "shader", label: "content.shaders" },
  { kind: "datapack", label: "content.datapacks" },
];

type Opened = { modpack: string } | { kind: ContentKind; project: string } | null;

export interface DiscoverViewProps {
  initialMode: "content" | "modpack";
  onInstalled: () => void;
  onOpenInstance: (id: number) => void;
}

export function DiscoverView({ initialMode, onInstalled, onOpenInstance }: DiscoverViewProps) {
  const { t } = useTranslation();
  const [mode, setMode] = useState<DiscoverMode>(initialMode);
  const [kind, setKind] = useState<ContentKind>("mod");
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState("relevance");
  const [pageSize, setPageSize] = useState(20);
  const [page, setPage] = useState(0);
  const [game, setGame] = useState(ANY);
  const [loader, setLoader] = useState(ANY);
  const [selected, setSelected] = useState<string[]>([]);
  const [opened, setOpened] = useState<Opened>(null);
  const [adding, setAdding] = useState<SearchHit | null>(null);
  const [gameOpen, setGameOpen] = useState(false);
  const [loaderOpen, setLoaderOpen] = useState(false);
  const [categoryOpen, setCategoryOpen] = useState(true);
  const listTop = useRef<HTMLDivElement>(null);

  const selectedKey = selected.join("\u0000");

  const search = useCommandQuery<unknown>(
    mode === "tolva"
      ? null
      : () => {
          const offset = page * pageSize;
          const cats = selectedKey ? selectedKey.split("\u0000") : [];
          return mode === "modpack"
            ? api.modrinthModpackDiscover(anyToEmpty(loader), anyToEmpty(game), query, sort, cats, pageSize, offset)
            : api.modrinthDiscover(kind, anyToEmpty(loader), anyToEmpty(game), query, sort, cats, pageSize, offset);
        },
    [mode, kind, loader, game, query, sort, selectedKey, pageSize, page],
    { delayMs: query !== "" ? SEARCH_DELAY_MS : 0 },
  );

  // Filter lists follow the mode and kind; a list that cannot be read offers no choices.
  const categoryList = useCommandQuery(mode === "tolva" ? null : () => (mode === "modpack" ? api.modrinthModpackCategories() : api.modrinthCategories(kind)), [mode, kind]);
  const loaderList = useCommandQuery(mode === "tolva" ? null : () => (mode === "modpack" ? api.modrinthModpackLoaders() : api.modrinthLoaders(kind)), [mode, kind]);
  const gameList = useCommandQuery(mode === "tolva" ? null : () => api.modrinthGameVersions(), [mode]);
  const categories = useMemo(() => namesOf(categoryList.data ?? []), [categoryList.data]);
  const loaders = useMemo(() => textsOf(loaderList.data ?? []), [loaderList.data]);
  const gameVersions = useMemo(() => textsOf(gameList.data ?? []), [gameList.data]);

  const reset = <V,>(set: (v: V) => void) => (v: V) => {
    set(v);
    setPage(0);
  };

  const chooseTab = (tab: Tab) => {
    setPage(0);
    if (tab !== (mode === "content" ? kind : mode)) {
      // A new kind or mode offers other categories and loaders.
      setSelected([]);
      setLoader(ANY);
    }
    if (tab === "tolva") setMode("tolva");
    else if (tab === "modpack") setMode("modpack");
    else {
      setMode("content");
      setKind(tab);
    }
  };

  const goPage = (p: number) => {
    setPage(p);
    listTop.current?.scrollIntoView({ behavior: "smooth", block: "start" });
  };

  const toggleCategory = (name: string) => {
    setSelected((list) => (list.includes(name) ? list.filter((n) => n !== name) : [...list, name]));
    setPage(0);
  };

  const filtered = game !== ANY || loader !== ANY || selected.length > 0;
  const tab: Tab = mode === "content" ? kind : mode;
  const tabLabel = mode === "modpack" ? t("content.modpacks") : t(KIND_TABS.find((k) => k.kind === kind)!.label);

  if (opened && "modpack" in opened) {
    return (
      <ModpackPage
        projectId={opened.modpack}
        initialGame={game}
        initialLoader={loader}
        onBack={() => setOpened(null)}
        onInstalled={onInstalled}
        onOpenInstance={(instance) => onOpenInstance(instance.id)}
      />
    );
  }
  if (opened) {
    return <ProjectPage kind={opened.kind} projectId={opened.project} onBack={() => setOpened(null)} onInstalled={onInstalled} />;
  }

  const tabs: Array<TabEntry<Tab>> = [
    ...KIND_TABS.map((k) => ({ value: k.kind as Tab, label: t(k.label) })),
    { value: "modpack", label: t("content.modpacks") },
    { value: "tolva", label: t("tolvaPacks.title") },
  ];

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-5 p-8">
      <h1 className="text-2xl font-semibold tracking-tight">{t("discover.title")}</h1>
      <TabGroup value={tab} onValueChange={chooseTab}>
        <TabList entries={tabs} value={tab} label={t("discover.title")} className="flex flex-wrap gap-1 border-b" onChosenAgain={() => chooseTab(tab)} />
        <TabPanel value={tab}>
          {mode === "tolva" ? (
            <TolvaPackList onInstalled={onInstalled} onOpenInstance={(instance) => onOpenInstance(instance.id)} />
          ) : (
            <div className="flex flex-col gap-6 lg:flex-row-reverse lg:items-start">
              <aside className="flex w-full shrink-0 flex-col gap-3 lg:w-64">
                <FilterBox title={t("discover.gameVersion")} expanded={gameOpen} onToggle={() => setGameOpen((v) => !v)}>
                  <Select
                    label={t("discover.gameVersion")}
                    value={game}
                    onValueChange={reset(setGame)}
                    valueDir="ltr"
                    listClassName="max-h-72 overflow-y-auto"
                    options={[{ value: ANY, label: t("discover.anyVersion") }, ...gameVersions.map((v) => ({ value: v, label: v }))]}
                  />
                </FilterBox>
                {(mode === "modpack" || kind === "mod") && (
                  <FilterBox title={t("discover.loader")} expanded={loaderOpen} onToggle={() => setLoaderOpen((v) => !v)}>
                    <Select
                      label={t("discover.loader")}
                      value={loader}
                      onValueChange={reset(setLoader)}
                      options={[{ value: ANY, label: t("discover.anyLoader") }, ...loaders.map((l) => ({ value: l, label: loaderName(l) }))]}
                    />
                  </FilterBox>
                )}
                <FilterBox title={t("discover.category")} expanded={categoryOpen} onToggle={() => setCategoryOpen((v) => !v)}>
                  <CategoryList names={categories} selected={selected} onToggle={toggleCategory} />
                </FilterBox>
              </aside>

              <SearchColumn
                columnRef={listTop}
                search={search}
                query={query}
                onQuery={reset(setQuery)}
                searchLabel={t("discover.search", { kind: tabLabel.toLowerCase() })}
                sort={sort}
                onSort={reset(setSort)}
                pageSize={pageSize}
                onPageSize={reset(setPageSize)}
                page={page}
                onPage={goPage}
                tools={
                  filtered && (
                    <Button
                      variant="ghost"
                      size="sm"
                      onClick={() => {
                        setGame(ANY);
                        setLoader(ANY);
                        setSelected([]);
                        setPage(0);
                      }}
                    >
                      {t("discover.clearFilters")}
                    </Button>
                  )
                }
                offlineHint={t("discover.unreachableHint")}
                emptyText={t("discover.nothingMatches")}
                onOpen={(hit) => setOpened(mode === "modpack" ? { modpack: hit.project_id } : { kind, project: hit.project_id })}
                action={(hit) =>
                  mode === "modpack" ? (
                    <Button size="sm" variant="primary" onClick={() => setOpened({ modpack: hit.project_id })}>
                      {t("discover.chooseVersion")}
                    </Button>
                  ) : (
                    <Button size="sm" variant="primary" onClick={() => setAdding(hit)}>
                      {t("discover.addToInstance")}
                    </Button>
                  )
                }
              />
            </div>
          )}
        </TabPanel>
      </TabGroup>
      {adding && <InstancePicker hit={adding} kind={kind} onClose={() => setAdding(null)} onInstalled={onInstalled} />}
    </div>
  );
}

// The instance page loads these with this view, as one piece.
export { InstanceContentBrowser } from "./InstanceContentBrowser";
export { ProjectPage } from "./ProjectPage";
