// Loopback stand-ins for the services the real launcher talks to during the browser walk:
// the game publisher (a fixture version whose client is a tiny Java program), Microsoft's
// device-code sign-in with the Xbox Live and Minecraft token chain, and the maker's account
// service. Each publisher role listens on its own port, because the launcher files what it
// downloads by host. Writes the test configuration that points the launcher here.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { startFakeGameServer } from "./fake-game-server.mjs";
import { STEP_LIMIT_MS } from "./waits.mjs";

export const FIXTURE_VERSION = "t-1.0";
export const FIXTURE_LOG_LINE = "Fixture game is running";

const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");

/** The same bytes with the first one changed: the size a file promised, not its digest. */
export function tampered(bytes) {
  const copy = Buffer.from(bytes);
  copy[0] ^= 0xff;
  return copy;
}

const GAME_SOURCE = `package tolva.fixture;

import java.io.File;
import java.io.FileWriter;

public final class Game {
  public static void main(String[] args) throws Exception {
    String user = "?";
    String dir = ".";
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--username")) user = args[i + 1];
      if (args[i].equals("--gameDir")) dir = args[i + 1];
      if (args[i].equals("--quickPlayMultiplayer") || args[i].equals("--server")) System.out.println("[main/INFO]: joining " + args[i + 1]);
    }
    String line = "[main/INFO]: ${FIXTURE_LOG_LINE} for " + user;
    // Leaves what a game leaves in its folder: its options and its log.
    new File(dir, "logs").mkdirs();
    try (FileWriter log = new FileWriter(new File(new File(dir, "logs"), "latest.log"))) {
      log.write(line + "\\n");
    }
    try (FileWriter options = new FileWriter(new File(dir, "options.txt"))) {
      options.write("lang:en_us\\n");
    }
    System.out.println(line);
    System.out.println("[main/INFO]: java " + System.getProperty("java.version"));
    System.out.flush();
    // Runs until the launcher stops it.
    while (true) Thread.sleep(200);
  }
}
`;

/** Compiles the fixture game into a jar; null when the machine has no JDK. */
export function buildFixtureJar(dir) {
  try {
    mkdirSync(join(dir, "src/tolva/fixture"), { recursive: true });
    mkdirSync(join(dir, "classes"), { recursive: true });
    writeFileSync(join(dir, "src/tolva/fixture/Game.java"), GAME_SOURCE);
    execFileSync("javac", ["--release", "8", "-d", join(dir, "classes"), join(dir, "src/tolva/fixture/Game.java")], { stdio: "pipe" });
    execFileSync("jar", ["--create", "--file", join(dir, "client.jar"), "-C", join(dir, "classes"), "."], { stdio: "pipe" });
    return readFileSync(join(dir, "client.jar"));
  } catch {
    return null;
  }
}

/**
 * A Java 17 program of the machine (the fixture version asks for 17), as a path without links;
 * else the java on PATH; null when there is none.
 */
export function machineJava() {
  try {
    for (const name of readdirSync("/usr/lib/jvm").sort()) {
      const candidate = join("/usr/lib/jvm", name, "bin/java");
      if (/(^|-)17(\.|-|$)/.test(name) && existsSync(candidate)) return realpathSync(candidate);
    }
  } catch {
    // no /usr/lib/jvm: PATH decides
  }
  try {
    const found = execFileSync("sh", ["-c", "command -v java"], { encoding: "utf8" }).trim();
    return found && existsSync(found) ? realpathSync(found) : null;
  } catch {
    return null;
  }
}

export function listen(handler) {
  return new Promise((ok) => {
    const server = createServer(handler);
    server.listen(0, "127.0.0.1", () => ok(server));
  });
}

export const readBody = (req) =>
  new Promise((ok) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => ok(data));
  });

/**
 * What a network with a sign-in page (a café's, a hotel's) answers in place of any address: its
 * own login page, with a success status.
 */
export function captivePortal(res) {
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end('<!doctype html><html><head><title>Guest Wi-Fi</title></head><body><form action="/login" method="post"><h1>Welcome to Guest Wi-Fi</h1><p>Sign in to use the internet.</p><input name="room"><button>Connect</button></form></body></html>');
}

export function json(res, status, value) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(value === undefined ? "" : JSON.stringify(value));
}

// The fixture game's jar, built once for every lane's fakes (null: the machine has no JDK).
let fixtureJar;

export async function startFakeServices(workDir) {
  mkdirSync(workDir, { recursive: true });
  if (fixtureJar === undefined) fixtureJar = buildFixtureJar(join(workDir, "fixture"));
  const client = fixtureJar;
  const seen = [];
  // faults: "role path" -> "away" (never answered), "tamper" (one byte changed), "portal" (a
  // network's login page) or a status to answer.
  const control = { microsoftApproved: false, deviceCodeStarted: false, makerApproved: false, clientFree: true, faults: new Map() };
  const servers = {};
  const base = (role) => `http://127.0.0.1:${servers[role].address().port}`;
  const host = (role) => `127.0.0.1:${servers[role].address().port}`;

  // Asset objects of the fixture: a few small files, two of them the same bytes.
  const objects = {};
  const objectBytes = new Map();
  for (const [name, text] of [
    ["minecraft/lang/en_us.json", '{"menu.singleplayer":"Singleplayer"}'],
    ["minecraft/sounds.json", "{}"],
    ["icons/icon_16x16.png", "png-bytes"],
    ["icons/icon_32x32.png", "png-bytes"],
  ]) {
    const bytes = Buffer.from(text);
    const hash = sha1(bytes);
    objects[name] = { hash, size: bytes.length };
    objectBytes.set(hash, bytes);
  }

  const files = new Map(); // role + path -> bytes
  // After "hold-install" the game's client is held back until "finish-install", so the install's
  // task is on screen, part done, for as long as the walk looks at it.
  const held = [];
  const heldAuthorize = [];
  const authorizeWaiters = [];
  const windowWaiters = [];
  const codePending = () => control.deviceCodeStarted && !control.microsoftApproved;
  const send = (res, bytes) => {
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    res.end(bytes);
  };
  const serve = (role) => async (req, res) => {
    seen.push(`${role} ${req.method} ${req.url}`);
    const fault = control.faults.get(`${role} ${req.url}`);
    // A path sent "away" is not answered at all, as on a network that does not reach the service.
    if (fault === "away") return req.socket.destroy();
    if (fault === "portal") return captivePortal(res);
    if (typeof fault === "number") return json(res, fault, { error: "refused" });
    const stored = files.get(`${role} ${req.url}`);
    if (!stored) return json(res, 404, { error: "not found" });
    // An answer of part of the file that no request asked for: a source that breaks HTTP's rules.
    if (fault === "odd-206") {
      res.writeHead(206, { "Content-Type": "application/octet-stream", "Content-Range": `bytes 1-${stored.length - 1}/${stored.length}`, "Content-Length": stored.length - 1 });
      return res.end(stored.subarray(1));
    }
    const bytes = fault === "tamper" ? tampered(stored) : stored;
    if (role === "data" && req.url.startsWith("/client/") && !control.clientFree) return held.push(() => send(res, bytes));
    send(res, bytes);
  };

  for (const role of ["meta", "data", "resources", "libraries"]) servers[role] = await listen(serve(role));

  // Microsoft, Xbox Live, XSTS and the Minecraft services on one port.
  servers.microsoft = await listen(async (req, res) => {
    const body = await readBody(req);
    seen.push(`microsoft ${req.method} ${req.url}`);
    const url = new URL(req.url, "http://127.0.0.1");
    switch (url.pathname) {
      // The sign-in window's first page: held until the player has signed in ("approve-microsoft"),
      // then sent on to the desktop redirect page with the code, as Microsoft does.
      case "/oauth20_authorize.srf": {
        const send = () => {
          res.writeHead(302, { Location: "/oauth20_desktop.srf?code=fake-window-code" });
          res.end();
        };
        send.res = res;
        heldAuthorize.push(send);
        // A window that went (closed, or its launcher ended) is not one the player can approve.
        res.once("close", () => {
          const at = heldAuthorize.indexOf(send);
          if (at >= 0) heldAuthorize.splice(at, 1);
        });
        for (const wake of authorizeWaiters.splice(0)) wake();
        for (const wake of windowWaiters.splice(0)) wake();
        return;
      }
      case "/oauth20_desktop.srf":
        res.writeHead(200, { "Content-Type": "text/html" });
        return res.end("<!doctype html><title>signed in</title>");
      case "/oauth20_token.srf":
        if (new URLSearchParams(body).get("code") !== "fake-window-code") return json(res, 400, { error: "invalid_grant" });
        return json(res, 200, { token_type: "bearer", scope: "service::user.auth.xboxlive.com::MBI_SSL", expires_in: 3600, access_token: "ms-access", refresh_token: "ms-refresh" });
      case "/consumers/oauth2/v2.0/devicecode":
        control.microsoftApproved = false;
        control.deviceCodeStarted = true;
        return json(res, 200, { device_code: "fake-device-code", user_code: "TLV-7Q4K", verification_uri: "https://www.microsoft.com/link", expires_in: 900, interval: 5, message: "" });
      case "/consumers/oauth2/v2.0/token":
        if (!control.microsoftApproved) return json(res, 400, { error: "authorization_pending" });
        return json(res, 200, { token_type: "Bearer", scope: "XboxLive.SignIn XboxLive.offline_access", expires_in: 3600, access_token: "ms-access", refresh_token: "ms-refresh" });
      case "/user/authenticate":
        return json(res, 200, { Token: "xbl-token", DisplayClaims: { xui: [{ uhs: "4242" }] } });
      case "/xsts/authorize":
        return json(res, 200, { Token: "xsts-token", DisplayClaims: { xui: [{ uhs: "4242" }] } });
      case "/launcher/login":
        return json(res, 200, { access_token: "mc-access", expires_in: 86400, token_type: "Bearer" });
      case "/minecraft/profile":
        return json(res, 200, { id: "069a79f444e94726a5befca90e38aaf5", name: "Steve", skins: [], capes: [] });
      default:
        void body;
        return json(res, 404, { error: "not found" });
    }
  });

  // The maker's account service (TOLVA_AUTH_URL).
  servers.auth = await listen(async (req, res) => {
    await readBody(req);
    seen.push(`auth ${req.method} ${req.url}`);
    switch (req.url) {
      case "/device/start":
        control.makerApproved = false;
        return json(res, 200, { deviceCode: "maker-device", userCode: "QWER-7281", verifyUrl: "https://account.tolva.app/device", expiresInSec: 600, intervalSec: 1 });
      case "/device/token":
        return json(res, 200, control.makerApproved ? { status: "approved", token: "maker-token" } : { status: "pending" });
      case "/api/auth/get-session":
        return req.headers.authorization === "Bearer maker-token" ? json(res, 200, { user: { id: "u-1", name: "Sara", email: "sara@example.com" } }) : json(res, 401, null);
      case "/api/auth/sign-out":
        return json(res, 200, {});
      default:
        return json(res, 404, { error: "not found" });
    }
  });

  // The maker's game-server API, for the hosted servers and share links of the signed-in account.
  const gameServer = await startFakeGameServer({ token: "maker-token" });

  // The fixture version, its files, and the manifest that lists it.
  const assetIndex = Buffer.from(JSON.stringify({ objects }));
  files.set("meta /indexes/t-1.json", assetIndex);
  for (const [hash, bytes] of objectBytes) files.set(`resources /${hash.slice(0, 2)}/${hash}`, bytes);
  if (client) files.set("data /client/t-1.0.jar", client);
  const version = Buffer.from(
    JSON.stringify({
      id: FIXTURE_VERSION,
      type: "release",
      mainClass: "tolva.fixture.Game",
      arguments: {
        game: ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}"],
        jvm: ["-cp", "${classpath}"],
      },
      assetIndex: { id: "t-1", sha1: sha1(assetIndex), size: assetIndex.length, totalSize: [...objectBytes.values()].reduce((n, b) => n + b.length, 0), url: `${base("meta")}/indexes/t-1.json` },
      assets: "t-1",
      downloads: client ? { client: { sha1: sha1(client), size: client.length, url: `${base("data")}/client/t-1.0.jar` } } : {},
      javaVersion: { component: "java-runtime-gamma", majorVersion: 17 },
      libraries: [],
      releaseTime: "2024-01-01T00:00:00+00:00",
      time: "2024-01-01T00:00:00+00:00",
      minimumLauncherVersion: 21,
      complianceLevel: 1,
    }),
  );
  const versionPath = `/v1/packages/${sha1(version)}/${FIXTURE_VERSION}.json`;
  files.set(`meta ${versionPath}`, version);
  const manifest = Buffer.from(
    JSON.stringify({
      latest: { release: FIXTURE_VERSION, snapshot: FIXTURE_VERSION },
      versions: [{ id: FIXTURE_VERSION, type: "release", url: `${base("meta")}${versionPath}`, time: "2024-01-01T00:00:00+00:00", releaseTime: "2024-01-01T00:00:00+00:00", sha1: sha1(version), complianceLevel: 1 }],
    }),
  );
  files.set("meta /mc/game/version_manifest_v2.json", manifest);

  // Every other service answers nothing: a closed loopback port.
  const closed = "http://127.0.0.1:9";
  const config = {
    piston_meta_base: base("meta"),
    launcher_meta_base: base("meta"),
    resources_base: base("resources"),
    libraries_base: base("libraries"),
    piston_meta_host: host("meta"),
    launcher_meta_host: host("meta"),
    piston_data_host: host("data"),
    assets_host: host("resources"),
    libraries_host: host("libraries"),
    microsoft_identity_base: base("microsoft"),
    microsoft_live_login_base: base("microsoft"),
    xbox_user_auth_base: base("microsoft"),
    xsts_auth_base: base("microsoft"),
    minecraft_services_base: base("microsoft"),
    modrinth_api_base: closed,
    fabric_meta_base: closed,
    quilt_meta_base: closed,
    forge_maven_base: closed,
    neoforge_maven_base: closed,
    loader_mirror_base: closed,
    authlib_injector_base: closed,
    game_server_base: gameServer.url,
    modrinth_cdn_prefix: `${gameServer.cdnBase}/`,
    modrinth_cdn_host: gameServer.cdnHost,
    auth_base: base("auth"),
    maker_download_base: closed,
    account_site_base: closed,
    mirror_bases: [],
  };
  const configPath = join(workDir, "test-config.json");
  writeFileSync(configPath, JSON.stringify(config, null, 2));

  return {
    configPath,
    authUrl: base("auth"),
    gsUrl: gameServer.url,
    gameServer,
    fixture: {
      game: FIXTURE_VERSION,
      logLine: FIXTURE_LOG_LINE,
      javaPath: machineJava(),
      hasClient: client !== null,
      manifestPath: "/mc/game/version_manifest_v2.json",
      objectPath: `/${[...objectBytes.keys()][0].slice(0, 2)}/${[...objectBytes.keys()][0]}`,
    },
    seen,
    /** The walk's hooks: what a person would do in the browser. */
    control(path, body) {
      if (path === "approve-microsoft") {
        // The player approves what is open: a code shown on the page, or else the sign-in window,
        // whose first page the launcher may still be about to ask for (bounded wait).
        if (codePending()) {
          control.microsoftApproved = true;
          return Promise.resolve();
        }
        return new Promise((ok, fail) => {
          const release = () => {
            clearTimeout(timer);
            for (const send of heldAuthorize.splice(0)) send();
            ok();
          };
          // Bounds a sign-in that never opens; on a busy machine one may take tens of seconds.
          const timer = setTimeout(() => fail(new Error("no Microsoft sign-in is open to approve")), STEP_LIMIT_MS);
          if (heldAuthorize.length) release();
          else authorizeWaiters.push(release);
        });
      } else if (path === "microsoft-window-open") {
        // Resolves once the sign-in window has asked for its first page (bounded wait).
        if (heldAuthorize.length) return Promise.resolve();
        return new Promise((ok, fail) => {
          const timer = setTimeout(() => fail(new Error("no Microsoft sign-in window asked for its page")), STEP_LIMIT_MS);
          windowWaiters.push(() => (clearTimeout(timer), ok()));
        });
      } else if (path === "forget-microsoft-window") {
        // The pages of a window that is gone: never answered, so no later approval takes them.
        for (const send of heldAuthorize.splice(0)) send.res.destroy();
      } else if (path === "approve-maker") control.makerApproved = true;
      else if (path === "finish-install") {
        // Lets the held client through, and every later request for it until "hold-install".
        control.clientFree = true;
        for (const release of held.splice(0)) release();
      } else if (path === "hold-install") control.clientFree = false;
      else if (path === "away" || path === "fault" || path === "back") {
        // {role, path} of one file: "away" stops answering it, "fault" answers it with
        // body.fault ("tamper", "portal": a network's login page, or a status), "back" answers it
        // as before.
        const key = `${body?.role} ${body?.path}`;
        if (path === "back") control.faults.delete(key);
        else control.faults.set(key, path === "away" ? "away" : body.fault);
      } else throw new Error(`the fake services know no control ${path}`);
      return Promise.resolve();
    },
    close: () => (held.splice(0), heldAuthorize.splice(0), Promise.all([gameServer.close(), ...Object.values(servers).map((s) => new Promise((ok) => (s.closeAllConnections?.(), s.close(() => ok()))))])),
  };
}
