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

const folderOf = (name) => name.trim().replace(/[<>:"/\\|?*\x00-\x1f]/g, "-").replace(/^[-.]+|[-.]+$/g, "");

// What an install leaves in the instance folder, as the launcher writes it.
const installRecord = (game, loader, loaderVersion) =>
  `${JSON.stringify({ game, loader, loader_version: loaderVersion, version_id: loader === "vanilla" ? game : `${game}-${loader}` }, null, 2)}\n`;

function instance(id, name, game, installed, loader = "vanilla", loaderVersion = null) {
  return {
    record: {
      id,
      name,
      game,
      loader,
      loader_version: loaderVersion,
      dir: folderOf(name),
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
    // The instance folder: a name maps to a text (a file) or to another folder.
    files: {
      "options.txt": "lang:en_us\nrenderDistance:12\n",
      "servers.dat": "\u0000".repeat(300),
      saves: {},
      mods: {},
      resourcepacks: {},
      screenshots: {},
      ...(installed ? { ".tolva-install.json": installRecord(game, loader, loaderVersion) } : {}),
    },
  };
}

const ADJECTIVES = ["Amber", "Bold", "Brave", "Calm", "Clever", "Cosmic", "Eager", "Frosty", "Gentle", "Golden", "Happy", "Hidden", "Jolly", "Keen", "Lively", "Lucky"];
const ANIMALS = ["Badger", "Bear", "Comet", "Ember", "Falcon", "Fox", "Glacier", "Harbor", "Heron", "Ibis", "Koala", "Llama", "Lynx", "Meteor", "Moose", "Otter"];
const MINECRAFT_SERVICES = "https://api.minecraftservices.com";
const TINY_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP4/5/hPwMDAwMTAwMDAwAkBgMBJyaNqAAAAABJRU5ErkJggg==";

function offlineUuid(name) {
  let h = 0;
  for (const c of name) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  const hex = h.toString(16).padStart(8, "0");
  return `${hex}-0000-3000-8000-${hex}0000`;
}

function checkName(name) {
  if (name.length < 3 || name.length > 16) throw "A name is 3 to 16 characters.";
  if (!/^\w+$/.test(name)) throw "Only letters, numbers and underscores.";
}

/** The scripted back end: enough of the real commands for the views' flows. */
export function createBackend(emit, scenario = "seeded") {
  const fresh = scenario === "fresh";
  const state = {
    instances: fresh ? [] : [instance(1, "Survival 1.21", "1.21.4", true), instance(2, "Creative world", "1.20.1", false)],
    accounts: fresh ? [] : [{ username: "SwiftOtter42", uuid: "0f6c1d0e-6a51-3b64-9c0b-2b7d3f5e7a10", origin: "offline", server: null, expires_at: null }],
    starterMade: !fresh,
    suggestions: 0,
    failures: new Map(),
    calls: [],
    installs: new Map(),
    gameRunning: false,
    nextId: 3,
    settings: { fullscreen: true, width: 854, height: 480, memoryMb: 6144, javaArgs: "", envVars: "", javaPaths: {}, analytics: true, closeGameOnExit: false },
    java: [{ path: "/usr/lib/jvm/java-17-openjdk-amd64/bin/java", major: 17, banner: 'openjdk version "17.0.15" 2025-04-15' }],
    microsoft: null,
    maker: { user: null, pending: false, approved: false },
    dialogAnswer: null,
  };

  const byId = (id) => {
    const found = state.instances.find((i) => i.record.id === id);
    if (!found) throw `no instance with id ${id}`;
    return found;
  };

  const folderAt = (found, path) => {
    let node = found.files;
    for (const part of path.split("/").filter(Boolean)) {
      if (part === "..") throw `${path} leaves the instance directory`;
      node = node?.[part];
      if (node === undefined) throw `reading ${found.record.dir}/${path}: No such file or directory (os error 2)`;
    }
    return node;
  };

  const suggest = () => {
    const n = state.suggestions++;
    return `${ADJECTIVES[(n * 7 + 3) % ADJECTIVES.length]}${ANIMALS[(n * 5 + 5) % ANIMALS.length]}${10 + ((n * 37 + 32) % 90)}`;
  };

  const finishInstall = (id) => {
    const run = state.installs.get(id);
    if (!run) return;
    clearInterval(run.timer);
    state.installs.delete(id);
    const found = state.instances.find((i) => i.record.name === run.spec?.name);
    if (found) {
      found.installed = true;
      const { game, loader, loader_version: loaderVersion } = found.record;
      found.files[".tolva-install.json"] = installRecord(game, loader, loaderVersion);
    }
    const summary = { cached: 12, fetched: run.total, bytes: run.totalBytes, failures: [] };
    emit("install:done", summary);
    run.resolve(summary);
  };

  const microsoftAccount = () => ({ username: "Steve", uuid: "069a79f4-44e9-4726-a5be-fca90e38aaf5", origin: "live", server: MINECRAFT_SERVICES, expires_at: 1_900_000_000 });
  const storeMicrosoft = () => {
    const account = microsoftAccount();
    state.accounts = [account, ...state.accounts.filter((a) => !(a.username === account.username && a.server === account.server))];
    return account;
  };

  const commands = {
    app_version: () => "0.4.18",
    list_instances: () =>
      [...state.instances].sort((a, b) => (b.record.last_played ?? 0) - (a.record.last_played ?? 0) || b.record.created_at - a.record.created_at).map((i) => i.record),
    is_installed: ({ spec }) => state.instances.find((i) => i.record.name === spec?.name)?.installed ?? false,
    modpack_status: () => null,
    instances_status: () => state.instances.map((i) => ({ instance_id: i.record.id, installed: i.installed ?? false, modpack: null })),
    list_accounts: () => state.accounts,
    ensure_starter_account: () => {
      if (state.accounts.length === 0 && !state.starterMade) {
        const name = suggest();
        state.accounts.unshift({ username: name, uuid: offlineUuid(name), origin: "offline", server: null, expires_at: null });
      }
      state.starterMade = true;
      return null;
    },
    suggest_username: () => suggest(),
    add_offline_account: ({ playerName }) => {
      checkName(playerName);
      const account = { username: playerName, uuid: offlineUuid(playerName), origin: "offline", server: null, expires_at: null };
      const at = state.accounts.findIndex((a) => a.origin === "offline" && a.username.toLowerCase() === playerName.toLowerCase());
      if (at >= 0) state.accounts[at] = account;
      else state.accounts.unshift(account);
      return account;
    },
    rename_offline_account: ({ oldName, newName }) => {
      const found = state.accounts.find((a) => a.origin === "offline" && a.username === oldName);
      if (!found) throw `no account called ${oldName}`;
      checkName(newName);
      found.username = newName;
      found.uuid = offlineUuid(newName);
      return found;
    },
    forget_account: ({ username, server }) => {
      state.accounts = state.accounts.filter((a) => !(a.username.toLowerCase() === username.toLowerCase() && (a.server ?? null) === (server ?? null)));
      return null;
    },
    microsoft_sign_in: () =>
      new Promise((resolvePromise, rejectPromise) => {
        state.microsoft?.reject("Sign-in cancelled");
        state.microsoft = { kind: "window", resolve: resolvePromise, reject: rejectPromise };
      }),
    microsoft_sign_in_cancel: () => {
      state.microsoft?.reject?.("Sign-in cancelled");
      state.microsoft = null;
      return null;
    },
    microsoft_sign_in_start: () => {
      state.microsoft?.reject?.("Sign-in cancelled");
      state.microsoft = { kind: "code", approved: false };
      return { user_code: "TLV-7Q4K", verify_url: "https://www.microsoft.com/link", expires_in_sec: 900 };
    },
    microsoft_sign_in_poll: () => {
      const pending = state.microsoft;
      if (!pending || pending.kind !== "code") return { status: "idle" };
      if (!pending.approved) return { status: "pending" };
      state.microsoft = null;
      return { status: "complete", account: storeMicrosoft() };
    },
    tolva_account: () => state.maker.user,
    tolva_sign_in_start: () => {
      state.maker.pending = true;
      state.maker.approved = false;
      return { user_code: "QWER-7281", verify_url: "https://account.tolva.app/device", expires_in_sec: 600, interval_sec: 1 };
    },
    tolva_sign_in_poll: () => {
      if (!state.maker.pending) return "idle";
      if (!state.maker.approved) return "pending";
      state.maker.pending = false;
      state.maker.user = { user_id: "u-1", name: "Sara", email: "sara@example.com" };
      return "approved";
    },
    tolva_sign_in_cancel: () => {
      state.maker.pending = false;
      return null;
    },
    tolva_sign_out: () => {
      state.maker.user = null;
      return null;
    },
    recent_servers: () => [],
    // Two cards on home: badges on the banner, one server in maintenance.
    launcher_public_servers: () => [
      publicServer(1, "Lumen Survival", { badges: ["featured", "event"] }),
      publicServer(2, "Sky Islands", { availabilityStatus: "maintenance", statusMessage: "Back at six", status: { online: false, players: { online: 0, max: 0 } } }),
    ],
    tolva_pending_share_links: () => [],
    list_versions: () => [
      { id: "1.21.4", type: "release", released: "2024-12-03T10:12:57+00:00" },
      { id: "24w46a", type: "snapshot", released: "2024-11-13T12:00:00+00:00" },
      { id: "1.21.3", type: "release", released: "2024-10-23T12:28:15+00:00" },
      { id: "1.20.1", type: "release", released: "2023-06-12T13:25:51+00:00" },
      { id: "1.16.5", type: "release", released: "2021-01-14T16:05:32+00:00" },
    ],
    loader_game_versions: ({ loader }) => (loader === "optifine" ? ["1.20.1", "1.16.5"] : ["1.21.4", "1.21.3", "1.20.1", "1.16.5"]),
    list_loaders: ({ kind, game }) => {
      if (kind === "neoforge" && game === "1.16.5") return [];
      const builds = { fabric: ["0.16.9", "0.16.8", "0.16.7"], quilt: ["0.27.1", "0.27.0"], forge: ["47.3.0", "47.2.0"], neoforge: ["21.4.38", "21.4.37"], optifine: ["HD_U_I6", "HD_U_I5"] };
      return builds[kind] ?? [];
    },
    store_stats: () => ({ files: 1234, bytes: 734003200, root: "/home/player/.local/share/app.tolva.launcher/store" }),
    list_java: () => state.java,
    probe_java: ({ path }) => {
      const known = state.java.find((j) => j.path === path);
      if (known) return known;
      const major = /java-?(\d+)/.exec(path)?.[1];
      if (major) return { path, major: Number(major), banner: `openjdk version "${major}.0.5"` };
      throw `could not run ${path}: No such file or directory (os error 2)`;
    },
    provision_java: ({ major }) => {
      const made = { path: `/home/player/.local/share/app.tolva.launcher/runtimes/java-${major}/bin/java`, major, banner: `openjdk version "${major}.0.5"` };
      state.java = [...state.java.filter((j) => j.path !== made.path), made];
      return made;
    },
    get_settings: () => state.settings,
    save_settings: ({ settings }) => {
      state.settings = settings;
      return null;
    },
    system_memory_mb: () => 16384,
    track_event: () => null,
    game_running: () => state.gameRunning,
    create_instance: ({ name, game, loader, loaderVersion }) => {
      if (!name.trim()) throw "an instance needs a name";
      if (state.instances.some((i) => i.record.dir.toLowerCase() === folderOf(name).toLowerCase())) throw "an instance already exists with this folder name; choose another name";
      const made = instance(state.nextId++, name.trim(), game, false, loader, loaderVersion);
      state.instances.unshift(made);
      return made.record;
    },
    delete_instance: ({ id }) => {
      const before = state.instances.length;
      state.instances = state.instances.filter((i) => i.record.id !== id);
      if (state.instances.length === before) throw `no instance with id ${id}`;
      return null;
    },
    instance_files: ({ id, path }) => {
      const found = byId(id);
      const node = folderAt(found, path);
      if (typeof node === "string") throw `reading ${path}: Not a directory (os error 20)`;
      const modified = found.record.created_at + 600;
      return Object.entries(node)
        .sort(([a, av], [b, bv]) => (typeof av === "string") - (typeof bv === "string") || a.localeCompare(b))
        .map(([name, value]) =>
          typeof value === "string"
            ? { name, is_dir: false, size: Buffer.byteLength(value), items: null, modified, created: modified }
            : { name, is_dir: true, size: 0, items: Object.keys(value).length, modified, created: modified },
        );
    },
    instance_file_tail: ({ id, path }) => {
      const found = byId(id);
      const node = folderAt(found, path);
      if (typeof node !== "string") throw `${path} is not a file`;
      return node.slice(-524288);
    },
    open_instance_path: ({ id }) => (byId(id), null),
    set_instance_icon: ({ id, imagePath }) => {
      const found = byId(id);
      if (imagePath !== null && !/\.(png|jpe?g|webp)$/i.test(imagePath)) throw "Choose a valid PNG, JPEG, or WebP image.";
      found.record.custom_icon_data_url = imagePath === null ? null : TINY_PNG;
      return found.record;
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
    launch: ({ instanceId, playerName }) => {
      if (state.gameRunning) throw "a game is already running";
      const found = byId(instanceId);
      state.gameRunning = true;
      found.record.last_played = Math.floor(Date.now() / 1000);
      const lines = [
        `[12:00:01] [main/INFO]: Loading Minecraft ${found.record.game} for ${found.record.name}`,
        `[12:00:02] [Render thread/INFO]: Setting user: ${playerName}`,
        "[12:00:02] [Render thread/INFO]: Backend library: LWJGL version 3.3.3",
        "[12:00:04] [Render thread/INFO]: Sound engine started",
      ];
      found.files.logs = { ...(found.files.logs ?? {}), "latest.log": `${lines.join("\n")}\n`, "2024-12-01-1.log.gz": "\u001f\u008b" };
      // Not a wait: the lines follow the reply, as the real game's output follows its start.
      setTimeout(() => {
        for (const line of lines) emit("game:log", line);
      }, 50);
      return "offline";
    },
    stop_game: () => {
      if (state.gameRunning) {
        state.gameRunning = false;
        // Not a wait: the exit follows the reply, as a stopped game's does.
        setTimeout(() => emit("game:exit", 137), 20);
      }
      return null;
    },
    open_url: () => null,
    "plugin:dialog|open": () => state.dialogAnswer,
    "plugin:updater|check": () => null,
  };

  return {
    state,
    finishInstall,
    approveMicrosoft() {
      const pending = state.microsoft;
      if (!pending) return false;
      if (pending.kind === "window") {
        state.microsoft = null;
        pending.resolve(storeMicrosoft());
      } else pending.approved = true;
      return true;
    },
    approveMaker() {
      state.maker.approved = true;
    },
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

// The catalogue the back end names its failures by: each text template as a pattern.
const CATALOGUE = JSON.parse(readFileSync(fileURLToPath(new URL("../../app/failures.json", import.meta.url)), "utf8")).failures.map((entry) => {
  const names = [];
  const pattern = entry.text.replace(/[.*+?^$()|[\]\\]/g, "\\$&").replace(/\\?\{([a-z_]+)\\?\}/g, (_, name) => {
    names.push(name);
    return "(.+?)";
  });
  return { id: entry.id, names, context: entry.context === true, pattern: new RegExp(`^${pattern}${entry.context === true ? "(?::.*)?" : ""}$`, "s") };
});

/**
 * The failure object the shells send beside a text, as the back end decides it from its typed
 * errors; this mock decides it from the texts it throws. A thrown { error, failure } is sent as
 * it is (a walk provoking a kind: a captive portal, a locked store, a revoked link).
 */
export function failureFor(thrown) {
  if (thrown && typeof thrown === "object" && typeof thrown.error === "string") return { error: thrown.error, failure: thrown.failure ?? failureFor(thrown.error).failure };
  const text = typeof thrown === "string" ? thrown : String(thrown);
  const l = text.toLowerCase();
  if (["sign-in cancelled", "download cancelled", "modpack installation cancelled", "modpack review cancelled"].some((c) => l.includes(c))) return { error: text, failure: { kind: "cancelled" } };
  const disk = /DISK_FULL:(\d+):(\d+)/.exec(text);
  if (disk) return { error: text, failure: { kind: "disk_full", required: Number(disk[1]), available: Number(disk[2]) } };
  for (const entry of CATALOGUE) {
    const match = entry.pattern.exec(text);
    if (match) return { error: text, failure: { kind: "refused", id: entry.id, params: Object.fromEntries(entry.names.map((name, i) => [name, match[i + 1] ?? ""])) } };
  }
  return { error: text, failure: { kind: "internal" } };
}

function publicServer(id, name, extra = {}) {
  return {
    id,
    slug: `server-${id}`,
    name,
    shortDescription: `${name}, a server for everyone`,
    description: "",
    iconUrl: null,
    bannerUrl: null,
    address: `s${id}.example`,
    gameVersion: "1.20.1",
    loader: null,
    availabilityStatus: "available",
    statusMessage: null,
    badges: [],
    showAddressCopy: false,
    canConnect: true,
    status: { online: true, players: { online: 3, max: 50 }, motd: "motd" },
    clientContent: null,
    clientProfile: null,
    ...extra,
  };
}

export async function startMockBridge({ dist = resolve(fileURLToPath(new URL("../../dist", import.meta.url))), port = 0 } = {}) {
  const token = randomBytes(16).toString("hex");
  const streams = new Set();
  const emit = (event, payload) => {
    const line = `data: ${JSON.stringify({ event, payload })}\n\n`;
    for (const res of streams) res.write(line);
  };
  const bridge = { backend: createBackend(emit) };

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
        return send(res, 200, JSON.stringify({ ok: false, error: "request body is not JSON", failure: { kind: "internal" } }));
      }
      if (name.startsWith("plugin:window|")) return send(res, 200, JSON.stringify({ ok: true, value: name.endsWith("is_maximized") ? false : null }));
      try {
        const value = await bridge.backend.call(name, args);
        return send(res, 200, JSON.stringify({ ok: true, value: value ?? null }));
      } catch (thrown) {
        return send(res, 200, JSON.stringify({ ok: false, ...failureFor(thrown) }));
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
      const backend = bridge.backend;
      switch (url.pathname) {
        case "/mock/reset":
          for (const id of [...backend.state.installs.keys()]) clearInterval(backend.state.installs.get(id).timer);
          bridge.backend = createBackend(emit, body.scenario ?? "seeded");
          return send(res, 200, "{}");
        case "/mock/dialog":
          backend.state.dialogAnswer = body.answer ?? null;
          return send(res, 200, "{}");
        case "/mock/approve-microsoft":
          return send(res, 200, JSON.stringify({ approved: backend.approveMicrosoft() }));
        case "/mock/approve-maker":
          backend.approveMaker();
          return send(res, 200, "{}");
        case "/mock/state":
          return send(res, 200, JSON.stringify({ settings: backend.state.settings, accounts: backend.state.accounts }));
        case "/mock/emit":
          emit(body.event, body.payload);
          return send(res, 200, "{}");
        case "/mock/fail":
          // A failure object beside the text makes the command fail with that kind and entry.
          if (body.error === null) backend.state.failures.delete(body.command);
          else backend.state.failures.set(body.command, body.failure ? { error: body.error, failure: body.failure } : body.error);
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
    get backend() {
      return bridge.backend;
    },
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
