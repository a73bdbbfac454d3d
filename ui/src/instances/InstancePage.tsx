import { lazy, Suspense, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Clock, FolderOpen, FolderTree, Globe2, ImagePlus, Package, RotateCcw, ScrollText, Trash2 } from "lucide-react";
import { TabGroup, TabList, TabPanel } from "../components/Tabs";
import { Button, ErrorLine, Spinner, Tip } from "../components/ui";
import { api } from "../lib/bridge/api";
import { openFileDialog } from "../lib/bridge/shell";
import type { LoaderCode } from "../lib/bridge/loaders.gen";
import type { Instance } from "../lib/bridge/types";
import { asFailure, type Failure } from "../lib/errors/failures";
import { features } from "../lib/features";
import { formatTimestamp } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";
import type { ContentKind } from "../discover/types";
import { ContentTab } from "./ContentTab";
import { InstanceSharePanel } from "../servers/InstanceSharePanel";
import { FilesTab } from "./FilesTab";
import { InstanceIcon } from "./InstanceIcon";
import { PlayButton, versionLine } from "./InstancesView";
import { LogsTab } from "./LogsTab";
import { WorldsTab } from "./WorldsTab";

// The browser and the project page load with the discover views, not with the first page.
const InstanceContentBrowser = lazy(() => import("../discover/DiscoverView").then((m) => ({ default: m.InstanceContentBrowser })));
const ProjectPage = lazy(() => import("../discover/DiscoverView").then((m) => ({ default: m.ProjectPage })));

// What the launch command says about the account, as a sentence; a state this page does not
// know is not shown at all.
const LAUNCH_NOTES = {
  offline: "instance.launchOffline",
  signed_in: "instance.launchSignedIn",
  confirmed: "instance.launchConfirmed",
  unverified: "instance.launchUnverified",
  fell_back_offline: "instance.launchFellBackOffline",
} as const;
type LaunchNoteKey = (typeof LAUNCH_NOTES)[keyof typeof LAUNCH_NOTES];
export const launchNoteKey = (note: string): LaunchNoteKey | null => (LAUNCH_NOTES as Record<string, LaunchNoteKey>)[note] ?? null;

export type InstanceTab = "content" | "files" | "worlds" | "logs";

export const INSTANCE_TABS: ReadonlyArray<{ id: InstanceTab; label: "instance.tabContent" | "instance.tabFiles" | "instance.tabWorlds" | "instance.tabLogs"; icon: ComponentType<{ className?: string }> }> = [
  { id: "content", label: "instance.tabContent", icon: Package },
  { id: "files", label: "instance.tabFiles", icon: FolderTree },
  { id: "worlds", label: "instance.tabWorlds", icon: Globe2 },
  { id: "logs", label: "instance.tabLogs", icon: ScrollText },
];

/** The tabs whose commands exist; the others keep their place in the order. */
export function shownTabs() {
  return INSTANCE_TABS.filter((tab) => (tab.id === "content" ? features.instanceContent : tab.id === "worlds" ? features.worlds : true));
}

/** The loader names of the page (any other code is shown as it is). */
const PAGE_LOADER_NAMES: Record<string, string> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  quilt: "Quilt",
  forge: "Forge",
  neoforge: "NeoForge",
  optifine: "OptiFine",
} satisfies Record<LoaderCode, string>;
const pageLoaderName = (code: string) => PAGE_LOADER_NAMES[code] ?? code;

const IMAGE_FILTER = [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp"] }];

export interface InstancePageProps {
  instance: Instance;
  installed: boolean | undefined;
  busy: boolean;
  disabled: boolean;
  launchNote: string | null;
  onBack: () => void;
  onPlay: () => void;
  onForget: () => void;
  onIconChanged: () => void;
}

export function InstancePage(props: InstancePageProps) {
  const { t, i18n } = useTranslation();
  const { instance } = props;
  const tabs = shownTabs();
  const [tab, setTab] = useState<InstanceTab>(tabs[0]?.id ?? "files");
  const [iconBusy, setIconBusy] = useState(false);
  const [iconError, setIconError] = useState<Failure | null>(null);
  const [browseKind, setBrowseKind] = useState<ContentKind | null>(null);
  const [project, setProject] = useState<{ kind: ContentKind; id: string } | null>(null);
  const [browseWorld, setBrowseWorld] = useState<string | null>(null);
  const [contentRefresh, setContentRefresh] = useState(0);
  const refreshContent = () => setContentRefresh((n) => n + 1);

  const statusQuery = useCommandQuery(() => api.modpackStatus(instance.id), [instance.id]);
  const status = statusQuery.data ?? null;

  const changeIcon = async (path: string | null) => {
    setIconBusy(true);
    setIconError(null);
    try {
      await api.setInstanceIcon(instance.id, path);
      props.onIconChanged();
    } catch (failure) {
      setIconError(asFailure(failure));
    } finally {
      setIconBusy(false);
    }
  };

  const chooseIcon = async () => {
    let picked: string[] | null;
    try {
      picked = await openFileDialog({ multiple: false, directory: false, filters: IMAGE_FILTER });
    } catch {
      return;
    }
    if (!picked || picked.length !== 1 || !picked[0]) return;
    await changeIcon(picked[0]);
  };

  if (project) {
    return (
      <Suspense fallback={<Spinner className="m-8" />}>
      <ProjectPage
        kind={project.kind}
        projectId={project.id}
        instance={instance}
        world={project.kind === "datapack" ? browseWorld : null}
        onBack={() => setProject(null)}
        onInstalled={refreshContent}
      />
      </Suspense>
    );
  }
  if (browseKind) {
    return (
      <Suspense fallback={<Spinner className="m-8" />}>
      <InstanceContentBrowser
        instance={instance}
        initialKind={browseKind}
        world={browseKind === "datapack" ? browseWorld : null}
        onBack={() => {
          setBrowseKind(null);
          setBrowseWorld(null);
          refreshContent();
        }}
        onOpenProject={(kind, id) => setProject({ kind, id })}
        onInstalled={refreshContent}
      />
      </Suspense>
    );
  }

  const noteKey = props.launchNote ? launchNoteKey(props.launchNote) : null;
  const packName = typeof status?.name === "string" ? status.name : "";
  const packVersion = typeof status?.version_id === "string" ? status.version_id : "";

  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-5 p-8">
      <div>
        <Button variant="ghost" size="sm" onClick={props.onBack} className="-ms-2">
          <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
          {t("instances.title")}
        </Button>
      </div>
      <header className="relative overflow-hidden rounded-2xl border bg-card p-6">
        <div aria-hidden className="pointer-events-none absolute -end-24 -top-28 size-72 rounded-full bg-primary/10 blur-3xl" />
        <div className="relative flex flex-wrap items-start gap-5">
          <InstanceIcon instance={instance} modpackStatus={status} size={4} className="shadow-lg shadow-black/20" />
          <div className="min-w-0 flex-1">
            <h1 className="truncate text-2xl font-semibold tracking-tight">
              <bdi>{instance.name}</bdi>
            </h1>
            <p className="mt-1 flex flex-wrap items-center gap-x-3 gap-y-1 text-sm text-muted-foreground">
              <bdi dir="ltr">{versionLine(instance, pageLoaderName)}</bdi>
              <span className="inline-flex items-center gap-1" data-testid="last-played">
                <Clock aria-hidden className="size-3.5" />
                <span>
                  <bdi>{instance.last_played ? formatTimestamp(instance.last_played, i18n.language) : t("instances.neverPlayed")}</bdi>
                </span>
              </span>
              {status && (
                <Tip label={`${packName} · ${packVersion}`}>
                  <span className="inline-flex max-w-64 items-center gap-1 truncate rounded-full bg-primary/10 px-2 py-0.5 text-xs text-primary">
                    <Package aria-hidden className="size-3" />
                    <span className="truncate">
                      <bdi>{packName}</bdi>
                    </span>
                    <bdi dir="ltr">· {packVersion}</bdi>
                  </span>
                </Tip>
              )}
            </p>
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <Button variant="outline" size="sm" disabled={iconBusy} onClick={() => void chooseIcon()}>
                {iconBusy ? <Spinner className="size-3.5" /> : <ImagePlus aria-hidden className="size-3.5" />}
                {t("instance.chooseIcon")}
              </Button>
              {instance.custom_icon_data_url && (
                <Button variant="ghost" size="sm" disabled={iconBusy} onClick={() => void changeIcon(null)}>
                  <RotateCcw aria-hidden className="size-3.5" />
                  {t("instance.resetIcon")}
                </Button>
              )}
            </div>
            {features.shareLinks && (
              <div className="mt-3">
                <InstanceSharePanel instance={instance} />
              </div>
            )}
          </div>
          <div className="flex items-center gap-2">
            <Tip label={t("instances.forget")}>
              <Button variant="ghost" size="icon" aria-label={t("instances.forget")} disabled={props.disabled} onClick={props.onForget} className="hover:text-destructive">
                <Trash2 aria-hidden className="size-5" />
              </Button>
            </Tip>
            <Tip label={t("instance.openFolder")}>
              <Button variant="outline" size="icon" aria-label={t("instance.openFolder")} onClick={() => void api.openInstancePath(instance.id, "").catch(() => {})}>
                <FolderOpen aria-hidden className="size-5" />
              </Button>
            </Tip>
            <PlayButton size="lg" installed={props.installed} busy={props.busy} disabled={props.disabled} onPlay={props.onPlay} className="min-w-36 rounded-xl" />
          </div>
        </div>
        <ErrorLine text={iconError} className="relative mt-4" />
        {noteKey && (
          <p data-testid="launch-note" className="relative mt-4 text-xs text-muted-foreground">
            {t(noteKey)}
          </p>
        )}
      </header>
      <div>
        <TabGroup value={tab} onValueChange={setTab}>
          <TabList
            entries={tabs.map(({ id, label, icon: Icon }) => ({
              value: id,
              label: (
                <>
                  <Icon aria-hidden className="size-4" />
                  {t(label)}
                </>
              ),
            }))}
            value={tab}
            label={instance.name}
            className="mb-4 flex gap-1 border-b"
            tabClassName="-mb-px flex items-center gap-2 border-b-2 px-4 py-2.5 text-sm font-medium transition-colors"
          />
          <TabPanel value={tab}>
            {tab === "content" && (
              <ContentTab
                key={contentRefresh}
                instance={instance}
                onBrowse={(kind) => {
                  setBrowseWorld(null);
                  setBrowseKind(kind);
                }}
              />
            )}
            {tab === "files" && <FilesTab instanceId={instance.id} root="" />}
            {tab === "worlds" && (
              <WorldsTab
                instanceId={instance.id}
                onBrowse={(world) => {
                  setBrowseWorld(world);
                  setBrowseKind("datapack");
                }}
              />
            )}
            {tab === "logs" && <LogsTab instanceId={instance.id} />}
          </TabPanel>
        </TabGroup>
      </div>
    </div>
  );
}
