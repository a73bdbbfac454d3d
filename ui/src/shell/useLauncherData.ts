// What the main window keeps of the launcher's state: game versions, instances with their
// install and modpack status, accounts, the maker account, the store and the Java list. Each
// refresh is its own; a failure goes to the window's error toast and stops nothing else. Only the
// newest refresh of a list may change it: two asked in a row land in either order.
import { useCallback, useState } from "react";
import { api } from "../lib/bridge/api";
import type { AccountSummary, GameVersion, Instance, JavaInstall, ModpackStatus, SessionUser, StoreStats } from "../lib/bridge/types";
import { describeError } from "../lib/errors/classify";
import { asFailure, failureText, type Failure } from "../lib/errors/failures";
import { useLatestTurn } from "../lib/useCommandQuery";
import { installSpecOf } from "./session";

const sameAccount = (a: AccountSummary, b: AccountSummary) => a.username === b.username && a.server === b.server;

export function useLauncherData(setError: (error: Failure | null, retry?: () => void) => void) {
  const [selectedInstance, setSelectedInstance] = useState<Instance | null>(null);
  const [gameVersions, setGameVersions] = useState<GameVersion[]>([]);
  const [versionsOffline, setVersionsOffline] = useState<string | null>(null);
  // Any failure of the list, for the create dialog, which must not take a missing list for an empty one.
  const [versionsFailure, setVersionsFailure] = useState<Failure | null>(null);
  const [instances, setInstances] = useState<Instance[]>([]);
  const [installed, setInstalled] = useState<Record<number, boolean>>({});
  const [modpackStatus, setModpackStatus] = useState<Record<number, ModpackStatus | null>>({});
  const [accounts, setAccounts] = useState<AccountSummary[]>([]);
  const [selectedAccount, setSelectedAccount] = useState<AccountSummary | null>(null);
  const [makerAccount, setMakerAccount] = useState<SessionUser | null>(null);
  const [storeStats, setStoreStats] = useState<StoreStats | null>(null);
  const [javaList, setJavaList] = useState<JavaInstall[]>([]);
  const accountsTurn = useLatestTurn();
  const instancesTurn = useLatestTurn();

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
          const text = asFailure(failure);
          setVersionsFailure(text);
          // No source answering the version list is being offline, whatever status a mirror gave:
          // the list itself cannot be gone (it is only ever read from its sources, so a status
          // is the deciding source's). Any other failure can be asked again from its card.
          const sourcesFailed = typeof text !== "string" && text.kind === "http_status";
          if (describeError(text).kind === "network" || sourcesFailed) setVersionsOffline(failureText(text));
          else setError(text, () => void loadVersions());
        },
      ),
    [setError],
  );

  const refreshStoreStats = useCallback(() => api.storeStats().then(setStoreStats, () => {}), []);
  const refreshJava = useCallback(() => api.listJava().then(setJavaList, () => {}), []);
  const refreshMaker = useCallback(() => api.tolvaAccount().then(setMakerAccount, () => setMakerAccount(null)), []);

  const refreshAccounts = useCallback(async () => {
    const mine = accountsTurn.begin();
    await api.ensureStarterAccount().catch(() => {});
    try {
      const list = await api.listAccounts();
      if (!mine()) return;
      setAccounts(list);
      setSelectedAccount((current) => list.find((a) => current && sameAccount(a, current)) ?? list[0] ?? null);
    } catch (failure) {
      if (mine()) setError(asFailure(failure));
    }
  }, [setError, accountsTurn]);

  const refreshInstances = useCallback(async () => {
    const mine = instancesTurn.begin();
    let list: Instance[];
    try {
      list = await api.listInstances();
    } catch (failure) {
      if (mine()) setError(asFailure(failure));
      return;
    }
    if (!mine()) return;
    setInstances(list);
    setSelectedInstance((current) => list.find((i) => current && i.id === current.id) ?? list[0] ?? null);
    const [installedPairs, statusPairs] = await Promise.all([
      Promise.all(list.map((i) => api.isInstalled(installSpecOf(i)).then((v) => [i.id, v === true] as const, () => [i.id, false] as const))),
      Promise.all(list.map((i) => api.modpackStatus(i.id).then((v) => [i.id, v] as const, () => [i.id, null] as const))),
    ]);
    // The statuses of an older list would name instances the newer one no longer has.
    if (!mine()) return;
    setInstalled(Object.fromEntries(installedPairs));
    setModpackStatus(Object.fromEntries(statusPairs));
  }, [setError, instancesTurn]);

  return {
    gameVersions,
    versionsOffline,
    versionsFailure,
    loadVersions,
    instances,
    installed,
    modpackStatus,
    setModpackStatus,
    selectedInstance,
    setSelectedInstance,
    refreshInstances,
    accounts,
    selectedAccount,
    setSelectedAccount,
    refreshAccounts,
    makerAccount,
    setMakerAccount,
    refreshMaker,
    storeStats,
    refreshStoreStats,
    javaList,
    refreshJava,
  };
}

export type LauncherData = ReturnType<typeof useLauncherData>;
