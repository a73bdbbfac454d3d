// The main window's pages, one row each: what the rail shows for it, what the title bar says and
// what fills the main area. A new page is a new row here; nothing else lists the pages.
import { lazy, Suspense, type ReactNode } from "react";
import { Compass, House, Layers, Server, type LucideIcon } from "lucide-react";
import type { TFunction } from "i18next";
import type { Instance } from "../lib/bridge/types";
import { InstancePage } from "../instances/InstancePage";
import { InstancesView } from "../instances/InstancesView";
import type { JoinFlow, JoinState } from "../servers/joinFlow";
import { ServersView } from "../servers/ServersView";
import { ViewLoading } from "./OnceOpened";
import type { SessionSnapshot } from "./session";
import type { LauncherData } from "./useLauncherData";
import { HomeView } from "./views/HomeView";

// Discover (its catalogue views, Markdown and all) loads the first time it is opened, so the
// first script of the page carries only what the first view needs.
const DiscoverView = lazy(() => import("../discover/DiscoverView").then((m) => ({ default: m.DiscoverView })));

/** What a page is drawn from: the window's data and the ways back into the window. */
export interface RouteContext {
  discoverMode: "content" | "modpack";
  shownInstance: Instance | null;
  data: LauncherData;
  game: SessionSnapshot;
  disabled: boolean;
  flow: JoinFlow;
  join: JoinState;
  play: (instance: Instance) => void;
  switchView: (next: View, mode?: "content" | "modpack") => void;
  onOpenInstance: (id: number) => void;
  onCloseInstance: () => void;
  onForget: (instance: Instance) => void;
  onCreate: () => void;
  onOpenShare: (text: string) => void;
  onManageAccounts: () => void;
  onSignIn: () => void;
}

/** The text keys a page is named by, on the rail and in the title bar. */
type TitleKey = "nav.home" | "nav.instances" | "nav.discover" | "servers.title";

interface RouteRow {
  id: string;
  /** The page's name in the rail and the title bar. */
  title: TitleKey;
  /** The rail's icon, or `hidden` for a page reached from another (it has no rail entry). */
  rail: LucideIcon | "hidden";
  /** A name the title bar shows instead of `title`, when the page has one of its own. */
  ownName?: (ctx: Pick<RouteContext, "shownInstance">) => string | null;
  render: (ctx: RouteContext) => ReactNode;
}

export const ROUTES = [
  {
    id: "home",
    title: "nav.home",
    rail: House,
    render: (c) => (
      <HomeView
        instances={c.data.instances}
        installed={c.data.installed}
        busyInstance={c.game.busyInstance}
        disabled={c.disabled}
        accounts={c.data.accounts}
        selectedAccount={c.data.selectedAccount}
        selectedInstance={c.data.selectedInstance}
        onSelectInstance={c.data.setSelectedInstance}
        onSelectAccount={c.data.setSelectedAccount}
        onPlay={c.play}
        onCreate={c.onCreate}
        onOpenInstances={() => c.switchView("instances")}
        onOpenServers={() => c.switchView("servers")}
        onManageAccounts={c.onManageAccounts}
        modpackStatus={c.data.modpackStatus}
        recent={c.join.recent}
        recentBusyKey={c.join.recentBusyKey}
        signedIn={c.data.makerAccount !== null}
        onBrowse={() => c.switchView("discover", "content")}
        onBrowseModpacks={() => c.switchView("discover", "modpack")}
        onSignIn={c.onSignIn}
        onJoinRecent={(entry) => void c.flow.joinRecent(entry)}
        onForgetRecent={(key) => void c.flow.forgetRecent(key)}
        onConnect={(...args) => void c.flow.openConnectTarget(...args)}
        onOpenShare={c.onOpenShare}
        offline={c.data.versionsOffline}
        onRetryOffline={() => void c.data.loadVersions()}
      />
    ),
  },
  {
    id: "instances",
    title: "nav.instances",
    rail: Layers,
    render: (c) => (
      <InstancesView
        instances={c.data.instances}
        modpackStatus={c.data.modpackStatus}
        installed={c.data.installed}
        busyInstance={c.game.busyInstance}
        disabled={c.disabled}
        onOpen={(i) => c.onOpenInstance(i.id)}
        onCreate={c.onCreate}
        onImportShare={() => c.onOpenShare("")}
        onPlay={c.play}
        onForget={c.onForget}
      />
    ),
  },
  {
    id: "discover",
    title: "nav.discover",
    rail: Compass,
    render: (c) => (
      <Suspense fallback={<ViewLoading />}>
        <DiscoverView key={c.discoverMode} initialMode={c.discoverMode} onInstalled={() => void c.data.refreshInstances()} onOpenInstance={c.onOpenInstance} />
      </Suspense>
    ),
  },
  {
    id: "servers",
    title: "servers.title",
    rail: Server,
    render: (c) => (
      <ServersView
        recent={c.join.recent}
        recentBusyKey={c.join.recentBusyKey}
        disabled={c.disabled}
        signedIn={c.data.makerAccount !== null}
        onJoinRecent={(entry) => void c.flow.joinRecent(entry)}
        onForgetRecent={(key) => void c.flow.forgetRecent(key)}
        onSignIn={c.onSignIn}
        onConnect={(...args) => void c.flow.openConnectTarget(...args)}
      />
    ),
  },
  {
    // Opened from a card or a list, and shown under the instances entry of the rail.
    id: "instance",
    title: "nav.instances",
    rail: "hidden",
    ownName: (c) => c.shownInstance?.name ?? null,
    render: (c) => {
      const shown = c.shownInstance;
      if (!shown) return null;
      return (
        <InstancePage
          instance={shown}
          installed={c.data.installed[shown.id]}
          busy={c.game.busyInstance === shown.id}
          disabled={c.disabled}
          launchNote={c.game.launchNote}
          onBack={c.onCloseInstance}
          onPlay={() => c.play(shown)}
          onForget={() => c.onForget(shown)}
          onIconChanged={() => void c.data.refreshInstances()}
        />
      );
    },
  },
] as const satisfies readonly RouteRow[];

export type Route = (typeof ROUTES)[number];
export type RouteId = Route["id"];
/** The pages the rail opens. */
export type View = Exclude<Route, { rail: "hidden" }>["id"];

export const RAIL_ROUTES: ReadonlyArray<Extract<Route, { id: View }>> = ROUTES.filter((r): r is Extract<Route, { id: View }> => r.rail !== "hidden");

const BY_ID = Object.fromEntries(ROUTES.map((r) => [r.id, r])) as Record<RouteId, RouteRow>;

export function routeOf(id: RouteId): RouteRow {
  return BY_ID[id];
}

/** The page on screen: an instance's page while one is open, else the rail's choice. */
export function currentRoute(view: View, shownInstance: Instance | null): RouteId {
  return shownInstance ? "instance" : view;
}

export function routeTitle(id: RouteId, ctx: Pick<RouteContext, "shownInstance">, t: TFunction): string {
  const route = routeOf(id);
  return route.ownName?.(ctx) ?? t(route.title);
}
