// The content install procedure: plan, confirm the required dependencies, install.
import { useCallback, useRef, useState } from "react";
import { api } from "../lib/bridge/api";
import type { PlanEntry } from "../lib/bridge/types";
import { isCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";

export interface InstallJob {
  instanceId: number;
  kind: string;
  /** A world name: the data pack goes into that world. */
  world?: string | null;
  project: string;
  versionId?: string | null;
  title: string;
  /** What the caller marks as installing (a project or an instance). */
  key: string;
}

export interface Pending {
  job: InstallJob;
  plan: PlanEntry[];
}

const asList = (value: unknown): PlanEntry[] => (Array.isArray(value) ? (value as PlanEntry[]) : []);

/**
 * The required projects a plan left out because its resolution stopped at its cap: the root
 * (last entry) names them, by title where it has one for each, else by project id. Without them
 * the game may refuse to start, so the player is told before the install.
 */
export function leftOutDependencies(plan: PlanEntry[]): string[] {
  const strings = (value: unknown): string[] =>
    Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  const root = plan.at(-1);
  const ids = strings(root?.left_out_dependencies);
  const names = strings(root?.left_out_names);
  return names.length === ids.length ? names : ids;
}
const fileNames = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

async function plan(job: InstallJob): Promise<PlanEntry[]> {
  const versionId = job.versionId ?? null;
  if (job.world) return asList(await api.worldDatapackPlan(job.instanceId, job.world, job.project, versionId));
  return asList(await api.modrinthPlan(job.instanceId, job.kind, job.project, versionId));
}

async function place(job: InstallJob, entries: PlanEntry[]): Promise<string[]> {
  if (job.world) return fileNames(await api.installWorldDatapack(job.instanceId, job.world, entries));
  return fileNames(await api.modrinthInstall(job.instanceId, job.kind, entries));
}

export interface InstallCallbacks {
  /** After a successful install; `confirmed` when the user accepted dependencies first. */
  onInstalled: (job: InstallJob, files: string[], confirmed: boolean) => void;
  onFailed: (job: InstallJob, failure: Failure) => void;
  /** Cleared before each attempt. */
  onStart?: () => void;
}

export function useContentInstall(callbacks: InstallCallbacks) {
  const [installing, setInstalling] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const busy = useRef(false);
  const cb = useRef(callbacks);
  cb.current = callbacks;

  const run = useCallback(async (job: InstallJob, work: () => Promise<string[] | null>, confirmed: boolean) => {
    if (busy.current) return;
    busy.current = true;
    setInstalling(job.key);
    cb.current.onStart?.();
    try {
      const files = await work();
      if (files) cb.current.onInstalled(job, files, confirmed);
    } catch (failure) {
      const text = asFailure(failure);
      if (!isCancelled(text)) cb.current.onFailed(job, text);
    } finally {
      busy.current = false;
      setInstalling(null);
    }
  }, []);

  const start = useCallback(
    (job: InstallJob) =>
      run(
        job,
        async () => {
          const entries = await plan(job);
          if (entries.length >= 2 || leftOutDependencies(entries).length > 0) {
            setPending({ job, plan: entries });
            return null;
          }
          return place(job, entries);
        },
        false,
      ),
    [run],
  );

  const confirm = useCallback(() => {
    const waiting = pending;
    if (!waiting) return;
    return run(
      waiting.job,
      async () => {
        const files = await place(waiting.job, waiting.plan);
        setPending(null);
        return files;
      },
      true,
    );
  }, [pending, run]);

  const cancel = useCallback(() => setPending(null), []);

  return { installing, pending, start, confirm, cancel };
}
