// One interface for the page's host. Two implementations: the desktop shell's WebKit
// script-message handler and the headless shell's HTTP bridge. Nothing outside this
// folder reaches either of them.

export type Unlisten = () => void;
export type HostKind = "webkit" | "http" | "none";

export interface Host {
  readonly kind: HostKind;
  /** Sends one request; resolves with its JSON value or rejects with a `HostFailure` (the text and what it is). */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves, once the subscription is in place, with the function that ends it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** Turns whatever a host rejected with into the one error text the page works with. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) return String((reason as { message: unknown }).message);
  return String(reason);
}

/** Listeners by event name, shared by both transports. */
export class EventHub {
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  add(event: string, handler: (payload: unknown) => void): Unlisten {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // A wrapper per subscription, so the same handler subscribed twice is removed once per call.
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        // One faulty listener must not keep the event from the others.
        console.error(`listener of ${event} failed`, err);
      }
    }
  }
}

export const noHost: Host = {
  kind: "none",
  invoke: (cmd) => Promise.reject(`no launcher host to run ${cmd}`),
  listen: () => Promise.resolve(() => {}),
};
