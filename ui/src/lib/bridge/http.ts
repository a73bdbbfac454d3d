import { HostFailure, hostFailure } from "../errors/failures";
import { EventHub, type Host, type Unlisten } from "./host";

const TOKEN_KEY = "tolva.bridge-token";

interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: unknown;
  /** What the failure is: its kind, its catalogue entry and the kind's fields, beside the unchanged text. */
  failure?: unknown;
}

export interface HttpEnv {
  location: { href: string; origin: string };
  history?: { replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage?: Pick<Storage, "getItem" | "setItem">;
  fetch: typeof fetch;
  EventSource?: typeof EventSource;
}

/**
 * The headless shell opens the page with `?token=`. It is kept for this tab only
 * (a reload must still reach the bridge) and taken out of the visible address.
 */
export function takeBridgeToken(env: HttpEnv): string | null {
  const url = new URL(env.location.href);
  const fromUrl = url.searchParams.get("token");
  if (fromUrl) {
    try {
      env.sessionStorage?.setItem(TOKEN_KEY, fromUrl);
    } catch {
      // A refused storage only costs the token after a reload.
    }
    url.searchParams.delete("token");
    env.history?.replaceState(null, "", url.pathname + url.search + url.hash);
    return fromUrl;
  }
  try {
    return env.sessionStorage?.getItem(TOKEN_KEY) ?? null;
  } catch {
    return null;
  }
}

export function windowLabel(env: HttpEnv): string {
  return new URL(env.location.href).searchParams.get("window") || "main";
}

export function createHttpHost(env: HttpEnv, token: string, label = "main"): Host {
  const hub = new EventHub();
  const origin = env.location.origin;
  let opened: Promise<void> | null = null;

  const openStream = (): Promise<void> => {
    if (opened) return opened;
    const Source = env.EventSource;
    if (!Source) return (opened = Promise.resolve());
    opened = new Promise<void>((resolve) => {
      const source = new Source(`${origin}/events?token=${encodeURIComponent(token)}`);
      source.onopen = () => resolve();
      source.onmessage = (message: MessageEvent) => {
        let parsed: unknown;
        try {
          parsed = JSON.parse(String(message.data));
        } catch {
          return;
        }
        if (parsed && typeof parsed === "object" && typeof (parsed as { event?: unknown }).event === "string") {
          const { event, payload } = parsed as { event: string; payload?: unknown };
          hub.emit(event, payload === undefined ? null : payload);
        }
      };
    });
    return opened;
  };

  return {
    kind: "http",
    async invoke(cmd, args) {
      let response: Response;
      try {
        response = await env.fetch(`${origin}/ipc/${encodeURIComponent(cmd)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Tolva-Token": token, "X-Tolva-Window": label },
          body: JSON.stringify(args),
        });
      } catch (err) {
        // The page lost its own launcher: a fault, not the player's connection.
        throw new HostFailure(`launcher bridge unreachable: ${err instanceof Error ? err.message : String(err)}`, { kind: "internal" });
      }
      const text = await response.text();
      let envelope: Envelope | null = null;
      try {
        envelope = JSON.parse(text) as Envelope;
      } catch {
        envelope = null;
      }
      if (!envelope || typeof envelope.ok !== "boolean") {
        throw new HostFailure(`launcher bridge answered HTTP ${response.status}: ${text.trim()}`, { kind: "internal" });
      }
      if (envelope.ok) return envelope.value === undefined ? null : envelope.value;
      const error = typeof envelope.error === "string" ? envelope.error : JSON.stringify(envelope.error);
      throw hostFailure(error, envelope.failure);
    },
    async listen(event, handler): Promise<Unlisten> {
      const off = hub.add(event, handler);
      await openStream();
      return off;
    },
  };
}

