// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { createHttpHost, takeBridgeToken, windowLabel, type HttpEnv } from "./http";
import { createWebkitHost, type TolvaWindow } from "./webkit";
import { selectHost } from "./host-select";
import { subscribeWhileMounted } from "./events";
import { HostFailure } from "../errors/failures";

class FakeEventSource {
  static last: FakeEventSource | null = null;
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  open() {
    this.onopen?.();
  }
  send(data: unknown) {
    this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) });
  }
}

function env(href: string, fetchImpl: HttpEnv["fetch"] = vi.fn()): HttpEnv & { replaced: string[]; session: Map<string, string> } {
  const replaced: string[] = [];
  const session = new Map<string, string>();
  const url = new URL(href);
  return {
    location: { href, origin: url.origin },
    history: { replaceState: (_d, _u, next) => replaced.push(String(next)) },
    sessionStorage: { getItem: (k) => session.get(k) ?? null, setItem: (k, v) => void session.set(k, v) },
    fetch: fetchImpl,
    EventSource: FakeEventSource as unknown as typeof EventSource,
    replaced,
    session,
  };
}

const reply = (status: number, body: string) => Promise.resolve(new Response(body, { status }));

describe("headless bridge", () => {
  it("takes the token from the address, keeps it for the tab and strips it from the address", () => {
    const e = env("http://127.0.0.1:5000/?token=abc123&window=main#top");
    expect(takeBridgeToken(e)).toBe("abc123");
    expect(e.replaced).toEqual(["/?window=main#top"]);
    const reloaded = { ...env("http://127.0.0.1:5000/"), sessionStorage: e.sessionStorage };
    expect(takeBridgeToken(reloaded)).toBe("abc123");
    expect(takeBridgeToken(env("http://127.0.0.1:5000/"))).toBeNull();
    expect(windowLabel(env("http://127.0.0.1:5000/?window=signin"))).toBe("signin");
  });

  it.each([
    ['{"ok":true,"value":[1,2]}', 200, { value: [1, 2] }],
    ['{"ok":true}', 200, { value: null }],
    ['{"ok":false,"error":"no instance with id 9"}', 200, { error: { message: "no instance with id 9", kind: null, entry: null } }],
    [
      '{"ok":false,"error":"the game-server API returned 410 Gone","failure":{"kind":"http_status","status":410,"subject":"https://h/v1/links/x","id":"share_link_gone","params":{}}}',
      200,
      { error: { message: "the game-server API returned 410 Gone", kind: "http_status", status: 410, subject: "https://h/v1/links/x", entry: { id: "share_link_gone", params: {} } } },
    ],
    [
      '{"ok":false,"error":"writing x: DISK_FULL:4096:10","failure":{"kind":"disk_full","required":4096,"available":10}}',
      200,
      { error: { message: "writing x: DISK_FULL:4096:10", kind: "disk_full", required: 4096, available: 10, entry: null } },
    ],
    // A kind and an entry this page does not know: the text decides, as for an old failure.
    ['{"ok":false,"error":"x","failure":{"kind":"later_kind","id":"later_entry","params":{}}}', 200, { error: { message: "x", kind: null, entry: null } }],
    ["missing or wrong X-Tolva-Token", 401, { error: { message: "launcher bridge answered HTTP 401: missing or wrong X-Tolva-Token", kind: "internal" } }],
  ])("answer %s (HTTP %d)", async (body, status, want) => {
    const fetchImpl = vi.fn(() => reply(status, body));
    const host = createHttpHost(env("http://127.0.0.1:5000/", fetchImpl as unknown as HttpEnv["fetch"]), "tok");
    const result = host.invoke("plugin:window|minimize", { a: 1 }).then(
      (value) => ({ value }),
      (error) => {
        expect(error).toBeInstanceOf(HostFailure);
        return { error };
      },
    );
    expect(await result).toMatchObject(want);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:5000/ipc/plugin%3Awindow%7Cminimize");
    expect(init.method).toBe("POST");
    expect((init.headers as Record<string, string>)["X-Tolva-Token"]).toBe("tok");
    expect(init.body).toBe('{"a":1}');
  });

  it("an unreachable bridge rejects as the launcher's own fault", async () => {
    const host = createHttpHost(env("http://127.0.0.1:5000/", (() => Promise.reject(new TypeError("Failed to fetch"))) as HttpEnv["fetch"]), "t");
    await expect(host.invoke("app_version", {})).rejects.toMatchObject({ message: "launcher bridge unreachable: Failed to fetch", kind: "internal", entry: null });
  });

  it("one event stream serves every listener; a subscription is confirmed when the stream opens", async () => {
    const host = createHttpHost(env("http://127.0.0.1:5000/"), "t o");
    const logs: unknown[] = [];
    const exits: unknown[] = [];
    let confirmed = false;
    const first = host.listen("game:log", (p) => logs.push(p)).then((off) => {
      confirmed = true;
      return off;
    });
    const second = host.listen("game:exit", (p) => exits.push(p));
    const source = FakeEventSource.last!;
    expect(source.url).toBe("http://127.0.0.1:5000/events?token=t%20o");
    await Promise.resolve();
    expect(confirmed).toBe(false);
    source.open();
    const off = await first;
    await second;
    source.send({ event: "game:log", payload: "hello" });
    source.send({ event: "game:exit", payload: -1 });
    source.send("not json");
    source.send({ event: "game:log" });
    off();
    source.send({ event: "game:log", payload: "after" });
    expect(logs).toEqual(["hello", null]);
    expect(exits).toEqual([-1]);
  });
});

describe("desktop shell bridge", () => {
  it("posts {cmd, args}, passes the reply through and turns a rejection into its failure", async () => {
    const postMessage = vi.fn(async (m: { cmd: string }) => {
      if (m.cmd === "bad") throw new Error("invalid args `id` for command `bad`: expected integer");
      if (m.cmd === "text") throw "plain text failure";
      if (m.cmd === "closed") throw new Error('{"ok":false,"error":"Sign-in cancelled","failure":{"kind":"cancelled"}}');
      return m.cmd === "void" ? undefined : { echoed: m };
    });
    const win: TolvaWindow = {};
    const host = createWebkitHost(win, { postMessage });
    await expect(host.invoke("list_instances", {})).resolves.toEqual({ echoed: { cmd: "list_instances", args: {} } });
    await expect(host.invoke("void", {})).resolves.toBeNull();
    await expect(host.invoke("bad", {})).rejects.toMatchObject({ message: "invalid args `id` for command `bad`: expected integer", kind: null, entry: null });
    await expect(host.invoke("text", {})).rejects.toMatchObject({ message: "plain text failure", kind: null });
    await expect(host.invoke("closed", {})).rejects.toMatchObject({ message: "Sign-in cancelled", kind: "cancelled", entry: null });

    const got: unknown[] = [];
    const off = await host.listen("install:done", (p) => got.push(p));
    win.__tolva_emit?.("install:done", { failures: [] });
    win.__tolva_emit?.("other", 1);
    off();
    win.__tolva_emit?.("install:done", "late");
    expect(got).toEqual([{ failures: [] }]);
  });

  it("is chosen over the headless bridge whenever the handler exists", () => {
    const win = Object.assign(Object.create(window), {
      webkit: { messageHandlers: { tolva: { postMessage: async () => null } } },
    }) as Window & TolvaWindow;
    expect(selectHost(win).kind).toBe("webkit");
    expect(selectHost(window as Window & TolvaWindow).kind).toBe("none");
  });
});

describe("subscriptions of components", () => {
  it("a component that goes before its subscription is confirmed ends it on confirmation", async () => {
    let confirm!: (off: () => void) => void;
    const off = vi.fn();
    const stop = subscribeWhileMounted(() => new Promise((ok) => (confirm = ok)));
    stop();
    confirm(off);
    await Promise.resolve();
    await Promise.resolve();
    expect(off).toHaveBeenCalledTimes(1);
  });
});
