// What a player reads when something fails, in every area and in both languages, against the
// real launcher: each case makes one failure happen through a fake service's knob, walks the
// page to where it shows, and reads it with one check: the sentence of the page's own tables,
// and nothing of the back end's text (no English sentence on the Persian page, no address,
// port, path or status code) until "Details" is opened; then the raw text is there.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { isAbsolute, join } from "node:path";
import { CATALOGUE } from "./fake-modrinth.mjs";
import { PACK_FILE, PACK_HOST, PACK_NAME } from "./fake-modpacks.mjs";
import { NEOFORGE_BUILD, STEP_CLASS, startLoaderMaven } from "./fake-loader-maven.mjs";
import { tampered } from "./fake-services.mjs";
import { textOf } from "./walk.mjs";
import { axeViolations } from "./walk-reading.mjs";
import { GLANCE_MS } from "./waits.mjs";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// Pieces of a back end's text that a player never reads outside "Details".
const RAW = [
  ["an address", /https?:\/\/|tolva:\/\/|\b127\.0\.0\.1\b|localhost/i],
  ["a port", /:\d{2,5}\b/],
  ["a path", /(^|[\s"'(])\/?[\w.-]+\/[\w.-]+\/[\w./-]*/],
  ["a status code", /\b(HTTP\s*)?[45]\d\d\b/],
];
// Three Latin words in a row: a sentence. Names of mods and packs are one or two words.
const LATIN_SENTENCE = /[A-Za-z]{2,}(?:[ ,']+[A-Za-z]{2,}){2,}/;

/** What in a failure's visible text is the back end's, not the player's; null when nothing. */
export function rawPieceIn(text, lang, raw = []) {
  for (const [what, pattern] of RAW) {
    const hit = pattern.exec(text);
    if (hit) return `${what} ("${hit[0].trim()}")`;
  }
  const literal = raw.find((piece) => text.includes(piece));
  if (literal) return `the back end's text ("${literal}")`;
  if (lang === "fa") {
    const hit = LATIN_SENTENCE.exec(text);
    if (hit) return `an English sentence ("${hit[0]}")`;
  }
  return null;
}

/**
 * Waits for `sentence` (one, or each of a list) in `region`, checks that none of `absent` (the
 * sentences of a wrong cause) and nothing raw shows beside it, takes the screenshot `name`;
 * with `details`, opens "Details" and waits for that raw text there.
 */
export async function readFailure(page, region, { lang, tables, sentence, absent = [], raw = [], details = null, retry = null, artifacts, name }) {
  const T = (key, values) => textOf(tables, lang, key, values);
  const expected = [sentence].flat();
  let waiting = expected[0];
  try {
    for (waiting of expected) await region.getByText(waiting, { exact: false }).first().waitFor();
  } catch (failure) {
    // What showed instead, with its details open, says which rule of the page took the text.
    const open = region.getByRole("button", { name: T("error.showDetails"), exact: true }).first();
    if (await open.isVisible().catch(() => false)) await open.click().catch(() => {});
    const instead = await region.innerText({ timeout: GLANCE_MS }).catch(() => "(nothing)");
    await page.screenshot({ path: join(artifacts, `${name}-failed.png`), animations: "disabled" }).catch(() => {});
    throw new Error(`"${waiting}" is not shown; the failure reads: ${instead}\n${failure.message.split("\n")[0]}`);
  }
  const shown = await region.innerText();
  const wrong = [absent].flat().find((text) => shown.includes(text));
  assert(!wrong, `the failure gives a wrong cause ("${wrong}"): ${shown}`);
  const piece = rawPieceIn(shown, lang, raw);
  assert(!piece, `the failure shows ${piece}: ${shown}`);
  // Retry is offered only where another try can help.
  if (retry !== null) {
    const offered = (await region.getByRole("button", { name: T("error.retry"), exact: true }).count()) > 0;
    assert(offered === retry, `the failure ${retry ? "offers no" : "offers a"} Retry: ${shown}`);
  }
  // Whatever the cause, the player is never told the launcher itself is at fault.
  assert(!shown.includes(T("error.unexplained")), `the failure reads as the launcher's own fault: ${shown}`);
  await page.screenshot({ path: join(artifacts, `${name}.png`), animations: "disabled" });
  if (details === null) return shown;
  await region.getByRole("button", { name: T("error.showDetails"), exact: true }).first().click();
  await region.getByText(details, { exact: false }).first().waitFor();
  await page.screenshot({ path: join(artifacts, `${name}-details.png`), animations: "disabled" });
  return shown;
}

const { mod, library, datapack } = CATALOGUE;
// The bytes of a local pack's file whose source drops the connection half-way.
const CUT_FILE = Buffer.alloc(256 * 1024, "cut mod classes ");

/** The folder of an instance the bridge answered with. */
const instanceFolder = (root, made) => (isAbsolute(made.dir) ? made.dir : join(root, "instances", made.dir));

/**
 * A small disk of its own (a tmpfs) mounted on a new folder, for a launcher's data root;
 * {refused} where this machine may not mount one. `fill()` takes its last byte;
 * `release()` unmounts it once the launcher on it has ended, and removes the folder.
 */
function mountSmallDisk(size) {
  const dir = mkdtempSync(join(tmpdir(), "tolva-e2e-disk-"));
  const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", `size=${size},mode=0700`, "tmpfs", dir], { encoding: "utf8" });
  if (mounted.status !== 0) {
    rmSync(dir, { recursive: true, force: true });
    return { refused: (mounted.stderr || mounted.error?.message || `mount ended with ${mounted.status}`).trim() };
  }
  const fill = () => {
    const fd = openSync(join(dir, "filler"), "w");
    try {
      // A short write says little is left; the write after it finds none.
      for (const chunk of [Buffer.alloc(64 * 1024), Buffer.alloc(512)]) {
        for (;;) writeSync(fd, chunk);
      }
    } catch (error) {
      if (error.code !== "ENOSPC") throw error;
    } finally {
      closeSync(fd);
    }
  };
  const release = () => {
    const gone = spawnSync("umount", [dir], { encoding: "utf8" });
    assert(gone.status === 0, `the small disk at ${dir} stays mounted: ${gone.stderr}`);
    rmSync(dir, { recursive: true, force: true });
  };
  return { dir, fill, release };
}

/**
 * A .mrpack at `file` of these entries ([name, text]), as the zip tool writes it; `recorded`
 * ({name: size}) makes an entry's headers record a size smaller than what it unpacks to.
 */
function writeMrpack(file, entries, recorded = {}) {
  const work = mkdtempSync(join(tmpdir(), "tolva-e2e-mrpack-"));
  try {
    for (const [name, text] of entries) {
      mkdirSync(join(work, name, ".."), { recursive: true });
      writeFileSync(join(work, name), text);
    }
    execFileSync("zip", ["-q", "-X", join(work, "out.zip"), ...entries.map(([name]) => name)], { cwd: work });
    const bytes = readFileSync(join(work, "out.zip"));
    // Each central directory header names its entry and where the entry's local header is; both
    // record the unpacked size.
    const central = Buffer.from([0x50, 0x4b, 0x01, 0x02]);
    for (let at = bytes.indexOf(central); at >= 0; at = bytes.indexOf(central, at + 4)) {
      const name = bytes.toString("utf8", at + 46, at + 46 + bytes.readUInt16LE(at + 28));
      if (!(name in recorded)) continue;
      bytes.writeUInt32LE(recorded[name], at + 24);
      bytes.writeUInt32LE(recorded[name], bytes.readUInt32LE(at + 42) + 22);
    }
    writeFileSync(file, bytes);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** The system's file dialog answers the page with `file`, as when the player picked it. */
const pickFile = (page, file) =>
  page.route("**/ipc/plugin%3Adialog%7Copen", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: [file] }) }));

/** The create dialog's modpack import, its file picked; the Install button. */
async function importModpack(page, T, file) {
  const dialog = page.getByRole("dialog");
  await pickFile(page, file);
  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
  await page.getByRole("button", { name: T("instances.create"), exact: true }).click();
  await dialog.getByRole("button", { name: T("create.modpack") }).click();
  return dialog.getByRole("button", { name: T("create.importButton") });
}

/**
 * An authentication server of the external kind and the host of its sign-in agent, on one
 * loopback port: the agent's index names the jar's sha256, and `damage()` makes the host serve
 * other bytes under the same name from then on.
 */
async function startAgentHost() {
  const jar = Buffer.from("authlib agent classes, as built");
  let served = jar;
  const sha256 = createHash("sha256").update(jar).digest("hex");
  const server = createServer((req, res) => {
    const json = (status, body) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(body === null ? undefined : JSON.stringify(body));
    };
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/agent/artifact/latest.json") return json(200, { build_number: 55, version: "1.2.5", download_url: `${host.origin}/agent/artifact/authlib-agent-1.2.5.jar`, checksums: { sha256 } });
    if (url.pathname === "/agent/artifact/authlib-agent-1.2.5.jar") {
      res.writeHead(200, { "Content-Type": "application/java-archive", "Content-Length": served.length });
      return res.end(served);
    }
    if (url.pathname === "/ygg/authserver/authenticate") {
      const profile = { id: "0123456789abcdef0123456789abcdef", name: "Agent_Player" };
      return json(200, { accessToken: "walk-token", clientToken: "walk-client", selectedProfile: profile, availableProfiles: [profile] });
    }
    if (url.pathname === "/ygg/authserver/validate") return json(204, null);
    if (url.pathname === "/ygg" || url.pathname === "/ygg/") return json(200, { meta: { serverName: "Walk" }, skinDomains: [] });
    return json(404, { error: "not found" });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const host = { origin: `http://127.0.0.1:${server.address().port}` };
  return Object.assign(host, {
    server: `${host.origin}/ygg`,
    damage: () => void (served = tampered(jar)),
    close: () => new Promise((ok) => (server.closeAllConnections?.(), server.close(() => ok()))),
  });
}

/**
 * A fake service of a case's own: its `fault` starts it for a lane's services (`start(fixture)`,
 * which resolves with something to `close()`), its `undo` closes it, `of(services)` finds it.
 */
function ownFake(start) {
  const fakes = new WeakMap();
  return {
    of: (services) => fakes.get(services),
    fault: async (services, fixture) => fakes.set(services, await start(fixture)),
    undo: async (services) => {
      await fakes.get(services)?.close();
      fakes.delete(services);
    },
  };
}

/** A case's last check: axe finds nothing on the page as the failure leaves it. */
async function axeClean({ page }) {
  const found = await axeViolations(page);
  assert(found.length === 0, `axe finds on the failure's view: ${found.join("; ")}`);
}

/** An instance made through the bridge, with a world when `world` is named; the page shows it. */
async function makeInstance(page, ipc, root, fields, world = null) {
  const made = await ipc("create_instance", { loaderVersion: null, ...fields });
  assert(made.ok, `create_instance answered ${JSON.stringify(made)}`);
  if (world) {
    const folder = instanceFolder(root, made.value);
    mkdirSync(join(folder, "saves", world), { recursive: true });
    writeFileSync(join(folder, "saves", world, "level.dat"), "");
  }
  await page.reload();
  return made.value;
}

async function openInstance(page, T, name) {
  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
  await page.getByTestId("instance-card").filter({ hasText: name }).getByRole("button", { name }).click();
  await page.getByRole("heading", { name }).waitFor();
}

async function signInToMaker(page, T, services) {
  const dialog = page.getByRole("dialog");
  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.signIn") }).click();
  await dialog.getByRole("button", { name: T("account.continueInBrowser") }).click();
  await dialog.getByTestId("user-code").waitFor();
  await services.control("approve-maker");
  await dialog.waitFor({ state: "detached" });
}

async function openShareDialog(page, T) {
  const dialog = page.getByRole("dialog");
  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
  await page.getByRole("button", { name: T("instances.create"), exact: true }).click();
  await dialog.getByRole("button", { name: T("create.join") }).click();
  await dialog.getByLabel(T("share.inputLabel")).waitFor();
  return dialog;
}

async function reviewCataloguePack(page, T) {
  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.discover") }).click();
  await page.getByRole("tab", { name: T("tolvaPacks.title") }).click();
  await page.getByText(PACK_NAME).first().waitFor();
  await page.getByRole("button", { name: T("tolvaPacks.chooseRelease") }).first().click();
  await page.getByRole("heading", { name: PACK_NAME }).waitFor();
  await page.getByRole("button", { name: T("tolvaPacks.review") }).click();
  return page.getByTestId("main").getByRole("alert");
}

/**
 * The cases: where (area), what goes wrong (`fault`: the knobs, undone by `undo`), the walk to
 * where the failure shows (`show`: its region and the sentence expected there), and the raw
 * text that waits under "Details" (none for a line that has no details).
 */
const CASES = [
  {
    area: "content install",
    what: "the file host answers 503",
    fault: (s) => s.control("fault", { role: "modrinth", path: mod.file, fault: 503 }),
    undo: (s) => s.control("back", { role: "modrinth", path: mod.file }),
    async show({ page, T, ipc, target, lang }) {
      const name = lang === "fa" ? "نمونه‌ی خطا" : "Failing content";
      await makeInstance(page, ipc, target.root, { name, game: "1.20.1", loader: "fabric", loaderVersion: "0.15.11" });
      await openInstance(page, T, name);
      await page.getByRole("button", { name: T("content.browse") }).first().click();
      await page.getByRole("button", { name: T("discover.open", { title: mod.title }) }).click();
      await page.getByRole("heading", { level: 1, name: mod.title }).waitFor();
      await page.getByRole("button", { name: T("install.install"), exact: true }).first().click();
      const bar = page.getByRole("region", { name: T("install.installingTitle", { title: mod.title }) });
      await bar.getByText(library.title).waitFor();
      await bar.getByRole("button", { name: T("install.installAllCount", { count: 2 }) }).click();
      return { region: page.getByTestId("main").getByRole("alert"), sentence: T("failure.content_downloads_failed", { failed: 1, total: 2 }) };
    },
    raw: ["downloads failed", "Service Unavailable"],
    details: "503",
  },
  {
    area: "world data pack",
    what: "the pack arrives damaged",
    fault: (s) => s.control("fault", { role: "modrinth", path: datapack.file, fault: "tamper" }),
    undo: (s) => s.control("back", { role: "modrinth", path: datapack.file }),
    async show({ page, T, ipc, target, lang }) {
      const name = lang === "fa" ? "دنیای دیتاپک" : "Pack world";
      await makeInstance(page, ipc, target.root, { name, game: "1.20.1", loader: "fabric", loaderVersion: "0.15.11" }, "Sky World");
      await openInstance(page, T, name);
      await page.getByRole("tab", { name: T("instance.tabWorlds") }).click();
      await page.getByRole("button", { name: /Sky World/ }).click();
      await page.getByRole("button", { name: T("worlds.browseDatapacks") }).first().click();
      await page.getByTestId("hit").filter({ hasText: datapack.title }).getByRole("button", { name: T("install.install"), exact: true }).click();
      return { region: page.getByRole("status").filter({ hasText: datapack.title }), sentence: T("failure.content_file_damaged", { file: datapack.file }) };
    },
    // The sentence names the damaged file by its name; only the digest talk waits under "Details".
    raw: ["does not match", "sha512"],
    details: null,
  },
  {
    area: "remote modpack",
    // The archive's own host never resolves here, so with the mirror refusing nothing answers:
    // a network problem, not an item gone.
    what: "the archive's host is unreachable and its mirror answers 404",
    fault: (s) => s.control("pack-fault", { status: 404 }),
    undo: (s) => s.control("pack-fault", {}),
    async show({ page, T }) {
      return {
        region: await reviewCataloguePack(page, T),
        sentence: [T("failure.modpack_download_failed", { pack: PACK_FILE }), T("error.network")],
        absent: [T("error.goneTitle"), T("error.kind.gone")],
      };
    },
    raw: ["could not be reached", "dl.packs.invalid"],
    details: "could not be reached",
  },
  {
    area: "remote modpack",
    what: "the catalogue names an archive on another host",
    fault: (s) => s.control("pack-fault", { url: "https://elsewhere.invalid/modpacks/pack.mrpack" }),
    undo: (s) => s.control("pack-fault", {}),
    async show({ page, T }) {
      return { region: await reviewCataloguePack(page, T), sentence: T("failure.modpack_url_invalid") };
    },
    raw: ["Invalid Tolva pack URL", "elsewhere.invalid"],
    details: "Invalid Tolva pack URL",
  },
  // An archive that is not the one the catalogue describes names the pack and says it arrived
  // damaged: not a count of game files, not the connection.
  ...[
    { what: "the archive arrives truncated", bytes: "short", details: "size mismatch" },
    { what: "the archive arrives with another digest", bytes: "tamper", details: "mismatch" },
  ].map(({ what, bytes, details }) => ({
    area: "remote modpack",
    what,
    fault: (s) => s.control("pack-fault", { bytes }),
    undo: (s) => s.control("pack-fault", {}),
    async show({ page, T }) {
      return {
        region: await reviewCataloguePack(page, T),
        sentence: [T("failure.modpack_download_failed", { pack: PACK_FILE }), T("error.kind.damaged")],
        absent: [T("error.network"), T("error.downloadFailed", { count: 1 }), T("error.downloadFailedTitle"), T("error.genericTitle")],
      };
    },
    raw: ["all sources failed", PACK_HOST, "mismatch"],
    details,
  })),
  {
    area: "share link",
    what: "a pasted text that is no link",
    async show({ page, T }) {
      const dialog = await openShareDialog(page, T);
      await dialog.getByLabel(T("share.inputLabel")).fill("xyz");
      await dialog.getByRole("button", { name: T("share.continue") }).click();
      return { region: dialog.getByRole("alert"), sentence: T("failure.share_link_invalid") };
    },
    raw: ["not a valid Tolva share link"],
    details: "this is not a valid Tolva share link",
  },
  // Whether the service answers 404 (it never knew the code) or 410 (its owner revoked it), the
  // player reads that the link is gone and whom to ask for a new one, not "refresh the list".
  ...[
    { what: "a pasted link the service does not know (404)", code: "SHARE999" },
    { what: "a pasted link its owner revoked (410)", code: "SHARE410", revoked: true },
  ].map(({ what, code, revoked }) => ({
    area: "share link",
    what,
    fault: (s) => void (revoked && s.gameServer.state.revoked.add(code)),
    undo: (s) => void s.gameServer.state.revoked.delete(code),
    async show({ page, T }) {
      const dialog = await openShareDialog(page, T);
      await dialog.getByLabel(T("share.inputLabel")).fill(`tolva://i/${code}`);
      await dialog.getByRole("button", { name: T("share.continue") }).click();
      return { region: dialog.getByRole("alert"), sentence: T("failure.share_link_gone"), absent: [T("error.goneTitle"), T("error.gone"), T("error.kind.gone")] };
    },
    raw: ["expired, revoked"],
    details: "this share link is expired, revoked, or no longer available",
  })),
  {
    area: "hosted server power",
    what: "the game-server service answers 500",
    fault: (s) => void (s.gameServer.state.powerStatus = 500),
    undo: (s) => void (s.gameServer.state.powerStatus = null),
    async show({ page, T, target }) {
      await signInToMaker(page, T, target.services);
      const main = page.getByTestId("main");
      await page.getByTestId("nav-rail").getByRole("button", { name: T("servers.title") }).click();
      await main.getByText(T("servers.running"), { exact: true }).first().waitFor();
      await main.getByRole("button", { name: T("servers.stop") }).first().click();
      return { region: main.getByRole("alert"), sentence: T("failure.hosted_api_status") };
    },
    raw: ["game-server API", "Internal Server Error"],
    details: "the game-server API returned 500",
  },
  // The version list names itself, then says why: a network that does not reach the service
  // (check the connection), or one whose login page answered instead (sign in to the network).
  // Either way Retry brings the list once the network lets it through.
  ...[
    { what: "the version list cannot be fetched, then can", fault: "away", cause: "error.network", not: "error.kind.badDocument" },
    { what: "a network's login page answers for the version list, then the list", fault: "portal", cause: "error.kind.badDocument", not: "error.network" },
  ].map(({ what, fault, cause, not }) => ({
    area: "create instance",
    what,
    fault: (s, f) => (fault === "away" ? s.control("away", { role: "meta", path: f.manifestPath }) : s.control("fault", { role: "meta", path: f.manifestPath, fault })),
    undo: (s, f) => s.control("back", { role: "meta", path: f.manifestPath }),
    async show({ page, T }) {
      const dialog = page.getByRole("dialog");
      await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
      await page.getByRole("button", { name: T("instances.create"), exact: true }).click();
      await dialog.getByRole("button", { name: T("create.custom") }).click();
      return {
        region: dialog.getByRole("alert"),
        sentence: [T("failure.game_versions_unavailable"), T(cause)],
        absent: [T(not), T("error.unexplained"), T("error.genericTitle")],
      };
    },
    raw: ["source answered", "Vanilla supports no release", "Guest Wi-Fi", "version_manifest", "json"],
    details: null,
    async after({ page, T, target, fixture, region }) {
      await target.services.control("back", { role: "meta", path: fixture.manifestPath });
      await region.getByRole("button", { name: T("create.retryList") }).click();
      await region.waitFor({ state: "detached" });
      await page.getByRole("dialog").getByRole("combobox", { name: T("create.gameVersion") }).getByText(fixture.game).waitFor();
    },
  })),
  {
    area: "accounts",
    what: "another program holds the launcher's database",
    async show({ page, T, target, held }) {
      const dialog = page.getByRole("dialog");
      await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).click();
      await page.getByRole("button", { name: T("home.manageAccounts") }).click();
      // The page's own first account is saved: the database is the launcher's alone until now.
      await dialog.getByTestId("account-row").first().waitFor();
      held.release = await holdWriteLock(join(target.root, "launcher.db"));
      // The form fills itself with a suggested name once it comes (later with
      // the database held); typed before, the name could land between the
      // field's clearing and the typed text, and join the suggestion.
      const suggested = page.waitForResponse("**/ipc/suggest_username");
      await dialog.getByRole("button", { name: T("accounts.addOffline") }).click();
      await suggested;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await dialog.getByLabel(T("accounts.playerName")).fill("Builder_01");
      await dialog.getByRole("button", { name: T("accounts.offline") }).click();
      // The store waits for the lock before it gives up; the card comes when it does.
      return {
        region: dialog.getByRole("alert"),
        sentence: [T("error.kind.storeLockedTitle"), T("error.kind.storeLocked")],
        absent: [T("error.network"), T("error.downloadFailedTitle"), T("error.unexplained")],
      };
    },
    raw: ["database", "locked", "SQL", "sqlite", "INSERT", "launcher.db"],
    details: "database is locked",
    // Once the other program lets go, the same add goes through.
    async after({ page, T, held }) {
      await held.release();
      held.release = null;
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: T("accounts.offline") }).click();
      await dialog.getByTestId("account-row").filter({ hasText: "Builder_01" }).waitFor();
      assert((await dialog.getByRole("alert").count()) === 0, "the failure stays after the add went through");
    },
  },
  // A set of game files names the file that failed and why: here, that it arrived damaged,
  // whether its bytes are other than its digest or its source answered a part no one asked for.
  ...[
    { what: "an asset object arrives damaged", fault: "tamper", details: "hash mismatch" },
    { what: "an asset object's source answers an odd 206", fault: "odd-206", details: null },
  ].map(({ what, fault, details }) => ({
    area: "game install",
    what,
    account: true,
    fault: (s, f) => s.control("fault", { role: "resources", path: f.objectPath, fault }),
    undo: (s, f) => s.control("back", { role: "resources", path: f.objectPath }),
    async show(ctx) {
      const file = ctx.fixture.objectPath.split("/").pop();
      return { region: await installFixtureGame(ctx), sentence: [ctx.T("failure.install_file_failed", { file }), ctx.T("error.kind.damaged")], absent: [ctx.T("error.network")] };
    },
    raw: ["mismatch", "all sources failed", "206"],
    details,
  })),
  {
    area: "game install",
    what: "the client's host answers 500",
    account: true,
    needsClient: true,
    fault: (s, f) => s.control("fault", { role: "data", path: `/client/${f.game}.jar`, fault: 500 }),
    undo: (s, f) => s.control("back", { role: "data", path: `/client/${f.game}.jar` }),
    async show(ctx) {
      const file = `${ctx.fixture.game}.jar`;
      return { region: await installFixtureGame(ctx), sentence: [ctx.T("failure.install_file_failed", { file }), ctx.T("error.kind.service")], absent: [ctx.T("error.network")] };
    },
    raw: ["Internal Server Error", "all sources failed"],
    details: "Internal Server Error",
  },
  // A hosted server's list of client mods that the launcher refuses where it reads it: the
  // server's owner has to mend it, so the player is told so, and no Retry is offered.
  ...[
    { what: "a file named ../evil.jar", id: "server_content_bad_name", edit: (files) => void (files[0].filename = "../evil.jar") },
    { what: "a file off the Modrinth CDN", id: "server_content_not_modrinth", edit: (files) => void (files[0].url = "https://files.example.invalid/server-mod.jar") },
    { what: "two files of one project", id: "server_content_duplicate_project", edit: (files) => void files.push({ ...files[0], filename: "server-mod-2.jar" }) },
    { what: "a file with an empty sha1", id: "server_content_no_sha1", edit: (files) => void (files[0].sha1 = "") },
  ].map(({ what, id, edit }) => {
    // Each lane's fakes have a list of their own (its addresses name the lane's ports).
    const kept = new WeakMap();
    return {
      area: "hosted server mods",
      what: `the server's list names ${what}`,
      fault: (s) => {
        kept.set(s, JSON.stringify(s.gameServer.content.files));
        edit(s.gameServer.content.files);
      },
      undo: (s) => {
        if (kept.has(s)) s.gameServer.content.files = JSON.parse(kept.get(s));
        kept.delete(s);
      },
      async show({ page, T, target }) {
        await signInToMaker(page, T, target.services);
        const main = page.getByTestId("main");
        await page.getByTestId("nav-rail").getByRole("button", { name: T("servers.title") }).click();
        return { region: main.getByRole("alert"), sentence: T(`failure.${id}`), absent: [T("error.network")] };
      },
      raw: ["client mods", "evil.jar", "invalid"],
      details: "the server's client mods",
      retry: false,
    };
  }),
  {
    area: "instance logs",
    what: "a listed log file is gone when it is opened",
    async show({ page, T, ipc, target, lang }) {
      const name = lang === "fa" ? "گزارش گم‌شده" : "Vanished log";
      const made = await makeInstance(page, ipc, target.root, { name, game: "1.20.1", loader: "vanilla" });
      const folder = instanceFolder(target.root, made);
      mkdirSync(join(folder, "logs"), { recursive: true });
      writeFileSync(join(folder, "logs", "latest.log"), "[main/INFO]: a line\n");
      await openInstance(page, T, name);
      await page.getByRole("tab", { name: T("instance.tabLogs") }).click();
      const log = page.getByRole("button", { name: "latest.log" });
      await log.waitFor();
      rmSync(join(folder, "logs", "latest.log"));
      await log.click();
      return { region: page.getByTestId("main").getByRole("alert"), sentence: T("failure.instance_file_unavailable") };
    },
    raw: ["No such file", "reading logs"],
    details: "No such file",
    retry: false,
  },
  {
    area: "modpack import",
    what: "the chosen file is moved before it is installed",
    async show({ page, T, target, lang }) {
      const file = join(target.root, lang === "fa" ? "پک.mrpack" : "picked.mrpack");
      writeFileSync(file, target.services.pack.bytes);
      const install = await importModpack(page, T, file);
      await install.waitFor();
      rmSync(file);
      await install.click();
      return { region: page.getByRole("dialog").getByRole("alert"), sentence: T("failure.modpack_file_unavailable", { path: file }) };
    },
    raw: ["opening modpack", "No such file", ".mrpack"],
    details: "No such file",
    retry: false,
  },
  // An archive whose entry unpacks to more than its headers record is damaged: the player is
  // told to get the file again, and no Retry is offered for the same file.
  {
    area: "modpack import",
    what: "an entry is larger than its recorded size",
    async show({ page, T, target, fixture, lang }) {
      const file = join(target.root, lang === "fa" ? "پک-بزرگ.mrpack" : "oversized.mrpack");
      const index = JSON.stringify({ formatVersion: 1, game: "minecraft", versionId: "1.0.0", name: "Oversized", files: [], dependencies: { minecraft: fixture.game } });
      writeMrpack(file, [["modrinth.index.json", index + " ".repeat(1 << 20)], ["overrides/config/a.txt", "a"]], { "modrinth.index.json": index.length });
      // The archive is read when it is picked: the failure comes in place of the pack's page.
      await importModpack(page, T, file);
      return { region: page.getByRole("dialog").getByRole("alert"), sentence: T("failure.modpack_zip_unreadable") };
    },
    raw: ["larger than its recorded size", "modrinth.index.json"],
    details: "larger than its recorded size",
    retry: false,
  },
  // A file of a local pack whose only reachable source drops the connection half-way is a
  // network problem, as for every other set of files: the player is told to try again.
  {
    area: "modpack import",
    what: "a file's source drops the connection half-way",
    // The pack's files may come only from the CDN's host; its origin has no server on this
    // machine, so the mirror (the fakes' own) is the one source.
    config: { modrinth_cdn_host: "127.0.0.1" },
    fault: (s) => s.control("mirror-file", { path: "modrinth-cdn/data/cut/cut-mod.jar", bytes: CUT_FILE, cut: true }),
    undo: (s) => s.control("mirror-file", { path: "modrinth-cdn/data/cut/cut-mod.jar" }),
    async show({ page, T, target, fixture, lang }) {
      const file = join(target.root, lang === "fa" ? "پک-نیمه.mrpack" : "cut.mrpack");
      const entry = {
        path: "mods/cut-mod.jar",
        hashes: { sha1: createHash("sha1").update(CUT_FILE).digest("hex"), sha512: createHash("sha512").update(CUT_FILE).digest("hex") },
        downloads: ["https://127.0.0.1/data/cut/cut-mod.jar"],
        fileSize: CUT_FILE.length,
      };
      const index = { formatVersion: 1, game: "minecraft", versionId: "1.0.0", name: "Cut pack", files: [entry], dependencies: { minecraft: fixture.game } };
      writeMrpack(file, [["modrinth.index.json", JSON.stringify(index)]]);
      const install = await importModpack(page, T, file);
      const answered = page.waitForResponse("**/ipc/modpack_install");
      await install.click();
      // The dialog's own Install button is the retry; the kind says whether it can help.
      const answer = await (await answered).json();
      assert(answer.failure?.kind === "unreachable", `the install answered ${JSON.stringify(answer)}`);
      return { region: page.getByRole("dialog").getByRole("alert"), sentence: T("failure.modpack_sources_failed"), absent: [T("error.kind.damaged"), T("error.genericTitle")] };
    },
    raw: ["cut-mod.jar", "all download sources failed", "transfer closed"],
    details: "transfer closed",
  },
  // The sign-in agent of an external account's server that arrives other than its index says:
  // the game is not started, and the player reads that the helper arrived damaged.
  (() => {
    const { fault, undo, of } = ownFake(() => startAgentHost());
    return {
      area: "launch",
      what: "the sign-in agent's sha256 differs from its index",
      needsClient: true,
      fault,
      undo,
      config: (s) => ({ authlib_injector_base: `${of(s).origin}/agent`, authlib_injector_host: of(s).origin.replace("http://", "") }),
      // The account is the only one when the page opens, so it is the one that plays.
      async beforePage({ ipc, target }) {
        const signed = await ipc("sign_in", { server: of(target.services).server, username: "walker", password: "walk-password" });
        assert(signed.ok, `the sign-in answered ${JSON.stringify(signed)}`);
      },
      async show(ctx) {
        // From now on the host serves the agent damaged; the copy kept at the sign-in goes too.
        of(ctx.target.services).damage();
        rmSync(join(ctx.target.root, "store", "mirrors", "authlib-injector"), { recursive: true, force: true });
        return { region: await installFixtureGame(ctx, "Agent_Player"), sentence: ctx.T("failure.agent_digest_mismatch"), absent: [ctx.T("error.network")] };
      },
      raw: ["authlib-injector", "sha256", "!="],
      details: null,
    };
  })(),
  // A NeoForge installer whose client step ends with a failure: the instance is not installed,
  // and the player reads that the loader's installer failed, naming the build, with no Retry
  // (the same installer fails the same way).
  (() => {
    const { fault, undo, of } = ownFake((fixture) => startLoaderMaven(fixture.game));
    return {
      area: "loader install",
      what: "a NeoForge installer step exits with a failure",
      needsClient: true,
      fault,
      undo,
      config: (s) => ({ neoforge_maven_base: of(s).origin, neoforge_maven_host: of(s).host }),
      account: true,
      async show(ctx) {
        const region = await installFixtureGame(ctx, "Steve", { loader: "neoforge", loaderVersion: NEOFORGE_BUILD });
        return { region, sentence: ctx.T("failure.loader_installer_step_failed", { loader: "NeoForge", build: NEOFORGE_BUILD, processor: STEP_CLASS }), absent: [ctx.T("error.network")] };
      },
      raw: ["exited", "stdout", "failed at net.neoforged", "Could not find or load main class"],
      details: "Could not find or load main class",
      retry: false,
      after: axeClean,
    };
  })(),
  // The launcher keeps its data on a disk that fills after it started: the player is told to
  // free space, not to report a fault, and no Retry is offered while the disk stays full.
  {
    area: "create instance",
    what: "the disk is full",
    disk: "8m",
    async show({ page, T, disk, lang }) {
      const dialog = page.getByRole("dialog");
      await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
      await page.getByRole("button", { name: T("instances.create"), exact: true }).click();
      await dialog.getByRole("button", { name: T("create.custom") }).click();
      await dialog.getByLabel(T("create.name")).fill(lang === "fa" ? "دیسک پر" : "Full disk");
      await dialog.getByRole("combobox", { name: T("create.gameVersion") }).waitFor();
      disk.fill();
      await dialog.getByRole("button", { name: T("create.submit") }).click();
      return { region: dialog.getByRole("alert"), sentence: [T("error.diskFullTitle"), T("error.diskFull")], absent: [T("error.genericTitle")] };
    },
    raw: ["database or disk is full", "No space left", "SQL", "launcher.db"],
    details: null,
    retry: false,
  },
  {
    area: "recent servers",
    what: "the disk is full when a join is recorded",
    disk: "8m",
    // The join flow only warns on the console when the record fails (the game runs already,
    // and nothing is shown); what crosses the bridge says the disk is full, not a fault.
    async show({ ipc, disk }) {
      disk.fill();
      const server = { name: "Sample", address: "127.0.0.1:9", gameVersion: "1.20.1", loader: null, serverId: null, shareCode: null, publicServerId: null };
      const answer = await ipc("record_recent_server", { server });
      assert(!answer.ok && answer.failure?.kind === "disk_full", `recording a recent server on a full disk answered ${JSON.stringify(answer)}`);
      return null;
    },
  },
  {
    area: "install picker",
    what: "a vanilla instance for a mod",
    async show({ page, T, ipc, target, lang }) {
      const name = lang === "fa" ? "ونیلای ساده" : "Plain vanilla";
      await makeInstance(page, ipc, target.root, { name, game: "1.20.1", loader: "vanilla" });
      await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.discover") }).click();
      await page.getByRole("button", { name: T("discover.open", { title: mod.title }) }).click();
      await page.getByRole("heading", { level: 1, name: mod.title }).waitFor();
      await page.getByRole("button", { name: T("install.install"), exact: true }).first().click();
      const dialog = page.getByRole("dialog");
      const row = dialog.getByTestId("fit").filter({ hasText: name });
      await row.waitFor();
      // The loaders the sentence lists are the page's own names; its first part says the rule.
      const mark = "\u0001";
      return { region: row, sentence: T("install.fit.loader_needed", { loaders: mark }).split(mark)[0].trim() };
    },
    // The sentence is the page's own: on the Persian page no English sentence shows beside it.
    raw: [],
    details: null,
  },
  // Offline, the picker cannot judge which instance the mod fits: it still lists the player's
  // instances, with the failure's own sentence naming the mod, never "You have no instances yet".
  {
    area: "install picker",
    what: "the fit cannot be checked offline",
    fault: (s) => s.control("fault", { role: "modrinth", path: `/project/${mod.id}/version`, fault: "away" }),
    undo: (s) => s.control("back", { role: "modrinth", path: `/project/${mod.id}/version` }),
    async show({ page, T, ipc, target, lang }) {
      const name = lang === "fa" ? "نمونه‌ی آفلاین" : "Offline instance";
      await makeInstance(page, ipc, target.root, { name, game: "1.20.1", loader: "fabric", loaderVersion: "0.15.11" });
      await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.discover") }).click();
      await page.getByRole("button", { name: T("discover.open", { title: mod.title }) }).click();
      await page.getByRole("heading", { level: 1, name: mod.title }).waitFor();
      await page.getByRole("button", { name: T("install.install"), exact: true }).first().click();
      const dialog = page.getByRole("dialog");
      await dialog.getByTestId("fit").filter({ hasText: name }).waitFor();
      return { region: dialog, sentence: [T("install.fit.unchecked", { title: mod.title }), T("error.network")], absent: [T("install.noInstances")] };
    },
    raw: ["version list", "modrinth"],
    details: null,
    retry: true,
    after: axeClean,
  },
];

/**
 * Another program holding the write lock of the SQLite database at `path` (the sqlite3 shell in
 * an open transaction); resolves once it holds it, with the function that lets it go.
 */
async function holdWriteLock(path) {
  const shell = spawn("sqlite3", [path], { stdio: ["pipe", "pipe", "pipe"] });
  let said = "";
  await new Promise((ok, fail) => {
    shell.on("error", fail);
    shell.on("exit", (code) => fail(new Error(`sqlite3 ended (${code}) before it held the lock: ${said}`)));
    shell.stderr.on("data", (chunk) => (said += chunk));
    shell.stdout.on("data", (chunk) => (said += chunk).includes("lock held") && ok());
    shell.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'lock held';\n");
  });
  return () =>
    new Promise((ok) => {
      if (shell.exitCode !== null) return ok();
      shell.once("exit", ok);
      shell.stdin.end("ROLLBACK;\n.quit\n");
    });
}

/** The launcher's "plugin:window|close" as the window `label` sends it: its close button. */
async function closeWindow(target, label) {
  const answer = await fetch(`${target.base}/ipc/${encodeURIComponent("plugin:window|close")}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tolva-Token": target.token, "X-Tolva-Window": label },
    body: "{}",
  }).then((r) => r.json());
  assert(answer.ok, `closing the window ${label} answered ${JSON.stringify(answer)}`);
}

/**
 * The ways the player ends a Microsoft sign-in in its window before it is done: each is the
 * player's own cancel, and reads as nothing at all.
 */
const CANCELS = [
  { what: "closing the Microsoft sign-in window", cancel: ({ target }) => closeWindow(target, "signin") },
  { what: "cancelling the Microsoft sign-in beside its wait", cancel: ({ dialog, T }) => dialog.getByRole("button", { name: T("accounts.cancelWindow") }).click() },
];

/**
 * Opens the sign-in window from the accounts dialog, ends it with `cancel`, and checks that the
 * dialog is back where it was: the sign-in offered again, the same account chosen, no failure.
 */
async function readCancel(page, { T, target, cancel, artifacts, name }) {
  const dialog = page.getByRole("dialog");
  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).click();
  await page.getByRole("button", { name: T("home.manageAccounts") }).click();
  const chosen = dialog.getByTestId("account-row").filter({ has: page.getByRole("button", { name: T("accounts.selected") }) });
  await chosen.waitFor();
  const before = await chosen.innerText();
  await dialog.getByRole("button", { name: T("accounts.microsoftLogin") }).click();
  await dialog.getByRole("button", { name: T("accounts.microsoftWaitingWindow") }).waitFor();
  // The window is open when it has asked for its first page.
  await target.services.control("microsoft-window-open");
  await cancel({ page, dialog, T, target });
  await dialog.getByRole("button", { name: T("accounts.microsoftLogin") }).waitFor();
  // What the end of the attempt renders comes with the button; a frame more lets it settle.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const alerts = await page.getByRole("alert").allInnerTexts();
  assert(alerts.length === 0, `the cancel reads as a failure: ${alerts.join(" | ")}`);
  assert((await page.getByTestId("error-toast").count()) === 0, "the cancel shows an error toast");
  const after = (await chosen.count()) === 1 ? await chosen.innerText() : "(no account chosen)";
  assert(after === before, `the chosen account was ${before}, after the cancel ${after}`);
  await page.screenshot({ path: join(artifacts, `${name}.png`), animations: "disabled" });
}

/**
 * Installs a new instance of the fixture version (vanilla unless `loader` says) from its card as
 * `player`; the error toast.
 */
async function installFixtureGame({ page, T, ipc, fixture, lang }, player = "Steve", loader = { loader: "vanilla" }) {
  const name = lang === "fa" ? "نصب ناموفق" : "Failed install";
  await makeInstance(page, ipc, null, { name, game: fixture.game, ...loader });
  await page.getByTestId("home-bottom-bar").getByText(player).first().waitFor();
  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
  await page.getByTestId("instance-card").filter({ hasText: name }).getByRole("button", { name: T("instances.installAndPlay") }).click();
  return page.getByTestId("error-toast");
}

/** The tests of this file, a case in each language; `openPage(context, target, options)` is the runner's. */
export function failureWalkTests({ artifacts, openPage }) {
  const tests = [];
  for (const c of CASES) {
    for (const lang of ["fa", "en"]) {
      tests.push({
        name: `${c.area}: ${c.what} reads as a sentence (${lang})`,
        realOnly: true,
        async run({ context, target, tables, fixture, ipc }) {
          if (c.needsClient && !fixture.hasClient) return { skipped: "no JDK here to build the fixture game" };
          const T = (key, values) => textOf(tables, lang, key, values);
          const name = `failure-${c.area.replace(/\W+/g, "-")}-${c.what.replace(/\W+/g, "-").slice(0, 40)}-${lang}`;
          // The fault is in place before the launcher starts: nothing it fetched at start is kept.
          await c.fault?.(target.services, fixture);
          let page = null;
          // What a case holds that is not the launcher's (another program's lock), let go at the end.
          const held = { release: null };
          // A case on a data root of its own: a small disk, or a test configuration of its own.
          let own = null;
          let disk = null;
          try {
            if (c.disk) {
              disk = mountSmallDisk(c.disk);
              if (disk.refused) return { skipped: `no small disk can be mounted here (${disk.refused})` };
              own = { root: disk.dir, release: disk.release };
            } else if (c.config) {
              const root = mkdtempSync(join(tmpdir(), "tolva-e2e-root-"));
              own = { root, release: () => rmSync(root, { recursive: true, force: true }) };
            }
            if (own) {
              let config = null;
              if (c.config) {
                config = join(own.root, "..", `${own.root.split("/").pop()}.json`);
                const base = JSON.parse(readFileSync(target.services.configPath, "utf8"));
                const extra = typeof c.config === "function" ? c.config(target.services) : c.config;
                writeFileSync(config, JSON.stringify({ ...base, ...extra }));
                const release = own.release;
                own.release = () => (release(), rmSync(config, { force: true }));
              }
              await target.startOn(own.root, { config });
            } else {
              await target.fresh();
            }
            // Before the page opens: a page that finds no account makes one of its own, and which
            // of the two it then shows would depend on who came first.
            if (c.account) assert((await ipc("add_offline_account", { playerName: "Steve" })).ok, "no offline account");
            await c.beforePage?.({ ipc, target });
            page = await openPage(context, target, { storage: { "tolva.lang": lang } });
            await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).waitFor();
            const ctx = { page, T, ipc, target, fixture, lang, held, disk };
            // A failure the page shows nowhere is checked where it crosses the bridge.
            const shown = await c.show(ctx);
            if (shown) {
              const { region, sentence, absent } = shown;
              await readFailure(page, region, { lang, tables, sentence, absent, raw: c.raw, details: c.details, retry: c.retry ?? null, artifacts, name });
              await c.after?.({ ...ctx, region });
            }
          } catch (failure) {
            await page?.screenshot({ path: join(artifacts, `${name}-failed.png`) }).catch(() => {});
            throw failure;
          } finally {
            await held.release?.();
            await c.undo?.(target.services, fixture);
            await page?.close();
            // The launcher on a root of the case's own ends before the root goes.
            if (own) {
              await target.retire({ keepRoot: true });
              own.release();
            }
          }
        },
      });
    }
  }
  for (const c of CANCELS) {
    for (const lang of ["fa", "en"]) {
      tests.push({
        name: `accounts: ${c.what} shows no failure (${lang})`,
        realOnly: true,
        async run({ context, target, tables }) {
          const T = (key, values) => textOf(tables, lang, key, values);
          const name = `cancel-${c.what.replace(/\W+/g, "-").slice(0, 40)}-${lang}`;
          let page = null;
          try {
            await target.fresh();
            page = await openPage(context, target, { storage: { "tolva.lang": lang } });
            await readCancel(page, { T, target, cancel: c.cancel, artifacts, name });
          } catch (failure) {
            await page?.screenshot({ path: join(artifacts, `${name}-failed.png`) }).catch(() => {});
            throw failure;
          } finally {
            // The pages the gone window asked for are never answered: no later approval takes them.
            await target.services.control("forget-microsoft-window");
            await page?.close();
          }
        },
      });
    }
  }
  return tests;
}
