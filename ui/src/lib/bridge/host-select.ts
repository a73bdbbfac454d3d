import { noHost, rejectionText, type Host, type Unlisten } from "./host";
import { createHttpHost, takeBridgeToken, windowLabel } from "./http";
import { createWebkitHost, webkitHandler, type TolvaWindow } from "./webkit";

/** The WebKit handler wins when present; else the headless bridge when the page got a token. */
export function selectHost(win: Window & TolvaWindow): Host {
  const handler = webkitHandler(win);
  if (handler) return createWebkitHost(win, handler);
  const env = {
    location: win.location,
    history: win.history,
    sessionStorage: safeSessionStorage(win),
    fetch: win.fetch.bind(win),
    EventSource: (win as Window & { EventSource?: typeof EventSource }).EventSource,
  };
  const token = takeBridgeToken(env);
  if (token) return createHttpHost(env, token, windowLabel(env));
  return noHost;
}

function safeSessionStorage(win: Window): Storage | undefined {
  try {
    return win.sessionStorage;
  } catch {
    return undefined;
  }
}

let current: Host | null = null;

function host(): Host {
  if (!current) current = typeof window === "undefined" ? noHost : selectHost(window as Window & TolvaWindow);
  return current;
}

/** Replaces the host; tests use it to put a fake behind the wrappers. */
export function setHost(next: Host | null): void {
  current = next;
}

export function hostKind(): Host["kind"] {
  return host().kind;
}

/** The raw request: every command and shell operation goes through here. Rejects with a string. */
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return host().invoke(cmd, args);
  } catch (err) {
    return Promise.reject(rejectionText(err));
  }
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  return host().listen(event, handler);
}
