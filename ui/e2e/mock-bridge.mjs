// A small stand-in for the headless shell: serves the built page and answers the bridge
// the way the real one does (POST /ipc/<command>, GET /events, the token), from a scripted
// back end. Lets the browser tests check the page before the real executable serves it.
// Loopback only.
import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webp": "image/webp",
  ".webm": "video/webm",
  ".woff2": "font/woff2",
};

function instance(id, name, game, installed) {
  return {
    record: {
      id,
      name,
      game,
      loader: "vanilla",
      loader_version: null,
      dir: name.toLowerCase().replace(/[^a-z0-9]+/g, "-"),
      created_at: 1_700_000_000 + id,
      last_played: null,
      icon_url: null,
      custom_icon_data_url: null,
      bound_server_key: null,
      bound_revision: null,
      memory_mb: null,
      jvm_args: [],
    },
    installed,
  };
}

/** The scripted back end: enough of the real commands for the shell's flows. */
export function createBackend(emit) {
  const state = {
    instances: [instance(1, "Survival 1.21", "1.21.4", true), instance(2, "Creative world", "1.20.1", false)],
    accounts: [{ username: "SwiftOtter42", uuid: "0f6c1d0e-6a51-3b64-9c0b-2b7d3f5e7a10", origin: "offline", server: null, expires_at: null }],
    failures: new Map(),
    calls: [],
    installs: new Map(),
    gameRunning: false,
    nextId: 3,
  };

  const finishInstall = (id) => {
    const run = state.installs.get(id);
    if (!run) return;
    clearInterval(run.timer);
    state.installs.delete(id);
    const found = state.instances.find((i) => i.record.name === run.spec?.name);
    if (found) found.installed = true;
    const summary = { cached: 12, fetched: run.total, bytes: run.totalBytes, failures: [] };
    emit("install:done", summary);
    run.resolve(summary);
  };

  const commands = {
    app_version: () => "0.4.18",
    list_instances: () => state.instances.map((i) => i.record),
    is_installed: ({ spec }) => state.instances.find((i) => i.record.name === spec?.name)?.installed ?? false,
    modpack_status: () => null,
    list_accounts: () => state.accounts,
    ensure_starter_account: () => null,
    tolva_account: () => null,
    recent_servers: () => [],
    tolva_pending_share_links: () => [],
    list_versions: () => [
      { id: "1.21.4", type: "release", released: "2024-12-03T10:12:57+00:00" },
      { id: "1.21.4-rc1", type: "snapshot", released: "2024-11-25T12:00:00+00:00" },
      { id: "1.20.1", type: "release", released: "2023-06-12T13:25:51+00:00" },
    ],
    store_stats: () => ({ files: 1234, bytes: 734003200, root: "/tmp/tolva/store" }),
    list_java: () => [{ path: "/usr/lib/jvm/java-17/bin/java", major: 17, banner: 'openjdk version "17.0.13"' }],
    track_event: () => null,
    game_running: () => state.gameRunning,
    create_instance: ({ name, game, loader }) => {
      const made = instance(state.nextId++, name, game, false);
      made.record.loader = loader;
      state.instances.unshift(made);
      return made.record;
    },
    delete_instance: ({ id }) => {
      const before = state.instances.length;
      state.instances = state.instances.filter((i) => i.record.id !== id);
      if (state.instances.length === before) throw `no instance with id ${id}`;
      return null;
    },
    install: ({ spec, operationId }) =>
      new Promise((resolvePromise, rejectPromise) => {
        const total = 420;
        const totalBytes = 268_435_456;
        const run = { spec, total, totalBytes, done: 0, resolve: resolvePromise, reject: rejectPromise, timer: null };
        state.installs.set(operationId, run);
        run.timer = setInterval(() => {
          run.done = Math.min(total, run.done + 7);
          emit("install:progress", {
            operation_id: operationId,
            phase: "download",
            done: run.done,
            total,
            bytes: Math.round((run.done / total) * totalBytes),
            total_bytes: totalBytes,
            failed: 0,
            current: `objects/${run.done.toString(16).padStart(2, "0")}`,
          });
          // Holds at 60 % until the test lets it finish (POST /mock/finish-install).
          if (run.done >= total * 0.6) clearInterval(run.timer);
        }, 150);
      }),
    download_cancel: ({ operationId }) => {
      const run = state.installs.get(operationId);
      if (run) {
        clearInterval(run.timer);
        state.installs.delete(operationId);
        run.reject("download cancelled");
      }
      return null;
    },
    launch: ({ instanceId }) => {
      if (state.gameRunning) throw "a game is already running";
      state.gameRunning = true;
      const name = state.instances.find((i) => i.record.id === instanceId)?.record.name ?? "game";
      setTimeout(() => {
        for (const line of [`[main/INFO]: Loading Minecraft for ${name}`, "[Render thread/INFO]: Setting user: SwiftOtter42", "[Render thread/INFO]: Backend library: LWJGL version 3.3.3"])
          emit("game:log", line);
      }, 50);
      return "offline";
    },
    stop_game: () => {
      if (state.gameRunning) {
        state.gameRunning = false;
        setTimeout(() => emit("game:exit", 137), 20);
      }
      return null;
    },
    open_url: () => null,
  };

  return {
    state,
    finishInstall,
    async call(name, args) {
      state.calls.push({ name, args });
      const failure = state.failures.get(name);
      if (failure !== undefined) throw failure;
      const body = commands[name];
      if (!body) throw `command ${name} not found`;
      return body(args ?? {});
    },
  };
}

export async function startMockBridge({ dist = resolve(fileURLToPath(new URL("../../dist", import.meta.url))), port = 0 } = {}) {
  const token = randomBytes(16).toString("hex");
  const streams = new Set();
  const emit = (event, payload) => {
    const line = `data: ${JSON.stringify({ event, payload })}\n\n`;
    for (const res of streams) res.write(line);
  };
  const backend = createBackend(emit);

  const readBody = (req) =>
    new Promise((ok) => {
      let data = "";
      req.on("data", (c) => (data += c));
      req.on("end", () => ok(data));
    });
  const send = (res, status, body, type = "application/json") => {
    res.writeHead(status, { "Content-Type": type, "Referrer-Policy": "no-referrer", "Cache-Control": "no-store" });
    res.end(body);
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const host = (req.headers.host ?? "").split(":")[0];
    if (host !== "127.0.0.1" && host !== "localhost") return send(res, 403, "bad Host header", "text/plain");
    const headerToken = req.headers["x-tolva-token"];
    const authorised = headerToken === token || url.searchParams.get("token") === token;

    if (req.method === "POST" && url.pathname.startsWith("/ipc/")) {
      if (!authorised) return send(res, 401, "missing or wrong X-Tolva-Token", "text/plain");
      const name = decodeURIComponent(url.pathname.slice(5));
      let args = {};
      try {
        args = JSON.parse((await readBody(req)) || "{}");
      } catch {
        return send(res, 200, JSON.stringify({ ok: false, error: "request body is not JSON" }));
      }
      if (name.startsWith("plugin:window|")) return send(res, 200, JSON.stringify({ ok: true, value: name.endsWith("is_maximized") ? false : null }));
      try {
        const value = await backend.call(name, args);
        return send(res, 200, JSON.stringify({ ok: true, value: value ?? null }));
      } catch (error) {
        return send(res, 200, JSON.stringify({ ok: false, error: typeof error === "string" ? error : String(error) }));
      }
    }
    if (req.method === "GET" && url.pathname === "/events") {
      if (!authorised) return send(res, 401, "missing token", "text/plain");
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store", Connection: "keep-alive" });
      res.write(": open\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
      return;
    }
    if (url.pathname.startsWith("/mock/")) {
      if (!authorised) return send(res, 401, "missing token", "text/plain");
      const body = req.method === "POST" ? JSON.parse((await readBody(req)) || "{}") : {};
      switch (url.pathname) {
        case "/mock/emit":
          emit(body.event, body.payload);
          return send(res, 200, "{}");
        case "/mock/fail":
          if (body.error === null) backend.state.failures.delete(body.command);
          else backend.state.failures.set(body.command, body.error);
          return send(res, 200, "{}");
        case "/mock/finish-install":
          for (const id of [...backend.state.installs.keys()]) backend.finishInstall(id);
          return send(res, 200, "{}");
        case "/mock/calls":
          return send(res, 200, JSON.stringify(backend.state.calls));
        default:
          return send(res, 404, "{}");
      }
    }
    if (req.method !== "GET") return send(res, 405, "method not allowed", "text/plain");
    const page = url.pathname === "/" ? "/index.html" : url.pathname;
    if (page === "/index.html" && !authorised) return send(res, 401, "missing token", "text/plain");
    const file = normalize(join(dist, page));
    if (!file.startsWith(dist + sep) || !existsSync(file) || !statSync(file).isFile()) return send(res, 404, "not found", "text/plain");
    return send(res, 200, readFileSync(file), TYPES[extname(file)] ?? "application/octet-stream");
  });

  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  const address = server.address();
  const base = `http://127.0.0.1:${address.port}`;
  return {
    url: `${base}/?token=${token}`,
    base,
    token,
    backend,
    close: () =>
      new Promise((ok) => {
        for (const res of streams) res.end();
        server.close(() => ok());
        server.closeAllConnections?.();
      }),
  };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const bridge = await startMockBridge({ port: Number(process.env.TOLVA_BRIDGE_PORT ?? 0) });
  console.log(`tolva bridge ${bridge.url}`);
}
