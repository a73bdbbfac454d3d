// The page's one rule for answers that arrive late: only the newest request of a view may change
// what it shows. `useLatestTurn` is the rule itself, for flows a view starts by hand (a review, a
// sign-in attempt); `useCommandQuery` adds the loading and error state of a reply that follows
// the view's inputs; `useAmended` lays a change the page learnt of over a reply until the next.
import { useCallback, useEffect, useRef, useState, type DependencyList } from "react";
import { asFailure, type Failure } from "./errors/failures";

export interface LatestTurn {
  /** Starts a new turn; the returned check stays true until another turn starts or `drop` is called. */
  begin(): () => boolean;
  /** Makes every running turn stale (a cancel, a close, a new target). */
  drop(): void;
}

export function useLatestTurn(): LatestTurn {
  const turn = useRef<LatestTurn | null>(null);
  if (turn.current === null) {
    let latest = 0;
    turn.current = {
      begin: () => {
        const mine = ++latest;
        return () => mine === latest;
      },
      drop: () => {
        latest += 1;
      },
    };
  }
  return turn.current;
}

export interface CommandQuery<T> {
  /** The newest request's reply; undefined while it runs, after a failure, or with no request. */
  data: T | undefined;
  /** The newest request's failure. */
  error: Failure | null;
  loading: boolean;
  /** Asks again with the same inputs; settles once that answer (or a newer one) is shown, or the view has gone. */
  reload: () => Promise<void>;
}

interface QueryState<T> {
  data: T | undefined;
  error: Failure | null;
  loading: boolean;
}

/**
 * Sends `ask()` whenever `deps` change (or on `reload`) and keeps the newest reply; an older one
 * that arrives later is dropped. A null `ask` sends nothing and shows nothing. With `delayMs`, a
 * request waits that long first and is not sent at all if the inputs change meanwhile (typing).
 */
export interface CommandQueryOptions {
  /** Waits this long before sending, and sends nothing if the inputs change meanwhile (typing). */
  delayMs?: number;
  /** A reload keeps the reply, or the failure, on screen until the new answer arrives (a list asked again after a write). */
  keepOnReload?: boolean;
  /** New inputs keep the last answer on screen until theirs arrives (a page moving to the next item). */
  keepOnChange?: boolean;
  /** Asks again this often while the inputs stay, keeping the reply on screen meanwhile (a status). */
  refreshMs?: number;
}

export function useCommandQuery<T>(ask: (() => Promise<T>) | null, deps: DependencyList, options: CommandQueryOptions = {}): CommandQuery<T> {
  const [state, setState] = useState<QueryState<T>>(() => ({ data: undefined, error: null, loading: ask !== null }));
  const [round, setRound] = useState(0);
  const turn = useLatestTurn();
  const latestAsk = useRef(ask);
  latestAsk.current = ask;
  const enabled = ask !== null;
  const delayMs = options.delayMs ?? 0;
  const keepOnReload = options.keepOnReload ?? false;
  const keepOnChange = options.keepOnChange ?? false;
  const refreshMs = options.refreshMs ?? 0;
  const lastRound = useRef(round);
  // The reloads asked for, each settled once an answer of its round or a later one is shown.
  const asked = useRef(0);
  const waiting = useRef<Array<{ round: number; settle: () => void }>>([]);
  const settleUpTo = useCallback((shown: number) => {
    const ready = waiting.current.filter((w) => w.round <= shown);
    waiting.current = waiting.current.filter((w) => w.round > shown);
    for (const w of ready) w.settle();
  }, []);

  useEffect(() => {
    const current = turn.begin();
    if (!enabled) {
      setState({ data: undefined, error: null, loading: false });
      settleUpTo(round);
      return;
    }
    const reloading = round !== lastRound.current;
    lastRound.current = round;
    const keep = reloading ? keepOnReload : keepOnChange;
    setState((previous) => ({ data: keep ? previous.data : undefined, error: keep ? previous.error : null, loading: true }));
    const send = () => {
      const request = latestAsk.current;
      if (!request) return;
      request().then(
        (data) => {
          if (!current()) return;
          setState({ data, error: null, loading: false });
          settleUpTo(round);
        },
        (failure) => {
          if (!current()) return;
          setState({ data: undefined, error: asFailure(failure), loading: false });
          settleUpTo(round);
        },
      );
    };
    // A reply that arrives after the inputs changed or the view went away changes nothing.
    let first: ReturnType<typeof setTimeout> | undefined;
    if (delayMs > 0) first = setTimeout(send, delayMs);
    else send();
    const again = refreshMs > 0 ? setInterval(send, refreshMs) : undefined;
    return () => {
      clearTimeout(first);
      clearInterval(again);
      turn.drop();
    };
    // The caller's inputs are the dependencies, as with useEffect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, enabled, delayMs, refreshMs, round]);

  // A view that goes away shows no answer: whoever waits on its reloads goes on.
  useEffect(() => () => settleUpTo(Number.POSITIVE_INFINITY), [settleUpTo]);

  const reload = useCallback(
    () =>
      new Promise<void>((settle) => {
        const target = ++asked.current;
        waiting.current.push({ round: target, settle });
        setRound(target);
      }),
    [],
  );
  return { ...state, reload };
}

/**
 * A reply with a change the page learnt of since laid over it (a fresher reading, a session that
 * ended), until the next reply replaces both.
 */
export function useAmended<T>(reply: T): [T, (change: (current: T) => T) => void] {
  const [amended, setAmended] = useState<{ of: T; value: T } | null>(null);
  const latest = useRef(reply);
  latest.current = reply;
  const amend = useCallback((change: (current: T) => T) => {
    setAmended((previous) => {
      const of = latest.current;
      return { of, value: change(previous && previous.of === of ? previous.value : of) };
    });
  }, []);
  return [amended && amended.of === reply ? amended.value : reply, amend];
}
