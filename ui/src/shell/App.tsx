import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { Tooltip } from "radix-ui";
import { api } from "../lib/bridge/api";
import { events, subscribeWhileMounted } from "../lib/bridge/events";
import type { Instance, Json } from "../lib/bridge/types";
import { isSessionExpired } from "../lib/errors/classify";
import type { Failure } from "../lib/errors/failures";
import { ErrorCard } from "../lib/errors/ErrorCard";
import { onSessionExpired } from "../lib/errors/session";
import { track } from "../lib/telemetry/track";
import { THEME_CYCLE, useTheme } from "../lib/theme";
import { DownloadTaskManager } from "../downloads/TaskManager";
import { MakerAccountButton } from "../accounts/MakerAccount";
import { ACCOUNT_SITE } from "../lib/site";
import { AnnouncementDialog } from "../servers/AnnouncementDialog";
import { JoinFlow } from "../servers/joinFlow";
import { UpdatePrompt } from "../servers/UpdatePrompt";
import { AppDialogs, useDialogState } from "./AppDialogs";
import { EMPTY_LOG, appendLogLines, clearedLog, createLogBatcher } from "./gameLog";
import { LogPanel } from "./LogPanel";
import { MainView } from "./MainView";
import { NavRail } from "./NavRail";
import { currentRoute, routeTitle, type View } from "./routes";
import { GameSession } from "./session";
import { TitleBar } from "./TitleBar";
import { useLauncherData } from "./useLauncherData";
import { installTabWrap } from "../lib/tabWrap";

const SHARE_REPEAT_MS = 1500;

export function App() {
  const { t } = useTranslation();
  const { theme, setTheme } = useTheme();

  const [view, setView] = useState<View>("home");
  const [discoverMode, setDiscoverMode] = useState<"content" | "modpack">("content");
  const [openInstance, setOpenInstance] = useState<number | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [log, setLog] = useState(EMPTY_LOG);
  const [logOpen, setLogOpen] = useState(false);
  const [stopArmed, setStopArmed] = useState(false);
  // The window's error toast, with the way to start its operation again where one is known.
  const [toast, setToast] = useState<{ error: Failure; retry?: () => void } | null>(null);
  const setError = useCallback((error: Failure | null, retry?: () => void) => setToast(error === null ? null : { error, retry }), []);
  const data = useLauncherData(setError);
  const dialogs = useDialogState(setError);
  const { instances, installed, selectedAccount, makerAccount, refreshInstances, refreshJava, refreshStoreStats, setSelectedInstance, setModpackStatus, setMakerAccount } = data;
  const { openCreate, setShareText } = dialogs;

  const lastShare = useRef<{ link: string; at: number } | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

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
        clearLog: () => setLog(clearedLog),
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
        setModpackStatus,
        requestSignIn: () => setSigningIn(true),
        clearLog: () => setLog(clearedLog),
        openCreate: (preset) => openCreate(preset),
        track: (name, data) => track(name, data),
      }),
    [session, refreshInstances, refreshJava, setSelectedInstance, setModpackStatus, openCreate],
  );
  const join = useSyncExternalStore(flow.subscribe, flow.snapshot);

  const openShareLink = useCallback(
    (link: unknown) => {
      if (typeof link !== "string" || link.trim() === "") return;
      const now = Date.now();
      const last = lastShare.current;
      if (last && last.link === link && now - last.at < SHARE_REPEAT_MS) return;
      lastShare.current = { link, at: now };
      setError(null);
      setShareText(link);
    },
    [setShareText],
  );

  // Start-up: the launcher's own lists ask for themselves (useLauncherData); the rest here, each
  // on its own, none stops the page.
  useEffect(() => {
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
    const offDone = subscribeWhileMounted(() =>
      events.installDone(() => {
        void refreshStoreStats();
        void refreshJava();
      }),
    );
    // A burst of output is one update per frame, not one per line.
    const logBatcher = createLogBatcher((lines, dropped) => setLog((log) => appendLogLines(log, lines, dropped)));
    const offLog = subscribeWhileMounted(() =>
      events.gameLog((lines) => {
        // One event carries the lines that came together, joined by "\n".
        for (const line of String(lines).split("\n")) logBatcher.push(line);
      }),
    );
    const offExit = subscribeWhileMounted(() => events.gameExit(() => session.onGameExit()));
    return () => {
      offExpiry();
      offShare();
      offDone();
      offLog();
      logBatcher.dispose();
      offExit();
    };
  }, [session, flow, openShareLink, refreshJava, refreshStoreStats, setMakerAccount]);

  useEffect(() => installTabWrap(), []);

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

  const openInstancePage = (id: number) => {
    const found = instances.find((i) => i.id === id);
    if (found) setSelectedInstance(found);
    setOpenInstance(id);
    setView("instances");
  };

  /** Shows an instance's page (or closes the one shown, with null) without choosing it on home. */
  const showInstance = (id: number | null) => {
    setOpenInstance(id);
    if (id !== null) setView("instances");
  };

  const onStop = () => {
    if (!stopArmed) {
      setStopArmed(true);
      return;
    }
    setStopArmed(false);
    void session.stop();
  };

  const title = routeTitle(currentRoute(view, shownInstance), { shownInstance }, t);

  return (
    <Tooltip.Provider delayDuration={200}>
      <div className="flex h-full flex-col bg-background text-foreground">
        <TitleBar
          gameState={game.gameState}
          runningName={game.runningInstance?.name ?? null}
          stopArmed={stopArmed}
          onStop={onStop}
          hasLog={log.lines.length > 0}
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
            onCreate={() => dialogs.openCreate()}
            onWebsite={() => {
              if (ACCOUNT_SITE) void api.openUrl(ACCOUNT_SITE).catch(() => {});
            }}
            onSettings={() => dialogs.openSettings()}
            theme={theme}
            onCycleTheme={() => setTheme(THEME_CYCLE[theme])}
            account={<MakerAccountButton account={data.makerAccount} signingIn={signingIn} onSigningInChange={setSigningIn} onChanged={() => void data.refreshMaker()} />}
          />
          <main className="relative min-w-0 flex-1" data-testid="main">
            <div key={viewRound} className="h-full overflow-y-auto">
              <MainView
                view={view}
                discoverMode={discoverMode}
                shownInstance={shownInstance}
                data={data}
                game={game}
                disabled={disabled}
                flow={flow}
                join={join}
                play={play}
                switchView={switchView}
                onOpenInstance={openInstancePage}
                onCloseInstance={() => setOpenInstance(null)}
                onForget={dialogs.setDeleteTarget}
                onCreate={() => dialogs.openCreate()}
                onOpenShare={dialogs.openShare}
                onManageAccounts={() => dialogs.setAccountsOpen(true)}
                onSignIn={() => setSigningIn(true)}
              />
            </div>
            {toast && !isSessionExpired(toast.error) && (
              <div className="absolute bottom-4 end-4 z-30 w-[calc(100%-2rem)] max-w-[420px]" data-testid="error-toast">
                <ErrorCard error={toast.error} onDismiss={() => setError(null)} onRetry={toast.retry} onOpenSettings={() => dialogs.openSettings("storage")} />
              </div>
            )}
          </main>
        </div>
        {logOpen && <LogPanel lines={log.lines} />}
      </div>
      <AppDialogs
        dialogs={dialogs}
        data={data}
        flow={flow}
        join={join}
        busy={disabled}
        theme={theme}
        setTheme={setTheme}
        setError={setError}
        openInstance={openInstance}
        showInstance={showInstance}
        openDiscoverModpacks={() => switchView("discover", "modpack")}
      />
      <UpdatePrompt />
      <AnnouncementDialog />
    </Tooltip.Provider>
  );
}
