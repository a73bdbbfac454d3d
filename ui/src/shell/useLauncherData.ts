// What the main window keeps of the launcher's state: game versions, instances with their
// install and modpack status, accounts, the maker account, the store and the Java list. Each is
// a query of its own, asked again after a write; a failure goes to the window's error toast and
// stops nothing else. Only the newest answer of a list is shown: two asked in a row land in
// either order. The player's own choices (the selected instance and account) are the only state
// kept here; what they select is read from the newest list.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../lib/bridge/api";
import type { AccountSummary, Instance, ModpackStatus, SessionUser } from "../lib/bridge/types";
import { describeError } from "../lib/errors/classify";
import { failureText, type Failure } from "../lib/errors/failures";
import { useAmended, useCommandQuery } from "../lib/useCommandQuery";

const sameAccount = (a: AccountSummary, b: AccountSummary) => a.username === b.username && a.server === b.server;
const LIST = { keepOnReload: true };

/** Hands a query's failure to the window's toast once per failure. */
function useReported(error: Failure | null, report: (error: Failure) => void) {
  const latest = useRef(report);
  latest.current = report;
  useEffect(() => {
    if (error !== null) latest.current(error);
  }, [error]);
}

type Choice<T> = T | null | ((current: T | null) => T | null);

export function useLauncherData(setError: (error: Failure | null, retry?: () => void) => void) {
  const versions = useCommandQuery(() => api.listVersions(), [], LIST);
  const instancesQuery = useCommandQuery(() => api.listInstances(), [], LIST);
  // A failed status ask shows every instance as not installed and holding no pack.
  const statusQuery = useCommandQuery(() => api.instancesStatus().catch(() => []), [], LIST);
  const accountsQuery = useCommandQuery(
    async () => {
      await api.ensureStarterAccount().catch(() => {});
      return api.listAccounts();
    },
    [],
    LIST,
  );
  const makerQuery = useCommandQuery(() => api.tolvaAccount().catch(() => null), [], LIST);
  const storeQuery = useCommandQuery(() => api.storeStats(), [], LIST);
  const javaQuery = useCommandQuery(() => api.listJava(), [], LIST);

  // Without a network (and no copy of the list from an earlier start) the home view says so in
  // the page's language; any other failure is an error like the rest. The create dialog gets any
  // failure, since it must not take a missing list for an empty one.
  const gameVersions = useMemo(() => versions.data ?? [], [versions.data]);
  const versionsFailure = versions.error;
  // No source answering the version list is being offline, whatever status a mirror gave: the
  // list itself cannot be gone (it is only ever read from its sources, so a status is the
  // deciding source's). Any other failure can be asked again from its card.
  const offline = versionsFailure !== null && (describeError(versionsFailure).kind === "network" || (typeof versionsFailure !== "string" && versionsFailure.kind === "http_status"));
  const versionsOffline = offline && versionsFailure !== null ? failureText(versionsFailure) : null;
  const loadVersions = versions.reload;
  useReported(offline ? null : versionsFailure, (error) => setError(error, () => void loadVersions()));
  useReported(instancesQuery.error, setError);
  useReported(accountsQuery.error, setError);

  const instances = useMemo(() => instancesQuery.data ?? [], [instancesQuery.data]);
  const installed = useMemo(() => Object.fromEntries((statusQuery.data ?? []).map((s) => [s.instance_id, s.installed])) as Record<number, boolean>, [statusQuery.data]);
  const packs = useMemo(() => Object.fromEntries((statusQuery.data ?? []).map((s) => [s.instance_id, s.modpack])) as Record<number, ModpackStatus | null>, [statusQuery.data]);
  // A join reads one instance's status afresh before it starts; the library shows that reading
  // until the next status list.
  const [modpackStatus, amendStatus] = useAmended(packs);
  const setModpackStatus = useCallback((id: number, status: ModpackStatus | null) => amendStatus((current) => ({ ...current, [id]: status })), [amendStatus]);

  const { reload: reloadInstances } = instancesQuery;
  const { reload: reloadStatus } = statusQuery;
  const refreshInstances = useCallback(() => Promise.all([reloadInstances(), reloadStatus()]).then(() => {}), [reloadInstances, reloadStatus]);

  // The selection follows the instance by id through every new list; with none chosen (or the
  // chosen one gone), the first.
  const [chosenInstance, setChosenInstance] = useState<number | null>(null);
  const selectedInstance = instances.find((i) => i.id === chosenInstance) ?? instances[0] ?? null;
  const selectedRef = useRef(selectedInstance);
  selectedRef.current = selectedInstance;
  const setSelectedInstance = useCallback((choice: Choice<Instance>) => {
    const next = typeof choice === "function" ? choice(selectedRef.current) : choice;
    setChosenInstance(next?.id ?? null);
  }, []);

  const accounts = useMemo(() => accountsQuery.data ?? [], [accountsQuery.data]);
  const [chosenAccount, setChosenAccount] = useState<AccountSummary | null>(null);
  const selectedAccount = accounts.find((a) => chosenAccount && sameAccount(a, chosenAccount)) ?? accounts[0] ?? null;
  const setSelectedAccount = useCallback((account: AccountSummary | null) => setChosenAccount(account), []);

  const [makerAccount, amendMaker] = useAmended<SessionUser | null>(makerQuery.data ?? null);
  const setMakerAccount = useCallback((account: SessionUser | null) => amendMaker(() => account), [amendMaker]);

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
    refreshAccounts: accountsQuery.reload,
    makerAccount,
    setMakerAccount,
    refreshMaker: makerQuery.reload,
    storeStats: storeQuery.data ?? null,
    refreshStoreStats: storeQuery.reload,
    javaList: useMemo(() => javaQuery.data ?? [], [javaQuery.data]),
    refreshJava: javaQuery.reload,
  };
}

export type LauncherData = ReturnType<typeof useLauncherData>;
