// What the parts of the join dialog's instance choice share: the picked instance, the review of a
// required pack, the quick make and the retry, the statuses of the instances against the pack,
// and the model that ranks the instances. The parts only show this state and call its actions.
import { useEffect, useMemo, useReducer, useRef } from "react";
import type { TFunction } from "i18next";
import { api, newReviewId } from "../lib/bridge/api";
import { events, subscribeWhileMounted } from "../lib/bridge/events";
import type { Instance, ModpackInspection, ModpackStatus, ReviewProgress } from "../lib/bridge/types";
import { isReviewCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { useCommandQuery, useLatestTurn } from "../lib/useCommandQuery";
import { connectModel, packErrorKey, type ConnectModel } from "./connectModel";
import { JoinReported, loaderDisplay, normalizeTarget, type ClientPack, type ConnectTarget } from "./target";

/** A pack release reviewed before it is installed. */
export type Review = ModpackInspection;

export interface ChoiceState {
  /** The instance the player picked; null follows the model's own pick. */
  choice: number | null;
  others: boolean;
  quick: boolean;
  quickError: Failure | null;
  retrying: boolean;
  review: Review | null;
  optional: string[];
  reviewing: boolean;
  progress: ReviewProgress | null;
  reviewError: Failure | null;
}

export type ChoiceAction =
  | { type: "newTarget" }
  | { type: "choose"; id: number | null }
  | { type: "toggleOthers" }
  | { type: "quickStarted" }
  | { type: "quickFailed"; error: Failure | null }
  | { type: "quickEnded" }
  | { type: "retrying"; on: boolean }
  | { type: "reviewStarted" }
  | { type: "reviewProgress"; progress: ReviewProgress }
  | { type: "reviewReady"; review: Review }
  | { type: "reviewFailed"; error: Failure | null }
  | { type: "reviewEnded" }
  | { type: "reviewCancelled" }
  | { type: "optional"; path: string; on: boolean };

export const initialChoice: ChoiceState = {
  choice: null,
  others: false,
  quick: false,
  quickError: null,
  retrying: false,
  review: null,
  optional: [],
  reviewing: false,
  progress: null,
  reviewError: null,
};

export function choiceReducer(state: ChoiceState, action: ChoiceAction): ChoiceState {
  switch (action.type) {
    case "newTarget":
      return { ...state, choice: null, others: false, optional: [], review: null };
    case "choose":
      return { ...state, choice: action.id };
    case "toggleOthers":
      return { ...state, others: !state.others };
    case "quickStarted":
      return { ...state, quick: true, quickError: null };
    case "quickFailed":
      return { ...state, quickError: action.error };
    case "quickEnded":
      return { ...state, quick: false };
    case "retrying":
      return { ...state, retrying: action.on };
    case "reviewStarted":
      return { ...state, reviewing: true, progress: null, reviewError: null };
    case "reviewProgress":
      return { ...state, progress: action.progress };
    case "reviewReady":
      return { ...state, review: action.review };
    case "reviewFailed":
      return { ...state, reviewError: action.error };
    case "reviewEnded":
      return { ...state, reviewing: false, progress: null };
    case "reviewCancelled":
      return { ...state, reviewing: false, progress: null, reviewError: null };
    case "optional": {
      const { path, on } = action;
      return { ...state, optional: on ? [...state.optional, path] : state.optional.filter((p) => p !== path) };
    }
  }
}

/** The sentence under the title: what the game starts on, or what the server needs. */
export function choiceDescription(m: ConnectModel, game: string | null | undefined, t: TFunction): string | null {
  if (m.noPack && m.chosen && m.primary.length <= 1 && !m.hasMods) return `${t("connect.playOn")} ${m.chosen.name}`;
  if (m.noPack && m.primary.length > 1 && !m.hasMods) return t("connect.whichOne");
  if (m.noPack && m.needsOwn && !m.hasMods) return t("connect.needsOwn");
  if (!m.noPack && !(m.eligible.length > 0 && m.hasMods)) {
    if (m.eligible.length === 0 && !m.disabledAll && m.contentLoader && game) return t("connect.needsNew", { version: game, loader: loaderDisplay(m.contentLoader) });
    if (game) return t("connect.packNeeds", { version: game });
    return t("connect.unknownVersion");
  }
  return null;
}

/** The line under the server's pack: its release, or why it cannot be used (null when a coded error says it). */
export function packStatusLine(pack: ClientPack | null, game: string | null | undefined, t: TFunction): string | null {
  if (!pack || pack.status === "none") return null;
  switch (pack.status) {
    case "ready":
      return `${pack.version_label || t("connect.exactRelease")} · ${pack.minecraft_version || game || "Minecraft"}`;
    case "installing":
      return t("connect.packInstalling");
    case "unconfigured":
      return t("connect.packUnconfigured");
    case "expired":
      return t("connect.packExpired");
    default:
      return packErrorKey(pack) ? null : t("connect.packUnavailable");
  }
}

/** The label of the button that shows or hides the instances that are not offered first. */
export function othersLabel(m: ConnectModel, shown: boolean, t: TFunction): string {
  if (shown) return t("connect.hideOthers");
  if (m.side.length > 0 && m.ineligible.length === 0) return t("connect.otherVersions", { count: m.side.length });
  if (m.side.length === 0) return t("connect.otherInstances", { count: m.ineligible.length });
  return t("connect.otherMinecrafts");
}

/** How far a review has come, by bytes when they are known, else by files; null when neither is. */
export function reviewPercent(progress: ReviewProgress | null): number | null {
  if (!progress) return null;
  if (progress.total_bytes > 0) return Math.min(100, (progress.bytes / progress.total_bytes) * 100);
  if (progress.total > 0) return Math.min(100, (progress.done / progress.total) * 100);
  return null;
}


export interface InstancesChoiceInput {
  target: ConnectTarget;
  instances: Instance[];
  preferred: Instance | null;
  modpackStatus: Record<number, ModpackStatus | null | undefined>;
  refreshing: boolean;
  busy: boolean;
  onRetry: (target: ConnectTarget) => Promise<void> | void;
  onQuickCreate: (target: ConnectTarget) => Promise<void>;
}

export function useInstancesChoice(props: InstancesChoiceInput) {
  const target = useMemo(() => normalizeTarget(props.target), [props.target]);
  const pack = target.client_pack ?? null;
  const [state, dispatch] = useReducer(choiceReducer, initialChoice);
  const reviewId = useRef<string | null>(null);
  const turn = useLatestTurn();

  const cancelReview = () => {
    turn.drop();
    const id = reviewId.current;
    reviewId.current = null;
    dispatch({ type: "reviewCancelled" });
    if (id) void api.modpackPrepareCancel(id).catch(() => {});
  };

  // A new target starts the choice afresh (a running review is cancelled).
  useEffect(() => {
    dispatch({ type: "newTarget" });
    if (reviewId.current) cancelReview();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.target]);

  // Closing the dialog cancels a running review.
  useEffect(
    () => () => {
      if (reviewId.current) {
        const id = reviewId.current;
        reviewId.current = null;
        void api.modpackPrepareCancel(id).catch(() => {});
      }
    },
    [],
  );

  useEffect(
    () =>
      subscribeWhileMounted(() =>
        events.modpackReviewProgress((p) => {
          if (reviewId.current && p && p.operation_id === reviewId.current) dispatch({ type: "reviewProgress", progress: p });
        }),
      ),
    [],
  );

  // While a pack is required the dialog asks each instance's status itself; one that fails to
  // answer is left to the statuses the caller passed.
  const instanceIds = props.instances.map((i) => i.id).join(",");
  const packKey = pack ? `${pack.status}|${pack.project_id}|${pack.version_id}` : "";
  const packRequired = pack?.status === "ready" && !!pack.project_id && !!pack.version_id;
  const own = useCommandQuery(
    packRequired && props.instances.length > 0
      ? () =>
          Promise.all(
            props.instances.map((i) =>
              api.modpackStatus(i.id).then(
                (s) => [i.id, s] as const,
                () => null,
              ),
            ),
          ).then((pairs) => {
            const map: Record<number, ModpackStatus | null> = {};
            for (const pair of pairs) if (pair) map[pair[0]] = pair[1];
            return map;
          })
      : null,
    [instanceIds, packKey, packRequired],
  );
  const ownStatus = own.data ?? {};
  const checking = own.loading;

  const statusOf = (id: number) => (id in ownStatus ? ownStatus[id] : props.modpackStatus[id]);
  const hasStatus = (id: number) => id in ownStatus || id in props.modpackStatus;
  const m = connectModel({
    target,
    instances: props.instances,
    preferred: props.preferred,
    statusOf,
    hasStatus,
    choice: state.choice,
    busy: props.busy,
    reviewing: state.reviewing,
    checking,
    refreshing: props.refreshing,
  });

  const startReview = async () => {
    if (!pack?.project_id || !pack.version_id || m.disabledAll) return;
    const gen = turn.begin();
    const id = newReviewId();
    reviewId.current = id;
    dispatch({ type: "reviewStarted" });
    try {
      const result = await api.modpackPrepareRemote(pack.project_id, pack.version_id, id, pack);
      if (gen()) dispatch({ type: "reviewReady", review: result });
    } catch (failure) {
      const text = asFailure(failure);
      if (gen() && !isReviewCancelled(text)) dispatch({ type: "reviewFailed", error: text });
    } finally {
      if (gen()) {
        dispatch({ type: "reviewEnded" });
        reviewId.current = null;
      }
    }
  };

  const quickCreate = async () => {
    if (state.quick || m.disabledAll) return;
    dispatch({ type: "quickStarted" });
    try {
      await props.onQuickCreate(props.target);
    } catch (failure) {
      if (!(failure instanceof JoinReported)) dispatch({ type: "quickFailed", error: asFailure(failure) });
    } finally {
      dispatch({ type: "quickEnded" });
    }
  };

  const retry = async () => {
    dispatch({ type: "retrying", on: true });
    try {
      await props.onRetry(props.target);
    } finally {
      dispatch({ type: "retrying", on: false });
    }
  };

  const optionalFiles = (state.review?.optional_files ?? []).map((f) => f.path).filter(Boolean);

  return { target, pack, m, state, dispatch, statusOf, checking, optionalFiles, startReview, cancelReview, quickCreate, retry };
}

export type InstancesChoiceState = ReturnType<typeof useInstancesChoice>;
