// The review-then-install flow of one Modrinth modpack release: the review (a download of the
// pack and a look inside), then the install that makes a new instance. Only the newest run may
// change what the dialog shows; leaving the page or choosing another release cancels a review.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { api, newReviewId } from "../lib/bridge/api";
import type { Instance, Json, ReviewProgress } from "../lib/bridge/types";
import { errorCategory, isCancelled, isModpackInstallCancelled, isReviewCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { track } from "../lib/telemetry/track";
import { useLatestTurn } from "../lib/useCommandQuery";
import { isInstallableRelease } from "./rules";
import { useRunningReview } from "./useRunningReview";
import type { ModpackInspection, ModrinthVersion, Project } from "./types";

export const releaseFacts = (v: ModrinthVersion | null | undefined) => ({
  game: v?.game_versions?.[0] ?? "unknown",
  loader: v?.loaders?.[0] ?? "unknown",
});

export interface ModpackInstall {
  name: string;
  setName: (name: string) => void;
  editName: (name: string) => void;
  dialogError: Failure | null;
  setDialogError: (text: string | null) => void;
  busy: boolean;
  done: boolean;
  created: Instance | null;
  inspection: ModpackInspection | null;
  optional: string[];
  setOptional: (change: (list: string[]) => string[]) => void;
  progress: ReviewProgress | null;
  reviewing: boolean;
  /** Runs the next step for the chosen release: the review first, the install after it. */
  run: () => Promise<void>;
  cancelReview: () => void;
  /** Another release was chosen: what was reviewed or made for the last one goes. */
  releaseChanged: () => void;
}

export function useModpackInstall({
  project,
  selected,
  onInstalled,
  onMade,
}: {
  project: Project | null;
  selected: ModrinthVersion | null;
  onInstalled: () => void;
  /** An instance made from `versionId` (kept even when the dialog has moved on). */
  onMade: (versionId: string, instance: Instance) => void;
}): ModpackInstall {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [dialogError, setDialogError] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [created, setCreated] = useState<Instance | null>(null);
  const [inspection, setInspection] = useState<ModpackInspection | null>(null);
  const [optional, setOptional] = useState<string[]>([]);
  const turn = useLatestTurn();
  const { reviewId, reviewRef, setReviewId: setCurrentReview, progress, setProgress } =
    useRunningReview(turn);
  const busyRef = useRef(false);

  const cancelReview = () => {
    const id = reviewRef.current;
    if (!id) return;
    turn.drop();
    setCurrentReview(null);
    busyRef.current = false;
    setBusy(false);
    setProgress(null);
    setDialogError(null);
    api.modpackPrepareCancel(id).catch(() => {});
  };

  const releaseChanged = () => {
    setInspection(null);
    setOptional([]);
    setProgress(null);
    const running = reviewRef.current;
    turn.drop();
    if (running) {
      setCurrentReview(null);
      busyRef.current = false;
      setBusy(false);
      api.modpackPrepareCancel(running).catch(() => {});
    }
    setDone(false);
    setCreated(null);
    setDialogError(null);
  };

  const editName = (value: string) => {
    setName(value);
    setDone(false);
    setCreated(null);
    setDialogError(null);
  };

  const run = async () => {
    if (!selected || !project || busyRef.current || !isInstallableRelease(selected)) return;
    const current = turn.begin();
    const review = inspection === null;
    const facts = releaseFacts(selected);
    const base: { [key: string]: Json } = { source: "discover", project_id: project.id, version_id: selected.id, game: facts.game, loader: facts.loader };
    let id: string | null = null;
    if (review) {
      id = newReviewId();
      setCurrentReview(id);
    }
    busyRef.current = true;
    setBusy(true);
    setDialogError(null);
    setDone(false);
    setProgress(null);
    track(review ? "modpack_preview_started" : "modpack_install_started", base);
    try {
      if (review) {
        const answer = await api.modpackPrepareRemote(project.id, selected.id, id!);
        if (current()) {
          setInspection(answer);
          track("modpack_preview_completed", { ...base, required_files: answer.files?.length ?? 0, optional_files: answer.optional_files?.length ?? 0 });
        }
      } else {
        const instanceName = name.trim() || project.title;
        const answer = await api.modpackInstallRemote(project.id, selected.id, instanceName, optional);
        const instance = (answer as { instance?: Instance }).instance ?? null;
        if (instance) onMade(selected.id, instance);
        if (current()) {
          setDone(true);
          setCreated(instance);
        }
        track("modpack_install_completed", base);
        onInstalled();
      }
    } catch (failure) {
      if (current()) {
        const text = asFailure(failure);
        if (isModpackInstallCancelled(text)) setDialogError(t("download.canceled"));
        else if (!isReviewCancelled(text) && !isCancelled(text)) {
          setDialogError(text);
          track(review ? "modpack_preview_failed" : "modpack_install_failed", { ...base, category: errorCategory(text) });
        }
      }
    } finally {
      if (current()) {
        setCurrentReview(null);
        setProgress(null);
      }
      if (current() || !review) {
        busyRef.current = false;
        setBusy(false);
      }
    }
  };

  return {
    name,
    setName,
    editName,
    dialogError,
    setDialogError,
    busy,
    done,
    created,
    inspection,
    optional,
    setOptional,
    progress,
    reviewing: reviewId !== null,
    run,
    cancelReview,
    releaseChanged,
  };
}
