import { hostFailure } from "../errors/failures";
import { EventHub, rejectionText, type Host } from "./host";

/** The desktop shell's script-message handler: `postMessage` answers with the reply. */
export interface TolvaMessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

export interface TolvaWindow {
  webkit?: { messageHandlers?: { tolva?: TolvaMessageHandler } };
  __tolva_emit?: (name: string, payload: unknown) => void;
}

export function webkitHandler(win: TolvaWindow): TolvaMessageHandler | undefined {
  const handler = win.webkit?.messageHandlers?.tolva;
  return handler && typeof handler.postMessage === "function" ? handler : undefined;
}

/**
 * A command's failure arrives as the headless bridge's envelope in the error message
 * ({"ok":false,"error":TEXT,"failure":{kind,id,params,...}}); any other message is the text itself.
 */
export function failureEnvelope(message: string): { error: string; failure: unknown } {
  if (message.startsWith('{"ok":false')) {
    try {
      const parsed = JSON.parse(message) as { ok?: unknown; error?: unknown; failure?: unknown };
      if (parsed.ok === false && typeof parsed.error === "string") return { error: parsed.error, failure: parsed.failure ?? null };
    } catch {
      // Not an envelope after all: the message is the text.
    }
  }
  return { error: message, failure: null };
}

/**
 * The host calls `window.__tolva_emit(name, payload)` for every event; the payload is a
 * JSON value already parsed by the script engine.
 */
export function createWebkitHost(win: TolvaWindow, handler: TolvaMessageHandler): Host {
  const hub = new EventHub();
  win.__tolva_emit = (name, payload) => hub.emit(name, payload);
  return {
    kind: "webkit",
    async invoke(cmd, args) {
      try {
        const reply = await handler.postMessage({ cmd, args });
        return reply === undefined ? null : reply;
      } catch (reason) {
        const { error, failure } = failureEnvelope(rejectionText(reason));
        throw hostFailure(error, failure);
      }
    },
    listen(event, handler) {
      return Promise.resolve(hub.add(event, handler));
    },
  };
}
