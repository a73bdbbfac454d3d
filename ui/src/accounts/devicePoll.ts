// Paces the polls of a device sign-in: one timer pending at a time, the deadline checked
// before each poll, and a "slow down" answer doubling the wait for every later poll.

export type PollStep = "continue" | "slow_down" | "stop";

export interface DevicePollOptions {
  intervalMs: number;
  /** The time (ms since 1970) after which the code no longer counts. */
  deadline: number;
  /** Asks once; says how to go on. Its own outcomes (success, refusal, failure) are its business. */
  poll: () => Promise<PollStep>;
  onExpired: () => void;
  now?: () => number;
}

/** Schedules the first poll after one interval; the returned function stops the polling at once. */
export function startDevicePoll({ intervalMs, deadline, poll, onExpired, now = Date.now }: DevicePollOptions): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let interval = intervalMs;

  const schedule = () => {
    timer = setTimeout(() => {
      timer = null;
      if (stopped) return;
      if (now() > deadline) {
        stopped = true;
        onExpired();
        return;
      }
      poll().then(
        (step) => {
          if (stopped) return;
          if (step === "stop") {
            stopped = true;
            return;
          }
          if (step === "slow_down") interval *= 2;
          schedule();
        },
        () => {
          stopped = true;
        },
      );
    }, interval);
  };

  schedule();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
