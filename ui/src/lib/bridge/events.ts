import { listen } from "./host-select";
import type { Unlisten } from "./host";
import type { AssetSyncSummary, InstallProgress, ReviewProgress } from "./types";

function on<T>(event: string) {
  return (callback: (payload: T) => void): Promise<Unlisten> => listen(event, (payload) => callback(payload as T));
}

export const events = {
  installProgress: on<InstallProgress>("install:progress"),
  installDone: on<AssetSyncSummary>("install:done"),
  modpackReviewProgress: on<ReviewProgress>("modpack:review-progress"),
  /** A catalogue read waits out the service's pause: the seconds left, 0 once it is over. */
  modrinthWait: on<{ seconds: number }>("modrinth:wait"),
  gameLog: on<string>("game:log"),
  gameExit: on<number>("game:exit"),
  shareLink: on<string>("tolva:share-link"),
};

/**
 * Subscribes for as long as a component is mounted. Subscriptions are confirmed
 * asynchronously; one that is confirmed after the component went is ended at once.
 */
export function subscribeWhileMounted(subscribe: () => Promise<Unlisten>): () => void {
  let gone = false;
  let unlisten: Unlisten | null = null;
  subscribe().then(
    (off) => {
      if (gone) off();
      else unlisten = off;
    },
    () => {},
  );
  return () => {
    gone = true;
    unlisten?.();
    unlisten = null;
  };
}
