// What the main window shows beside the rail: an instance's page, or one of the four views.
import { lazy, Suspense } from "react";
import type { Instance } from "../lib/bridge/types";
import { InstancePage } from "../instances/InstancePage";
import { InstancesView } from "../instances/InstancesView";
import type { JoinFlow, JoinState } from "../servers/joinFlow";
import { ServersView } from "../servers/ServersView";
import type { View } from "./NavRail";
import { ViewLoading } from "./OnceOpened";
import type { SessionSnapshot } from "./session";
import type { LauncherData } from "./useLauncherData";
import { HomeView } from "./views/HomeView";

// Discover (its catalogue views, Markdown and all) loads the first time it is opened, so the
// first script of the page carries only what the first view needs.
const DiscoverView = lazy(() => import("../discover/DiscoverView").then((m) => ({ default: m.DiscoverView })));

export interface MainViewProps {
  view: View;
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

export function MainView({
  view,
  discoverMode,
  shownInstance,
  data,
  game,
  disabled,
  flow,
  join,
  play,
  switchView,
  onOpenInstance,
  onCloseInstance,
  onForget,
  onCreate,
  onOpenShare,
  onManageAccounts,
  onSignIn,
}: MainViewProps) {
  if (shownInstance) {
    return (
      <InstancePage
        instance={shownInstance}
        installed={data.installed[shownInstance.id]}
        busy={game.busyInstance === shownInstance.id}
        disabled={disabled}
        launchNote={game.launchNote}
        onBack={onCloseInstance}
        onPlay={() => play(shownInstance)}
        onForget={() => onForget(shownInstance)}
        onIconChanged={() => void data.refreshInstances()}
      />
    );
  }
  if (view === "home") {
    return (
      <HomeView
        instances={data.instances}
        installed={data.installed}
        busyInstance={game.busyInstance}
        disabled={disabled}
        accounts={data.accounts}
        selectedAccount={data.selectedAccount}
        selectedInstance={data.selectedInstance}
        onSelectInstance={data.setSelectedInstance}
        onSelectAccount={data.setSelectedAccount}
        onPlay={play}
        onCreate={onCreate}
        onOpenInstances={() => switchView("instances")}
        onOpenServers={() => switchView("servers")}
        onManageAccounts={onManageAccounts}
        modpackStatus={data.modpackStatus}
        recent={join.recent}
        recentBusyKey={join.recentBusyKey}
        signedIn={data.makerAccount !== null}
        onBrowse={() => switchView("discover", "content")}
        onBrowseModpacks={() => switchView("discover", "modpack")}
        onSignIn={onSignIn}
        onJoinRecent={(entry) => void flow.joinRecent(entry)}
        onForgetRecent={(key) => void flow.forgetRecent(key)}
        onConnect={(...args) => void flow.openConnectTarget(...args)}
        onOpenShare={onOpenShare}
        offline={data.versionsOffline}
        onRetryOffline={() => void data.loadVersions()}
      />
    );
  }
  if (view === "instances") {
    return (
      <InstancesView
        instances={data.instances}
        modpackStatus={data.modpackStatus}
        installed={data.installed}
        busyInstance={game.busyInstance}
        disabled={disabled}
        onOpen={(i) => onOpenInstance(i.id)}
        onCreate={onCreate}
        onImportShare={() => onOpenShare("")}
        onPlay={play}
        onForget={onForget}
      />
    );
  }
  if (view === "discover") {
    return (
      <Suspense fallback={<ViewLoading />}>
        <DiscoverView key={discoverMode} initialMode={discoverMode} onInstalled={() => void data.refreshInstances()} onOpenInstance={onOpenInstance} />
      </Suspense>
    );
  }
  return (
    <ServersView
      recent={join.recent}
      recentBusyKey={join.recentBusyKey}
      disabled={disabled}
      signedIn={data.makerAccount !== null}
      onJoinRecent={(entry) => void flow.joinRecent(entry)}
      onForgetRecent={(key) => void flow.forgetRecent(key)}
      onSignIn={onSignIn}
      onConnect={(...args) => void flow.openConnectTarget(...args)}
    />
  );
}
