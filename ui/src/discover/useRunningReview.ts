// The review a page runs before it installs a modpack: its id, its progress
// (the review events of other pages' reviews are not this page's), and its
// end when the page goes away, since a review nobody can see would go on
// downloading for nothing.
import { useEffect, useRef, useState } from "react";
import { api } from "../lib/bridge/api";
import { events, subscribeWhileMounted } from "../lib/bridge/events";
import type { ReviewProgress } from "../lib/bridge/types";
import type { LatestTurn } from "../lib/useCommandQuery";

export interface RunningReview {
  reviewId: string | null;
  // The running review's id for callbacks that outlive a render.
  reviewRef: { readonly current: string | null };
  setReviewId: (id: string | null) => void;
  progress: ReviewProgress | null;
  setProgress: (progress: ReviewProgress | null) => void;
}

export function useRunningReview(turn: LatestTurn): RunningReview {
  const [progress, setProgress] = useState<ReviewProgress | null>(null);
  const [reviewId, setReviewIdState] = useState<string | null>(null);
  const reviewRef = useRef<string | null>(null);

  const setReviewId = (id: string | null) => {
    reviewRef.current = id;
    setReviewIdState(id);
  };

  useEffect(() => {
    const off = subscribeWhileMounted(() =>
      events.modpackReviewProgress((payload) => {
        if (reviewRef.current && payload.operation_id === reviewRef.current) setProgress(payload);
      }),
    );
    return () => {
      off();
      turn.drop();
      const running = reviewRef.current;
      if (running) api.modpackPrepareCancel(running).catch(() => {});
    };
  }, [turn]);

  return { reviewId, reviewRef, setReviewId, progress, setProgress };
}
