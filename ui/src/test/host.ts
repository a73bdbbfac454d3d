import type { Host } from "../lib/bridge/host";
import { setHost } from "../lib/bridge/host-select";

export type Handler = (args: Record<string, unknown>) => unknown;

/** A promise with its settle functions outside, for answers a test hands out when it wants. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/**
 * Puts a scripted host behind the wrappers. A handler's return value is the answer; what it
 * throws is the rejection (a `HostFailure`, as the real transports reject; a string reads as a
 * text of the page's own); a command without a handler answers null.
 * `calls` records every request in order.
 */
export function fakeHost(handlers: Record<string, Handler> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const host: Host = {
    kind: "http",
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) return null;
      return await handler(args);
    },
    listen: async () => () => {},
  };
  setHost(host);
  return {
    calls,
    handlers,
    /** The requests of one command, in order. */
    of: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    /** The usage events recorded, as [name, data]. */
    events: () => calls.filter((c) => c.cmd === "track_event").map((c) => [c.args.name, c.args.data] as const),
  };
}
