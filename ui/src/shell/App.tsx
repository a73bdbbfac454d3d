import { lazy, Suspense, type ReactNode, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { Tooltip } from "radix-ui";
import { api } from "../lib/bridge/api";
import { events, subscribeWhileMounted } from "../lib/bridge/events";
import type { AccountSummary, GameVersion, Instance, JavaInstall, Json, Record_, SessionUser, StoreStats } from "../lib/bridge/types";
import { describeError, errorText, isSessionExpired } from "../lib/errors/classify";
import { ErrorCard } from "../lib/errors/ErrorCard";
import { onSessionExpired } from "../lib/errors/session";
import { track } from "../lib/telemetry/track";
import { THEME_CYCLE, useTheme } from "../lib/theme";
import { DownloadTaskManager } from "../downloads/TaskManager";
import { MakerAccountButton } from "../accounts/MakerAccount";
import { InstancePage } from "../instances/InstancePage";
import { InstancesView } from "../instances/InstancesView";
import { ACCOUNT_SITE } from "../lib/site";
import { Spinner } from "../components/ui";
import type { SectionId } from "../settings/rules";
import { DeleteDialog } from "./dialogs";
import { AnnouncementDialog } from "../servers/AnnouncementDialog";
import { JoinFlow } from "../servers/joinFlow";
import { ServersView } from "../servers/ServersView";
import { UpdatePrompt } from "../servers/UpdatePrompt";
import { LogPanel } from "./LogPanel";
import { NavRail, type View } from "./NavRail";
import { GameSession, installSpecOf } from "./session";
import { TitleBar } from "./TitleBar";
import { HomeView } from "./views/HomeView";
import type { ConnectTarget } from "../servers/target";

// Discover (its catalogue views, Markdown and all) loads the first time it is opened, so the
// first script of the page carries only what the first view needs.
const DiscoverView = lazy(() => import("../discover/DiscoverView").then((m) => ({ default: m.DiscoverView })));
// The dialogs load the first time they open (see OnceOpened).
const SettingsDialog = lazy(() => import("../settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));
const AccountsDialog = lazy(() => import("../accounts/AccountsDialog").then((m) => ({ default: m.AccountsDialog })));
const CreateInstanceDialog = lazy(() => import("../instances/CreateInstanceDialog").then((m) => ({ default: m.CreateInstanceDialog })));
const ShareLinkDialog = lazy(() => import("../servers/ShareLinkDialog").then((m) => ({ default: m.ShareLinkDialog })));
const ConnectDialog = lazy(() => import("../servers/ConnectDialog").then((m) => ({ default: m.ConnectDialog })));

export const MAX_LOG_LINES = 801;
const SHARE_REPEAT_MS = 1500;

/** Appends one game output line, keeping the newest 801. */
export function appendLogLine(lines: string[], line: string): string[] {
  const next = lines.length >= MAX_LOG_LINES ? lines.slice(lines.length - (MAX_LOG_LINES - 1)) : lines.slice();
  next.push(line);
  return next;
}

const sameAccount = (a: AccountSummary, b: AccountSummary) => a.username === b.username && a.server === b.server;

export function App() {
  const { t } = useTranslation();
  const { theme, setTheme } = useTheme();

  const [view, setView] = useState<View>("home");
  const [discoverMode, setDiscoverMode] = useState<"content" | "modpack">("content");
  const [openInstance, setOpenInstance] = useState<number | null>(null);
  const [selectedInstance, setSelectedInstance] = useState<Instance | null>(null);
  const [gameVersions, setGameVersions] = useState<GameVersion[]>([]);
  const [versionsOffline, setVersionsOffline] = useState<string | null>(null);
  // Any failure of the list, for the create dialog, which must not take a missing list for an empty one.
  const [versionsFailure, setVersionsFailure] = useState<string | null>(null);
  const [instances, setInstances] = useState<Instance[]>([]);
  const [installed, setInstalled] = useState<Record<number, boolean>>({});
  const [modpackStatus, setModpackStatus] = useState<Record<number, Record_ | null>>({});
  const [accounts, setAccounts] = useState<AccountSummary[]>([]);
  const [selectedAccount, setSelectedAccount] = useState<AccountSummary | null>(null);
  const [makerAccount, setMakerAccount] = useState<SessionUser | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [storeStats, setStoreStats] = useState<StoreStats | null>(null);
  const [javaList, setJavaList] = useState<JavaInstall[]>([]);
  const [logLines, setLogLines] = useState<string[]>([]);
  const [logOpen, setLogOpen] = useState(false);
  const [stopArmed, setStopArmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsSection, setSettingsSection] = useState<SectionId | undefined>(undefined);
  const openSettings = useCallback((section?: SectionId) => {
    setSettingsSection(section);
    setSettingsOpen(true);
  }, []);
  const [createOpen, setCreateOpen] = useState(false);
  const [createPreset, setCreatePreset] = useState<{ game: string | null; loader: string | null }>({ game: null, loader: null });
  const [accountsOpen, setAccountsOpen] = useState(false);
  const [shareText, setShareText] = useState<string | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<Instance | null>(null);
  const [deleting, setDeleting] = useState(false);

  const lastShare = useRef<{ link: string; at: number } | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  // Without a network (and no copy of the list from an earlier start) the home view says so in
  // the page's language; any other failure is an error like the rest.
  const loadVersions = useCallback(
    () =>
      api.listVersions().then(
        (list) => {
          setGameVersions(list);
          setVersionsOffline(null);
          setVersionsFailure(null);
        },
        (failure) => {
          const text = errorText(failure);
          setVersionsFailure(text);
          if (describeError(text).kind === "network") setVersionsOffline(text);
          else setError(text);
        },
      ),
    [],
  );

  const refreshStoreStats = useCallback(() => api.storeStats().then(setStoreStats, () => {}), []);
  const refreshJava = useCallback(() => api.listJava().then(setJavaList, () => {}), []);

  const refreshAccounts = useCallback(async () => {
    await api.ensureStarterAccount().catch(() => {});
    try {
      const list = await api.listAccounts();
      setAccounts(list);
      setSelectedAccount((current) => list.find((a) => current && sameAccount(a, current)) ?? list[0] ?? null);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);

  const refreshInstances = useCallback(async () => {
    let list: Instance[];
    try {
      list = await api.listInstances();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    setInstances(list);
    setSelectedInstance((current) => list.find((i) => current && i.id === current.id) ?? list[0] ?? null);
    const [installedPairs, statusPairs] = await Promise.all([
      Promise.all(list.map((i) => api.isInstalled(installSpecOf(i)).then((v) => [i.id, v === true] as const, () => [i.id, false] as const))),
      Promise.all(list.map((i) => api.modpackStatus(i.id).then((v) => [i.id, v] as const, () => [i.id, null] as const))),
    ]);
    setInstalled(Object.fromEntries(installedPairs));
    setModpackStatus(Object.fromEntries(statusPairs));
  }, []);

  const session = useMemo(
    () =>
      new GameSession({
        install: (spec) => api.install(spec),
        isInstalled: (spec) => api.isInstalled(spec),
        launch: (r) => api.launch(r.spec, r.playerName, r.server, null, r.instanceId, r.join ?? null, r.requiredRelease ?? null),
        gameRunning: () => api.gameRunning(),
        stopGame: () => api.stopGame(),
        track: (name, data) => track(name, data),
        setError,
        text: (key) => tRef.current(key),
        clearLog: () => setLogLines([]),
        refreshInstances,
        refreshJava,
      }),
    [refreshInstances, refreshJava],
  );
  const game = useSyncExternalStore(session.subscribe, session.snapshot);

  // The server join flow reads the shell's state as it is when each step runs.
  const live = useRef({ instances, installed, selectedAccount, makerAccount });
  live.current = { instances, installed, selectedAccount, makerAccount };
  const flow = useMemo(
    () =>
      new JoinFlow({
        session,
        instances: () => live.current.instances,
        installed: () => live.current.installed,
        account: () => live.current.selectedAccount,
        signedIn: () => live.current.makerAccount !== null,
        setError,
        text: (key, values) => tRef.current(key, values),
        refreshInstances,
        refreshJava,
        selectInstance: setSelectedInstance,
        setModpackStatus: (id, status) => setModpackStatus((m) => ({ ...m, [id]: status })),
        requestSignIn: () => setSigningIn(true),
        clearLog: () => setLogLines([]),
        openCreate: (preset) => {
          setError(null);
          setCreatePreset(preset);
          setCreateOpen(true);
        },
        track: (name, data) => track(name, data),
      }),
    [session, refreshInstances, refreshJava],
  );
  const join = useSyncExternalStore(flow.subscribe, flow.snapshot);

  const openShareLink = useCallback((link: unknown) => {
    if (typeof link !== "string" || link.trim() === "") return;
    const now = Date.now();
    const last = lastShare.current;
    if (last && last.link === link && now - last.at < SHARE_REPEAT_MS) return;
    lastShare.current = { link, at: now };
    setError(null);
    setShareText(link);
  }, []);

  const refreshMaker = useCallback(() => api.tolvaAccount().then(setMakerAccount, () => setMakerAccount(null)), []);

  // Start-up loads: each on its own, none stops the page.
  useEffect(() => {
    void refreshMaker();
    const offExpiry = onSessionExpired(() => setMakerAccount(null));
    track("app_start", { language: document.documentElement.lang || "en" });
    api.recentServers().then((list) => flow.setRecent(list), () => console.error("Loading recent servers failed"));
    api
      .tolvaPendingShareLinks()
      .then((links) => {
        if (Array.isArray(links) && links.length > 0) openShareLink(links[0]);
      })
      .catch(() => {});
    const offShare = subscribeWhileMounted(() => events.shareLink(openShareLink));
    void loadVersions();
    void refreshStoreStats();
    void refreshJava();
    void refreshAccounts();
    void refreshInstances();
    const offDone = subscribeWhileMounted(() =>
      events.installDone(() => {
        void refreshStoreStats();
        void refreshJava();
      }),
    );
    const offLog = subscribeWhileMounted(() => events.gameLog((line) => setLogLines((lines) => appendLogLine(lines, String(line)))));
    const offExit = subscribeWhileMounted(() => events.gameExit(() => session.onGameExit()));
    return () => {
      offExpiry();
      offShare();
      offDone();
      offLog();
      offExit();
    };
  }, [session, flow, openShareLink, refreshAccounts, refreshInstances, refreshJava, refreshStoreStats, refreshMaker, loadVersions]);

  // Stop disarms by itself once the game is no longer running.
  useEffect(() => {
    if (game.gameState !== "running") setStopArmed(false);
  }, [game.gameState]);

  const shownInstance = openInstance !== null ? (instances.find((i) => i.id === openInstance) ?? null) : null;

  // The error belongs to what was on screen when it happened.
  useEffect(() => {
    setError(null);
  }, [view, openInstance]);

  const pageKey = shownInstance ? "instance" : view === "discover" ? `discover:${discoverMode}` : view;
  useEffect(() => {
    const data: { [key: string]: Json } = { page: shownInstance ? "instance" : view };
    if (view === "discover" && !shownInstance) data.mode = discoverMode;
    track("page_view", data);
    // Only a change of what is shown counts, not a refresh of the list behind it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageKey]);

  const disabled = game.gameState !== "idle";
  const play = (instance: Instance) => void session.play(instance, selectedAccount, installed[instance.id]);

  // Bumped by a click on the rail's active entry: the view starts again from its beginning (a
  // project page in Discover goes back to the list) and its scroll goes back to the top.
  const [viewRound, setViewRound] = useState(0);
  const fromRail = (next: View) => {
    if (next === view && !shownInstance) setViewRound((round) => round + 1);
    switchView(next, next === "discover" ? "content" : undefined);
  };

  const switchView = (next: View, mode?: "content" | "modpack") => {
    setOpenInstance(null);
    if (mode) setDiscoverMode(mode);
    setView(next);
  };

  const openCreate = () => {
    setError(null);
    setCreateOpen(true);
  };

  const openShare = (text: string) => {
    setError(null);
    setShareText(text);
  };

  const openInstancePage = (id: number) => {
    const found = instances.find((i) => i.id === id);
    if (found) setSelectedInstance(found);
    setOpenInstance(id);
    setView("instances");
  };

  const onStop = () => {
    if (!stopArmed) {
      setStopArmed(true);
      return;
    }
    setStopArmed(false);
    void session.stop();
  };

  const confirmDelete = async () => {
    const target = deleteTarget;
    if (!target || deleting) return;
    setError(null);
    setDeleting(true);
    try {
      await api.deleteInstance(target.id);
      track("instance_deleted", { loader: target.loader, game: target.game });
      if (openInstance === target.id) setOpenInstance(null);
      setSelectedInstance((current) => (current?.id === target.id ? null : current));
      setDeleteTarget(null);
      void refreshInstances();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setDeleting(false);
    }
  };

  const title = shownInstance
    ? shownInstance.name
    : view === "home"
      ? t("nav.home")
      : view === "discover"
        ? t("nav.discover")
        : view === "servers"
          ? t("servers.title")
          : t("nav.instances");

  let main: React.ReactNode;
  if (shownInstance) {
    main = (
      <InstancePage
        instance={shownInstance}
        installed={installed[shownInstance.id]}
        busy={game.busyInstance === shownInstance.id}
        disabled={disabled}
        launchNote={game.launchNote}
        onBack={() => setOpenInstance(null)}
        onPlay={() => play(shownInstance)}
        onForget={() => setDeleteTarget(shownInstance)}
        onIconChanged={() => void refreshInstances()}
      />
    );
  } else if (view === "home") {
    main = (
      <HomeView
        instances={instances}
        installed={installed}
        busyInstance={game.busyInstance}
        disabled={disabled}
        accounts={accounts}
        selectedAccount={selectedAccount}
        selectedInstance={selectedInstance}
        onSelectInstance={setSelectedInstance}
        onSelectAccount={setSelectedAccount}
        onPlay={play}
        onCreate={openCreate}
        onOpenInstances={() => switchView("instances")}
        onOpenServers={() => switchView("servers")}
        onManageAccounts={() => setAccountsOpen(true)}
        modpackStatus={modpackStatus}
        recent={join.recent}
        recentBusyKey={join.recentBusyKey}
        signedIn={makerAccount !== null}
        onBrowse={() => switchView("discover", "content")}
        onBrowseModpacks={() => switchView("discover", "modpack")}
        onSignIn={() => setSigningIn(true)}
        onJoinRecent={(entry) => void flow.joinRecent(entry)}
        onForgetRecent={(key) => void flow.forgetRecent(key)}
        onConnect={(...args) => void flow.openConnectTarget(...args)}
        onOpenShare={openShare}
        offline={versionsOffline}
        onRetryOffline={() => void loadVersions()}
      />
    );
  } else if (view === "instances") {
    main = (
      <InstancesView
        instances={instances}
        modpackStatus={modpackStatus}
        installed={installed}
        busyInstance={game.busyInstance}
        disabled={disabled}
        onOpen={(i) => openInstancePage(i.id)}
        onCreate={openCreate}
        onImportShare={() => openShare("")}
        onPlay={play}
        onForget={setDeleteTarget}
      />
    );
  } else if (view === "discover") {
    main = (
      <Suspense fallback={<ViewLoading />}>
        <DiscoverView key={discoverMode} initialMode={discoverMode} onInstalled={() => void refreshInstances()} onOpenInstance={openInstancePage} />
      </Suspense>
    );
  } else {
    main = (
      <ServersView
        recent={join.recent}
        recentBusyKey={join.recentBusyKey}
        disabled={disabled}
        signedIn={makerAccount !== null}
        onJoinRecent={(entry) => void flow.joinRecent(entry)}
        onForgetRecent={(key) => void flow.forgetRecent(key)}
        onSignIn={() => setSigningIn(true)}
        onConnect={(...args) => void flow.openConnectTarget(...args)}
      />
    );
  }

  return (
    <Tooltip.Provider delayDuration={200}>
      <div className="flex h-full flex-col bg-background text-foreground">
        <TitleBar
          gameState={game.gameState}
          runningName={game.runningInstance?.name ?? null}
          stopArmed={stopArmed}
          onStop={onStop}
          hasLog={logLines.length > 0}
          logOpen={logOpen}
          onToggleLog={() => setLogOpen((o) => !o)}
          downloads={<DownloadTaskManager onOpenInstance={openInstancePage} />}
          title={title}
        />
        <div className="flex min-h-0 flex-1">
          <NavRail
            view={view}
            highlight={!shownInstance}
            onView={fromRail}
            onCreate={openCreate}
            onWebsite={() => {
              if (ACCOUNT_SITE) void api.openUrl(ACCOUNT_SITE).catch(() => {});
            }}
            onSettings={() => openSettings()}
            theme={theme}
            onCycleTheme={() => setTheme(THEME_CYCLE[theme])}
            account={<MakerAccountButton account={makerAccount} signingIn={signingIn} onSigningInChange={setSigningIn} onChanged={() => void refreshMaker()} />}
          />
          <main className="relative min-w-0 flex-1" data-testid="main">
            <div key={viewRound} className="h-full overflow-y-auto">
              {main}
            </div>
            {error && !isSessionExpired(error) && (
              <div className="absolute bottom-4 end-4 z-30 w-[calc(100%-2rem)] max-w-[420px]" data-testid="error-toast">
                <ErrorCard error={error} onDismiss={() => setError(null)} onOpenSettings={() => openSettings("storage")} />
              </div>
            )}
          </main>
        </div>
        {logOpen && <LogPanel lines={logLines} />}
      </div>
      <OnceOpened open={settingsOpen}>
        <SettingsDialog
          open={settingsOpen}
          onOpenChange={setSettingsOpen}
          initialSection={settingsSection}
          theme={theme}
          setTheme={setTheme}
          storeStats={storeStats}
          javaList={javaList}
          onJavaChanged={() => void refreshJava()}
        />
      </OnceOpened>
      <OnceOpened open={createOpen}>
        <CreateInstanceDialog
          open={createOpen}
          versions={gameVersions}
          versionsError={versionsFailure}
          onRetryVersions={() => void loadVersions()}
          presetGame={createPreset.game}
          presetLoader={createPreset.loader}
          onOpenChange={(o) => {
            setCreateOpen(o);
            if (!o) {
              setCreatePreset({ game: null, loader: null });
              setError(null);
              flow.createClosed();
            }
          }}
          onCreated={(created) => {
            if (flow.pendingTarget) void flow.createdForPending(created);
            else void refreshInstances().then(() => setSelectedInstance(created));
          }}
          onJoinShare={() => {
            flow.dropPending();
            setCreateOpen(false);
            setCreatePreset({ game: null, loader: null });
            openShare("");
          }}
          onBrowseModpacks={() => {
            setCreateOpen(false);
            switchView("discover", "modpack");
          }}
        />
      </OnceOpened>
      <OnceOpened open={accountsOpen}>
        <AccountsDialog
          open={accountsOpen}
          onOpenChange={setAccountsOpen}
          accounts={accounts}
          selected={selectedAccount}
          onSelect={setSelectedAccount}
          onChanged={refreshAccounts}
        />
      </OnceOpened>
      <DeleteDialog target={deleteTarget} deleting={deleting} onCancel={() => setDeleteTarget(null)} onConfirm={() => void confirmDelete()} />
      <OnceOpened open={shareText !== null}>
        <ShareLinkDialog
          open={shareText !== null}
          initial={shareText}
          onOpenChange={(o) => !o && setShareText(null)}
          onServer={(target: ConnectTarget) => flow.showTarget(target)}
          onImported={(made) => {
            void refreshInstances().then(() => {
              setSelectedInstance(made);
              setOpenInstance(made.id);
              setView("instances");
            });
          }}
        />
      </OnceOpened>
      <OnceOpened open={join.target !== null}>
        <ConnectDialog
          target={join.target}
          instances={instances}
          preferred={selectedInstance}
          modpackStatus={modpackStatus}
          refreshing={join.refreshing}
          busy={disabled}
          onClose={() => flow.close()}
          onPick={(instance) => {
            const target = join.target;
            if (target) void flow.joinWithInstance(instance, target.address, target);
          }}
          onRetry={(target) => flow.retryTarget(target)}
          onInstallPack={(target, paths) => void flow.installPackAndJoin(target, paths)}
          onCreate={(target) => flow.createForTarget(target)}
          onQuickCreate={(target) => flow.quickCreateAndJoin(target)}
          onSyncProfile={(target, profile) => flow.syncProfileAndJoin(target, profile)}
        />
      </OnceOpened>
      <UpdatePrompt />
      <AnnouncementDialog />
    </Tooltip.Provider>
  );
}

function ViewLoading() {
  return (
    <div className="grid h-full place-items-center text-muted-foreground" role="status">
      <Spinner />
    </div>
  );
}

/**
 * Mounts a lazily loaded dialog from the first time it opens, and keeps it mounted after that so
 * it closes with its own animation and keeps what it holds between openings.
 */
function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open ? <Suspense fallback={null}>{children}</Suspense> : null;
}
