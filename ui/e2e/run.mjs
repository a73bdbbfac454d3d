// Browser tests: Debian's Chromium drives the real page. Against the headless launcher
// (TOLVA_LAUNCHER_EXE, started with TOLVA_SHELL=headless and a fresh TOLVA_ROOT), or with
// --mock against the scripted bridge in mock-bridge.mjs. Screenshots go to $TOLVA_ARTIFACTS.
import { spawn } from "node:child_process";
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startMockBridge } from "./mock-bridge.mjs";
import { startFakeServices } from "./fake-services.mjs";
import { sanitizerReports } from "./sanitizer-reports.mjs";
import { walkMainRoad } from "./walk.mjs";
import { networkTests } from "./walk-network.mjs";
import { contentWalkTests, withFakeModrinth } from "./walk-content.mjs";
import { walkHostedRoad } from "./walk-hosted.mjs";
import { addModpackServices } from "./fake-modpacks.mjs";
import { walkModpacks } from "./walk-modpacks.mjs";
import { readingTests } from "./walk-reading.mjs";
import { failureWalkTests } from "./walk-failures.mjs";
import { bridgeTokenTests } from "./walk-bridge.mjs";
import { START_LIMIT_MS, STEP_LIMIT_MS, STOP_LIMIT_MS } from "./waits.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const useMock = process.argv.includes("--mock") || process.env.TOLVA_E2E_MOCK === "1";
const artifacts = resolve(process.env.TOLVA_ARTIFACTS || "test-artifacts");
const BRIDGE_LINE = /^tolva bridge (http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+)\s*$/;
// Where the sanitizer reports a launcher left are kept (sanitizer-reports.mjs).
const reportsKept = join(artifacts, "sanitizer");

function isExecutable(path) {
  try {
    accessSync(path, constants.X_OK);
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

/**
 * Starts the headless launcher and waits for its bridge line; {failed} when it never prints one.
 * `keep` starts it again on the data root and bridge port of an earlier run (a restart: the
 * page's origin, and so its local storage, stays the same, as in the desktop shell), or on a
 * root the case made (`borrowed`: the case's to remove, as it may be a disk mounted there).
 */
function launcherEnv(root, services, keep) {
  return {
    ...process.env,
    TOLVA_SHELL: "headless",
    TOLVA_ROOT: root,
    XDG_DATA_HOME: root,
    XDG_CONFIG_HOME: root,
    XDG_RUNTIME_DIR: root,
    ...(keep?.port ? { TOLVA_BRIDGE_PORT: String(keep.port) } : {}),
    // Every service is on loopback: the fakes, or a closed port. Nothing here may leave the machine.
    TOLVA_GS_URL: services?.gsUrl ?? "http://127.0.0.1:9",
    TOLVA_AUTH_URL: services?.authUrl ?? "http://127.0.0.1:9",
    ...(services ? { TOLVA_TEST_CONFIG: keep?.config ?? services.configPath } : {}),
  };
}

/**
 * A second start of the launcher on the running one's data root with `args` (a deep link): it
 * hands them over and exits. Resolves with its exit code, bounded; the sanitizer reports it left
 * join `findings`, which fail the case that started it.
 */
function secondStart(exe, services, running, args, findings) {
  const reports = sanitizerReports(reportsKept);
  const child = spawn(exe, args, { env: { ...launcherEnv(running.root, services, null), ...reports.env }, stdio: "ignore" });
  return new Promise((ok) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), START_LIMIT_MS);
    child.on("exit", (code) => {
      clearTimeout(timer);
      findings.push(...reports.take());
      ok(code);
    });
  });
}

function startLauncher(exe, services = null, keep = null) {
  const root = keep?.root ?? mkdtempSync(join(tmpdir(), "tolva-e2e-root-"));
  const reports = sanitizerReports(reportsKept);
  const child = spawn(exe, [], {
    env: { ...launcherEnv(root, services, keep), ...reports.env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const ended = new Promise((res) => child.once("exit", res));
  const removeRoot = () => void (keep?.borrowed || rmSync(root, { recursive: true, force: true }));
  return new Promise((ok) => {
    let buffer = "";
    let stderr = "";
    const done = (value) => {
      clearTimeout(timer);
      ok(value);
    };
    // Ends the process as a desktop session does (a termination request, then the kill when it
    // has not ended within the bound); its data root goes too unless a restart needs it again.
    // Resolves with the sanitizer reports it left, once it has ended: a leak is reported then.
    const stop = async ({ keepRoot = false } = {}) => {
      if (child.exitCode === null && child.signalCode === null) {
        const kill = setTimeout(() => child.kill("SIGKILL"), STOP_LIMIT_MS);
        child.kill("SIGTERM");
        await ended;
        clearTimeout(kill);
      }
      if (!keepRoot) removeRoot();
      return reports.take();
    };
    // A start that failed: the launcher is killed, and what it reported goes with the failure.
    let failing = false;
    const failStart = async (why) => {
      failing = true;
      child.kill("SIGKILL");
      await ended;
      removeRoot();
      const left = reports.take();
      done({ failed: [why, ...left].join("\n") });
    };
    const timer = setTimeout(() => failStart(`no bridge line within ${START_LIMIT_MS} ms${stderr ? `; stderr: ${stderr.trim().slice(0, 400)}` : ""}`), START_LIMIT_MS);
    child.stderr.on("data", (d) => (stderr += d));
    let printed = false;
    child.stdout.on("data", (chunk) => {
      buffer += chunk;
      for (const line of printed ? [] : buffer.split("\n")) {
        const match = BRIDGE_LINE.exec(line);
        if (match) {
          printed = true;
          // From here the request's own bound holds.
          clearTimeout(timer);
          const url = new URL(match[1]);
          const started = { url: match[1], base: url.origin, token: url.searchParams.get("token"), port: Number(url.port), root, close: stop, mock: false };
          // A bridge line is a promise to serve: one request checks it before any case relies on it.
          return bridgeAnswers(started).then((refused) => (refused ? failStart(`it printed its bridge line, but ${refused}`) : done(started)));
        }
      }
    });
    child.on("exit", (code) => {
      if (printed || failing) return;
      clearTimeout(timer);
      removeRoot();
      const left = reports.take();
      done({ failed: [`the launcher exited with ${code} before printing its bridge line${stderr ? `; stderr: ${stderr.trim().slice(0, 400)}` : ""}`, ...left].join("\n") });
    });
  });
}

/**
 * Whether the bridge of a target that printed its line answers a request: null when it does,
 * else what went wrong. A bridge that never answers is a hang of its own, bounded like a start.
 */
async function bridgeAnswers(target) {
  try {
    const answer = await fetch(`${target.base}/ipc/app_version`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tolva-Token": target.token },
      body: "{}",
      signal: AbortSignal.timeout(START_LIMIT_MS),
    });
    const text = await answer.text();
    if (answer.status !== 200) return `its bridge at ${target.base} answered app_version with HTTP ${answer.status}: ${text.slice(0, 200)}`;
    const body = JSON.parse(text);
    return body.ok ? null : `its bridge at ${target.base} refused app_version: ${body.error}`;
  } catch (error) {
    return `its bridge at ${target.base} did not answer app_version (${error.cause?.code ?? error.cause?.message ?? error.message})`;
  }
}

const ipc = (target, name, args = {}) =>
  fetch(`${target.base}/ipc/${encodeURIComponent(name)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tolva-Token": target.token },
    body: JSON.stringify(args),
  }).then((r) => r.json());
const control = (target, path, body = {}) =>
  target.mock
    ? fetch(`${target.base}/mock/${path}`, { method: "POST", headers: { "X-Tolva-Token": target.token }, body: JSON.stringify(body) })
    : target.services.control(path, body);

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

async function openPage(context, target, { storage = {}, blockMain = false } = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_LIMIT_MS);
  // Records the root's state at the first frame, before anything was painted.
  await page.addInitScript((seed) => {
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
    requestAnimationFrame(() => {
      const root = document.documentElement;
      window.__firstFrame = { lang: root.lang, dir: root.dir, dark: root.classList.contains("dark"), background: root.style.backgroundColor };
    });
  }, storage);
  if (blockMain) await page.route(/\/assets\/main-[^/]+\.js$/, (route) => route.abort());
  await page.goto(target.url);
  return page;
}

async function railSide(page) {
  const rail = await page.getByTestId("nav-rail").boundingBox();
  const width = page.viewportSize().width;
  assert(rail, "the navigation rail is not on screen");
  return rail.x + rail.width / 2 > width / 2 ? "right" : "left";
}

// Commands whose sample call stays on this machine: no service, window or game is reached.
const LOCAL_COMMANDS = new Set([
  "app_version", "create_instance", "delete_instance", "download_cancel", "get_settings", "instance_file_tail", "instance_files",
  "list_instances", "modpack_install_cancel", "modpack_prepare_cancel", "open_instance_path", "open_url", "set_instance_icon",
  "store_stats", "system_memory_mb", "is_installed", "add_offline_account", "ensure_starter_account", "forget_account",
  "list_accounts", "rename_offline_account", "suggest_username", "game_running", "stop_game", "probe_java", "modpack_status", "instances_status",
  "recent_servers", "remove_recent_server", "list_worlds", "modrinth_installed", "modrinth_remove", "modrinth_set_enabled",
  "modrinth_shader_support", "remove_world_datapack", "set_world_datapack_enabled", "world_datapacks", "activate_staged_datapack",
  "open_world_datapacks", "modpack_inspect", "tolva_pending_share_links", "launcher_announcement_seen",
  "launcher_announcements_mark_seen", "tolva_sign_in_cancel", "microsoft_sign_in_cancel", "plan_client_profile_sync",
  "import_world_datapack",
]);

/**
 * The English and Persian text tables, read through the page's own modules, and `translate`:
 * the page's own text layer in each language, which puts values into a text as the page does
 * (its digits, a Latin name isolated in a Persian sentence).
 */
async function textTables() {
  const { createServer } = await import("vite");
  const server = await createServer({ root: resolve(here, ".."), configFile: false, logLevel: "silent", server: { middlewareMode: true, hmr: false }, appType: "custom" });
  try {
    const { en } = await server.ssrLoadModule("/src/i18n/locales/en.ts");
    const { fa } = await server.ssrLoadModule("/src/i18n/locales/fa.ts");
    // The failure catalogue's sentences join the tables under "failure", as in the page.
    const { enFailures } = await server.ssrLoadModule("/src/i18n/locales/en.failures.ts");
    const { faFailures } = await server.ssrLoadModule("/src/i18n/locales/fa.failures.ts");
    const { initI18n } = await server.ssrLoadModule("/src/i18n/index.ts");
    const { default: i18next } = await import("i18next");
    // The text layer marks the document with its language; here there is none to mark.
    globalThis.document ??= { documentElement: {} };
    const translate = {};
    for (const lang of ["fa", "en"]) {
      const instance = i18next.createInstance();
      await initI18n(instance, lang);
      translate[lang] = instance.t.bind(instance);
    }
    return { en: { ...en, failure: enFailures }, fa: { ...fa, failure: faFailures }, translate };
  } finally {
    await server.close();
  }
}

/** Every wrapper's sample call, as the page would send it, recorded through the page's own modules. */
async function wrapperRequests() {
  const { createServer } = await import("vite");
  const server = await createServer({ root: resolve(here, ".."), configFile: false, logLevel: "silent", server: { middlewareMode: true, hmr: false }, appType: "custom" });
  try {
    const { setHost } = await server.ssrLoadModule("/src/lib/bridge/host-select.ts");
    const { api } = await server.ssrLoadModule("/src/lib/bridge/api.ts");
    const { WRAPPER_SAMPLES } = await server.ssrLoadModule("/src/lib/bridge/samples.ts");
    const sent = [];
    setHost({ kind: "http", invoke: async (cmd, args) => (sent.push({ cmd, args }), cmd === "install" ? { failures: [] } : null), listen: async () => () => {} });
    for (const [wrapper, args] of Object.entries(WRAPPER_SAMPLES)) await api[wrapper](...args).catch(() => {});
    return sent;
  } finally {
    await server.close();
  }
}

const tests = [
  {
    name: "first paint is dark, Persian and right to left (before the script runs)",
    async run({ context, target }) {
      const page = await openPage(context, target, { blockMain: true });
      await page.waitForFunction(() => window.__firstFrame !== undefined);
      const first = await page.evaluate(() => window.__firstFrame);
      assert(first.lang === "fa" && first.dir === "rtl" && first.dark, `first frame was ${JSON.stringify(first)}`);
      assert(first.background === "rgb(10, 10, 10)", `first frame background ${first.background}`);
      const root = await page.evaluate(() => [...document.documentElement.attributes].map((a) => `${a.name}=${a.value}`).join(" "));
      assert(/^lang=fa dir=rtl class=dark /.test(root), `root element has ${root}`);
      await page.close();
    },
  },
  {
    name: "Persian shell: rail on the right, Persian texts, token out of the address",
    async run({ context, target }) {
      const page = await openPage(context, target);
      await page.getByTestId("nav-rail").getByRole("button", { name: "خانه" }).waitFor();
      assert((await railSide(page)) === "right", "the rail is not on the right in Persian");
      assert((await page.getByTestId("title").textContent()) === "خانه", "the title bar title is not خانه");
      const status = await page.getByTestId("game-status").textContent();
      assert(status === "هیچ نمونه\u200cای در حال اجرا نیست", `status pill reads ${status}`);
      assert(!page.url().includes("token="), `the token is still in the address: ${page.url()}`);
      const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert(font.startsWith("Vazirmatn"), `body font is ${font}`);
      await page.screenshot({ path: join(artifacts, "shell-fa.png") });
      await page.close();
    },
  },
  {
    name: "switching to English flips to left to right at once; the title bar stays put",
    async run({ context, target }) {
      const page = await openPage(context, target);
      await page.getByTestId("nav-rail").getByRole("button", { name: "خانه" }).waitFor();
      const logoBefore = await page.getByRole("img", { name: "tolva" }).boundingBox();
      await page.getByTestId("nav-rail").getByRole("button", { name: "تنظیمات" }).click();
      await page.getByRole("radio", { name: "English" }).click();
      await page.getByRole("heading", { name: "Settings" }).waitFor();
      await page.screenshot({ path: join(artifacts, "settings-en.png") });
      const root = await page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir }));
      assert(root.lang === "en" && root.dir === "ltr", `root after switch ${JSON.stringify(root)}`);
      await page.keyboard.press("Escape");
      await page.getByTestId("nav-rail").getByRole("button", { name: "Home" }).waitFor();
      assert((await railSide(page)) === "left", "the rail is not on the left in English");
      const logoAfter = await page.getByRole("img", { name: "tolva" }).boundingBox();
      assert(Math.abs(logoBefore.x - logoAfter.x) < 1, `the title bar logo moved from ${logoBefore.x} to ${logoAfter.x}`);
      assert((await page.evaluate(() => localStorage.getItem("tolva.lang"))) === "en", "the language was not stored");
      await page.screenshot({ path: join(artifacts, "shell-en.png") });
      await page.close();
    },
  },
  {
    name: "a failing install shows the disk-full card",
    mockOnly: true,
    async run({ context, target }) {
      await control(target, "fail", { command: "install", error: "downloading client: DISK_FULL:1073741824:524288000" });
      try {
        const page = await openPage(context, target, { storage: { "tolva.lang": "en" } });
        await page.getByTestId("nav-rail").getByRole("button", { name: "Instances" }).click();
        await page.getByRole("listitem").filter({ hasText: "Creative world" }).getByRole("button", { name: "Install and play" }).click();
        const card = page.getByRole("alert");
        await card.getByText("Not enough disk space").waitFor();
        const chip = await card.getByText("500 MB / 1.0 GB").count();
        assert(chip === 1, "the card has no 500 MB / 1.0 GB chip");
        assert((await card.getByRole("button", { name: "Details" }).count()) === 0, "a disk-full marker card has details");
        await page.screenshot({ path: join(artifacts, "error-disk-full.png") });
        await page.close();
      } finally {
        await control(target, "fail", { command: "install", error: null });
      }
    },
  },
  {
    name: "a long install shows a task with progress; the game then runs, logs and stops",
    mockOnly: true,
    async run({ context, target }) {
      const page = await openPage(context, target, { storage: { "tolva.lang": "en" } });
      await page.getByTestId("nav-rail").getByRole("button", { name: "Instances" }).click();
      await page.getByRole("listitem").filter({ hasText: "Creative world" }).getByRole("button", { name: "Install and play" }).click();
      await page.getByTestId("game-status").getByText("Installing…").waitFor();
      await page.getByRole("button", { name: "Download tasks" }).click();
      const bar = page.getByRole("progressbar", { name: "Creative world" });
      await page.waitForFunction(() => Number(document.querySelector('[role=progressbar]')?.getAttribute("aria-valuenow")) >= 30);
      assert((await bar.count()) === 1, "no progress bar for the install task");
      await page.getByText(/Downloading \d+ of 420 files/).waitFor();
      await page.screenshot({ path: join(artifacts, "task-progress.png") });
      await page.keyboard.press("Escape");
      await control(target, "finish-install");
      await page.getByTestId("game-status").getByText("Creative world running").waitFor();
      await page.getByRole("button", { name: "Game log" }).click();
      await page.getByText(/Loading Minecraft .* for Creative world/).waitFor();
      const stop = page.getByRole("button", { name: "Stop" });
      await stop.click();
      await page.getByRole("button", { name: "Force close?" }).waitFor();
      await page.screenshot({ path: join(artifacts, "game-running.png") });
      await page.getByRole("button", { name: "Force close?" }).click();
      await page.getByTestId("game-status").getByText("No instances running").waitFor();
      await page.getByRole("button", { name: "Download tasks" }).click();
      await page.getByText("Installation complete").waitFor();
      await page.close();
    },
  },
];

const walkNotes = [];
for (const lang of ["fa", "en"]) {
  tests.push({
    name: `the main road of a new player (${lang})`,
    // Among the longest cases: lanes take these first, so none is left to run alone at the end.
    slow: true,
    async run({ context, target, tables, fixture }) {
      const names = target.mock
        ? { instance: lang === "fa" ? "دنیای من" : "My world", game: null, logLine: "Sound engine started", javaPath: "/usr/lib/jvm/java-17-openjdk-amd64/bin/java" }
        : {
            instance: lang === "fa" ? "دنیای آزمایشی" : "Fixture world",
            game: fixture.game,
            logLine: fixture.logLine,
            javaPath: fixture.javaPath ?? "/usr/bin/java",
            noGame: fixture.hasClient ? null : "no JDK here to build the fixture game",
          };
      // The real launcher starts each walk on a data root of its own, as on a first start.
      if (!target.mock) await target.fresh();
      const notes = await walkMainRoad({
        context,
        target,
        lang,
        artifacts,
        tables,
        names,
        openPage: (storage) => openPage(context, target, { storage }),
        control: (path, body) => control(target, path, body),
        ipc: (n, a) => ipc(target, n, a),
        log: (line) => console.log(line),
      });
      walkNotes.push(...notes);
    },
  });
}

tests.push(...networkTests({ artifacts, openPage }));
tests.push(...contentWalkTests({ artifacts, openPage }));
tests.push(...readingTests({ artifacts, openPage }));
tests.push(...failureWalkTests({ artifacts, openPage }));
tests.push(...bridgeTokenTests({ openPage }));
for (const lang of ["fa", "en"]) {
  tests.push({
    name: `hosted servers and share links (${lang})`,
    // Among the longest cases: lanes take these first, so none is left to run alone at the end.
    slow: true,
    realOnly: true,
    async run({ context, target, tables, fixture }) {
      await target.fresh();
      const notes = await walkHostedRoad({
        target,
        lang,
        artifacts,
        tables,
        fixture,
        openPage: (storage) => openPage(context, target, { storage }),
        control: (path, body) => control(target, path, body),
        ipc: (n, a) => ipc(target, n, a),
        log: (line) => console.log(line),
      });
      // The join needs the fixture game; without it the case has not checked what it is for.
      if (notes.length) return { skipped: notes.join("; ") };
    },
  });
}

for (const lang of ["fa", "en"]) {
  tests.push({
    name: `a pack from the maker's catalogue: review, a cancelled install, install and play (${lang})`,
    // Among the longest cases: lanes take these first, so none is left to run alone at the end.
    slow: true,
    realOnly: true,
    async run({ context, target, tables, fixture }) {
      await target.fresh();
      const notes = await walkModpacks({
        target,
        lang,
        artifacts,
        tables,
        pack: target.services.pack,
        names: {
          instance: lang === "fa" ? "جزیره‌های آسمان" : "Sky islands",
          logLine: fixture.logLine,
          noGame: fixture.hasClient ? null : "no JDK here to build the fixture game",
        },
        openPage: (storage) => openPage(context, target, { storage }),
        control: (path, body) => control(target, path, body),
        ipc: (n, a) => ipc(target, n, a),
        log: (line) => console.log(line),
      });
      if (notes.length) return { skipped: notes.join("; ") };
    },
  });
}

// Last, since its sample calls change the back end's state (an instance, an account).
tests.push(
  {
    name: "the wrappers' arguments pass the dispatcher's argument decoding",
    async run({ target }) {
      const requests = await wrapperRequests();
      assert(new Set(requests.map((r) => r.cmd)).size === 108, `the wrappers sent ${requests.length} requests`);
      const local = requests.filter((r) => LOCAL_COMMANDS.has(r.cmd));
      const refused = [];
      for (const request of local) {
        const answer = await ipc(target, request.cmd, request.args);
        if (!answer.ok && /^invalid args|missing required key|expected a value for key/.test(String(answer.error))) refused.push(`${request.cmd}: ${answer.error}`);
      }
      assert(refused.length === 0, `refused:\n${refused.join("\n")}`);
    },
  }
);

/**
 * A running target of the real launcher with its own fakes, or {failed}. A case that asks for a
 * fresh launcher gets one started ahead while the case before it ran (the launcher fetches
 * nothing on its own until a page asks, so one started before a case's faults sees them all):
 * `fresh()` costs the case no start.
 */
async function startRealTarget(exe, { shared }) {
  const fakes = mkdtempSync(join(tmpdir(), "tolva-e2e-fakes-"));
  const services = await withFakeModrinth(await addModpackServices(await startFakeServices(fakes), join(fakes, "modpacks")));
  const started = await startLauncher(exe, services);
  if (started.failed) {
    await services.close();
    rmSync(fakes, { recursive: true, force: true });
    return { failed: started.failed };
  }
  // `findings`: the sanitizer reports of the launchers this target ended, until the runner gives
  // them to the case they served.
  const target = { services, fixture: services.fixture, findings: [] };
  const use = (launcher) => Object.assign(target, { url: launcher.url, base: launcher.base, token: launcher.token, port: launcher.port, root: launcher.root, close: launcher.close });
  let running = false;
  // The launcher on a fresh data root that the next `fresh()` takes.
  let ahead = null;
  if (shared) {
    // The cases that share one launcher begin on this one; the next fresh one starts now.
    use(started);
    running = true;
    ahead = startLauncher(exe, services);
  } else {
    ahead = Promise.resolve(started);
  }
  // Ends the running launcher; its reports wait in `findings`.
  target.retire = async ({ keepRoot = false } = {}) => {
    if (!running) return;
    running = false;
    target.findings.push(...(await target.close({ keepRoot })));
  };
  const take = async (next) => {
    if (next.failed) throw new Error(`the launcher did not start again: ${next.failed}`);
    use(next);
    running = true;
  };
  // Swaps the running launcher for the one started ahead on a fresh data root, and starts the
  // next; the fakes stay.
  target.fresh = async () => {
    await target.retire();
    const next = await ahead;
    ahead = startLauncher(exe, services);
    await take(next);
  };
  // Ends the launcher's process and starts it again on the same data root and port.
  target.restart = async () => {
    await target.retire({ keepRoot: true });
    await take(await startLauncher(exe, services, { root: target.root, port: target.port }));
  };
  // Swaps the running launcher for one on `root`, a folder the case made and removes (a small
  // disk of its own), reading the test configuration at `config` when one is named: the case
  // ends that launcher before it removes the folder.
  target.startOn = async (root, { config = null } = {}) => {
    await target.retire();
    await take(await startLauncher(exe, services, { root, borrowed: true, config }));
  };
  // Starts the launcher a second time with these arguments while this one runs.
  target.secondStart = (args) => secondStart(exe, services, target, args, target.findings);
  // Ends every launcher and the fakes; answers the reports no case has taken.
  target.closeAll = async () => {
    await target.retire();
    const spare = await ahead;
    if (!spare.failed) target.findings.push(...(await spare.close()));
    await services.close();
    rmSync(fakes, { recursive: true, force: true });
    return target.findings.splice(0);
  };
  return target;
}

/**
 * A target of the scripted bridge: a bridge of its own for every case, so no case sees what
 * another left (the scripted bridge is one state). Starting one is a server on a free port.
 */
function mockTarget() {
  const target = { mock: true };
  target.fresh = async () => {
    await target.bridge?.close();
    target.bridge = await startMockBridge();
    const { url, base, token } = target.bridge;
    Object.assign(target, { url, base, token });
  };
  target.closeAll = async () => {
    await target.bridge?.close();
    return [];
  };
  return target;
}

/**
 * How many lanes run side by side, each with its fakes, its launcher (or scripted bridge) and
 * its browser context: TOLVA_E2E_LANES, else one for each of the stage's jobs (TOLVA_JOBS, else
 * the machine's cores). A lane waits on the page and the launcher in turn, and keeps about one
 * core busy.
 */
function laneCount() {
  const asked = Number.parseInt(process.env.TOLVA_E2E_LANES ?? "", 10);
  if (Number.isInteger(asked) && asked >= 1) return asked;
  const jobs = Number.parseInt(process.env.TOLVA_JOBS ?? "", 10) || availableParallelism();
  return Math.max(1, jobs);
}

// A case that begins on a fresh data root of its own (it calls `target.fresh()` before it looks
// at anything) can run in any lane; the others share the first launcher's state in their order.
const startsFresh = (test) => /\btarget\.fresh\(\)/.test(String(test.run));

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
];

async function main() {
  const only = process.env.TOLVA_E2E_ONLY ? new RegExp(process.env.TOLVA_E2E_ONLY) : null;
  const selected = tests.filter((test) => !only || only.test(test.name));
  // Against the scripted bridge every case begins on a bridge of its own.
  const shared = selected.filter((test) => !useMock && !startsFresh(test));
  const queue = selected.filter((test) => useMock || startsFresh(test));
  // The longest cases first, so that none is left to run alone at the end.
  queue.sort((a, b) => Number(Boolean(b.slow)) - Number(Boolean(a.slow)));
  const lanes = Math.max(1, Math.min(laneCount(), queue.length + (shared.length ? 1 : 0)));
  mkdirSync(artifacts, { recursive: true });
  // The page's texts and the browser are ready while the launchers start.
  const tablesReady = textTables();
  const browserReady = chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  const closeEarly = async () => {
    await tablesReady.catch(() => {});
    await (await browserReady.catch(() => null))?.close();
  };
  const targets = [];
  if (useMock) {
    targets.push(...Array.from({ length: lanes }, mockTarget));
    const first = targets[0];
    await first.fresh();
    const refused = await bridgeAnswers(first);
    if (refused) {
      await first.closeAll();
      await closeEarly();
      console.log(`FAIL  browser tests: the scripted bridge printed no working bridge: ${refused}`);
      return 1;
    }
  } else {
    const exe = process.env.TOLVA_LAUNCHER_EXE;
    // A launcher that was asked for and cannot be run is a failure of the stage, never a pass.
    if (!exe || !isExecutable(exe)) {
      await closeEarly();
      console.log(`FAIL  browser tests: TOLVA_LAUNCHER_EXE (${exe || "unset"}) is not an executable; run with --mock for the scripted bridge`);
      return 1;
    }
    const started = await Promise.all(Array.from({ length: lanes }, (_, index) => startRealTarget(exe, { shared: index === 0 && shared.length > 0 })));
    const failedStart = started.find((t) => t.failed);
    if (failedStart) {
      await Promise.all(started.filter((t) => !t.failed).map((t) => t.closeAll()));
      await closeEarly();
      console.log(`FAIL  browser tests: ${exe} did not serve the page (${failedStart.failed})`);
      return 1;
    }
    targets.push(...started);
  }
  const tables = await tablesReady;
  const browser = await browserReady;
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  const times = [];
  const runOne = async (test, context, target) => {
    if (test.mockOnly && !target.mock) {
      skipped += 1;
      console.log(`skip  ${test.name} (needs the scripted bridge)`);
      return;
    }
    if (test.realOnly && target.mock) {
      skipped += 1;
      console.log(`skip  ${test.name} (needs the real launcher)`);
      return;
    }
    const began = performance.now();
    const problems = [];
    // A case that could not check what it is for answers {skipped: why}: never a pass.
    let skippedFor = null;
    try {
      if (target.mock) await target.fresh();
      const outcome = await test.run({ context, target, tables, fixture: target.fixture ?? {}, ipc: (n, a) => ipc(target, n, a) });
      skippedFor = outcome?.skipped ?? null;
    } catch (error) {
      problems.push(error instanceof Error ? error.message : String(error));
    }
    // A case that began on a launcher of its own ends it, so that what the launcher reports at
    // its end (a leak) fails this case and no other.
    if (startsFresh(test)) await target.retire?.();
    problems.push(...(target.findings?.splice(0) ?? []));
    const took = `${((performance.now() - began) / 1000).toFixed(1)} s`;
    if (problems.length === 0 && skippedFor) {
      skipped += 1;
      console.log(`skip  ${test.name} (${skippedFor})`);
    } else if (problems.length === 0) {
      passed += 1;
      console.log(`pass  ${test.name} (${took})`);
    } else {
      failed += 1;
      console.log(`FAIL  ${test.name} (${took})\n      ${problems.join("\n").split("\n").join("\n      ")}`);
    }
    times.push({ name: test.name, ms: performance.now() - began });
    await context.clearCookies();
  };
  // The launcher the cases before a fresh one shared: once they are done, it ends, and what it
  // reports fails their run.
  const retireShared = async (target, cases) => {
    await target.retire?.();
    const left = target.findings?.splice(0) ?? [];
    if (left.length === 0) return;
    failed += 1;
    console.log(`FAIL  the launcher shared by ${cases.map((t) => `"${t.name}"`).join(", ")}\n      ${left.join("\n").split("\n").join("\n      ")}`);
  };
  // Each lane: the shared cases first (lane 0 only), then fresh cases taken from one queue.
  const runLane = async (target, index) => {
    // One context for the lane: each launcher serves on a port of its own, so a case's page
    // finds nothing of another's in the browser's storage.
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
    // Nothing the page asks for may leave the machine (crash reports, pictures of services, …).
    await context.route(
      (url) => !["127.0.0.1", "localhost", "[::1]"].includes(url.hostname) && url.protocol !== "data:" && url.protocol !== "blob:",
      (route) => route.abort("blockedbyclient"),
    );
    try {
      if (index === 0 && shared.length) {
        for (const test of shared) await runOne(test, context, target);
        await retireShared(target, shared);
      }
      for (let test; (test = queue.shift()); ) await runOne(test, context, target);
    } finally {
      await context.close();
    }
  };
  const began = performance.now();
  try {
    console.log(`${selected.length} case(s) in ${lanes} lane(s), each with its own ${useMock ? "scripted bridge" : "launcher and fakes"}`);
    const outcomes = await Promise.allSettled(targets.map((target, index) => runLane(target, index)));
    for (const outcome of outcomes) {
      if (outcome.status === "rejected") {
        failed += 1;
        console.log(`FAIL  a lane stopped: ${outcome.reason instanceof Error ? outcome.reason.message : outcome.reason}`);
      }
    }
  } finally {
    await browser.close();
    // A report of a launcher no case took (the one started ahead for a case that never came).
    for (const left of await Promise.all(targets.map((target) => target.closeAll()))) {
      if (left.length === 0) continue;
      failed += 1;
      console.log(`FAIL  a launcher no case used\n      ${left.join("\n").split("\n").join("\n      ")}`);
    }
  }
  if (walkNotes.length) console.log(`steps skipped:\n  ${walkNotes.join("\n  ")}`);
  // The cases' times stay beside the screenshots, so that a run of both walks side by side
  // (scripts/test) names the slowest of both at once (--slowest).
  writeFileSync(join(artifacts, CASE_TIMES), JSON.stringify(times.map((t) => ({ ...t, walk: useMock ? "scripted bridge" : "launcher" }))));
  if (!process.argv.includes("--no-slowest")) printSlowest(times);
  console.log(`screenshots in ${artifacts}`);
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""} in ${((performance.now() - began) / 1000).toFixed(0)} s`);
  if (passed === 0 && failed === 0) {
    console.log("FAIL  no case ran");
    return 1;
  }
  return failed === 0 ? 0 : 1;
}

const CASE_TIMES = "case-times.json";

function printSlowest(times) {
  const slowest = [...times].sort((a, b) => b.ms - a.ms).slice(0, 5);
  if (!slowest.length) return;
  const label = (t) => (t.walk ? `${t.name} [${t.walk}]` : t.name);
  console.log(`the five slowest cases:\n${slowest.map((t) => `  ${(t.ms / 1000).toFixed(1).padStart(6)} s  ${label(t)}`).join("\n")}`);
}

// --slowest DIR...: the five slowest cases of the walks whose artifacts are in the DIRs, together.
function slowestOf(folders) {
  const times = [];
  for (const folder of folders) {
    try {
      times.push(...JSON.parse(readFileSync(join(folder, CASE_TIMES), "utf8")));
    } catch (error) {
      console.log(`no case times in ${folder}: ${error instanceof Error ? error.message : error}`);
    }
  }
  printSlowest(times);
  return 0;
}

const slowestAt = process.argv.indexOf("--slowest");
(slowestAt >= 0 ? Promise.resolve(slowestOf(process.argv.slice(slowestAt + 1))) : main()).then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
void here;
