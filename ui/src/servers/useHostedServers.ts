// The signed-in user's hosted servers with their details, for the servers view and the home card.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../lib/bridge/api";
import type { Server, ServerDetail } from "../lib/bridge/types";
import { isSessionExpired } from "../lib/errors/classify";
import { asFailure, failureText, hostFailure, type Failure } from "../lib/errors/failures";
import { notifySessionExpired } from "../lib/errors/session";
import { useLatestTurn } from "../lib/useCommandQuery";

export const POWER_REFRESH_MS = 1500;

/** A hosted server with its detail once that has arrived. */
export type ServerRow = Server & { detail?: ServerDetail };

const res = (row: ServerRow) => row.detail?.res ?? null;
export const stateOf = (row: ServerRow): string | null => res(row)?.state ?? null;
export const isRunning = (row: ServerRow) => stateOf(row) === "running";
export const isTransitioning = (row: ServerRow) => stateOf(row) === "starting" || stateOf(row) === "stopping";
export const isSuspended = (row: ServerRow) => res(row)?.is_suspended === true || String(row.status ?? "").trim().toUpperCase() === "SUSPENDED";
export const joinAddressOf = (row: ServerRow): string | null => {
  const d = row.detail;
  const pick = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  return pick(d?.connect_address) ?? pick(d?.address);
};
export const displayNameOf = (row: ServerRow): string => {
  const name = typeof row.name === "string" ? row.name.trim() : "";
  return name || `#${row.id}`;
};
const suspensionDenial = (row: ServerRow | undefined, failure: Failure) =>
  !!row && isSuspended(row) && (typeof failure !== "string" && failure.kind === "http_status" ? failure.status === 403 : /\b403\b/.test(failureText(failure)));

export interface HostedServers {
  rows: ServerRow[] | null;
  error: Failure | null;
  /** The server the error is about, when it is one server's. */
  errorLead: string | null;
  setError: (error: Failure | null) => void;
  refresh: () => void;
  busy: number | null;
  power: (id: number, signal: "start" | "stop") => Promise<void>;
}

export function useHostedServers(signedIn: boolean): HostedServers {
  const [rows, setRows] = useState<ServerRow[] | null>(null);
  const [error, setErrorState] = useState<{ failure: Failure; lead: string | null } | null>(null);
  const [busy, setBusy] = useState<number | null>(null);
  const errorRef = useRef<Failure | null>(null);
  const turn = useLatestTurn();
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const setError = useCallback((failure: Failure | null, lead: string | null = null) => {
    errorRef.current = failure;
    setErrorState(failure === null ? null : { failure, lead });
  }, []);

  const refresh = useCallback(() => {
    const mine = turn.begin();
    if (!signedIn) {
      setRows(null);
      return;
    }
    setError(null);
    const current = mine;
    const firstError = (row: ServerRow, failure: Failure) => {
      if (suspensionDenial(row, failure)) return;
      if (errorRef.current === null) setError(failure, displayNameOf(row));
    };
    void (async () => {
      let list: ServerRow[];
      try {
        list = (await api.tolvaServers()) ?? [];
      } catch (failure) {
        if (!current()) return;
        const text = asFailure(failure);
        if (isSessionExpired(text)) {
          setRows(null);
          setError(null);
        } else {
          setRows([]);
          setError(text);
        }
        return;
      }
      if (!current()) return;
      setRows(list);
      for (const row of list) {
        api.tolvaServerDetail(row.id).then(
          (detail) => {
            if (!current()) return;
            const problem = typeof detail?.error === "string" && detail.error ? hostFailure(detail.error, detail.failure) : null;
            const withDetail = { ...row, detail: detail ?? {} };
            if (problem) {
              if (isSessionExpired(problem)) {
                notifySessionExpired(problem);
                setError(null);
              } else firstError(withDetail, problem);
            }
            setRows((rs) => (rs ? rs.map((r) => (r.id === row.id ? { ...r, detail: detail ?? {} } : r)) : rs));
          },
          (failure) => {
            if (!current()) return;
            const text = asFailure(failure);
            if (isSessionExpired(text)) setError(null);
            else firstError(row, text);
          },
        );
      }
    })();
  }, [signedIn, setError]);

  // A list asked before the view went away (or the account changed) changes nothing.
  useEffect(() => {
    refresh();
    return () => turn.drop();
  }, [refresh, turn]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const power = useCallback(
    async (id: number, signal: "start" | "stop") => {
      setBusy(id);
      setError(null);
      try {
        await api.tolvaServerPower(id, signal);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => {
          timer.current = null;
          refresh();
        }, POWER_REFRESH_MS);
      } catch (failure) {
        const text = asFailure(failure);
        if (!isSessionExpired(text)) setError(text);
      } finally {
        setBusy(null);
      }
    },
    [refresh, setError],
  );

  return { rows, error: error?.failure ?? null, errorLead: error?.lead ?? null, setError, refresh, busy, power };
}
