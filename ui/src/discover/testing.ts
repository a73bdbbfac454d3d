// Test support of the discover views: a scripted host that can also deliver events.
import { setHost } from "../lib/bridge/host-select";
import { fakeHost, type Handler } from "../test/host";
import type { SearchHit } from "./types";

export function eventHost(handlers: Record<string, Handler> = {}) {
  const host = fakeHost(handlers);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  setHost({
    kind: "http",
    invoke: async (cmd, args) => {
      host.calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) return null;
      return await handler(args);
    },
    listen: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  });
  return {
    ...host,
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload)),
    listening: (event: string) => listeners.get(event)?.size ?? 0,
  };
}

export function hit(id: string, extra: Partial<SearchHit> = {}): SearchHit {
  return {
    project_id: id,
    slug: id,
    title: `Project ${id}`,
    description: `About ${id}`,
    categories: [],
    display_categories: [],
    project_type: "mod",
    downloads: 0,
    icon_url: null,
    author: "",
    follows: 0,
    date_modified: null,
    client_side: "required",
    server_side: "optional",
    ...extra,
  };
}

export const page = (hits: SearchHit[], total = hits.length) => ({ hits, offset: 0, limit: 20, total_hits: total });
