// The main road a new player walks, once per language: first start with a starter offline
// account, a new vanilla instance, its install with the task in view, its files and logs,
// settings kept over a restart of the launcher, a launch with its log and Stop, and the accounts dialog
// (offline accounts, Microsoft in its window and with a code, the Tolva account).
// Against the real launcher each step first asks whether the commands it needs answer; a step
// that cannot run there (a command answers "not available yet", or the machine lacks what the
// step needs) fails the walk. Only the scripted bridge skips a step, with a note.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { LONG_STEP_MS } from "./waits.mjs";

const NOT_BUILT = /is not available yet$/;

// No view ever shows a command's name: neither a "… is not available yet" text nor any name of the
// command table (the names with "_"; a one-word name such as "launch" is an ordinary word).
const COMMAND_NAMES = JSON.parse(readFileSync(new URL("../src/lib/bridge/commands.json", import.meta.url), "utf8"))
  .commands.map((c) => c.name)
  .filter((name) => name.includes("_"));
const SHOWN_NOT_AVAILABLE = /[a-z]+_[a-z_]+ is not available/;
const SHOWN_COMMAND = new RegExp(`(^|[^A-Za-z0-9_])(${COMMAND_NAMES.join("|")})($|[^A-Za-z0-9_])`);

/** The first command name in a page's visible text, or null. */
export function commandNameIn(text) {
  const hit = SHOWN_NOT_AVAILABLE.exec(text) ?? SHOWN_COMMAND.exec(text);
  return hit ? hit[0].trim() : null;
}

// One call per command whose answer tells whether the command is built. On a fresh start each
// changes nothing: it is refused before it acts (an empty name, a name outside the rule, no
// spec, an id that does not exist), only reads, or finds nothing to stop or cancel; commands
// with no such call are stood in for by a sibling built with them.
// ensure_starter_account is never asked: on a fresh start it would make the account that the
// page's own first start is to make.
const probeCalls = (javaPath) => ({
  list_accounts: {},
  list_versions: {},
  create_instance: { name: "", game: "probe", loader: "vanilla", loaderVersion: null },
  is_installed: { spec: { game: "probe", loader: null, loader_version: null, name: null } },
  launch: { spec: null, playerName: "", server: null, memoryMb: null, instanceId: -1 },
  game_running: {},
  stop_game: {},
  instance_files: { id: -1, path: "" },
  instance_file_tail: { id: -1, path: "logs/latest.log" },
  get_settings: {},
  system_memory_mb: {},
  probe_java: { path: javaPath },
  list_java: {},
  rename_offline_account: { oldName: "no_such_account", newName: "x" },
  forget_account: { username: "no_such_account", server: null },
  suggest_username: {},
  microsoft_sign_in_cancel: {},
  microsoft_sign_in_poll: {},
  tolva_sign_in_cancel: {},
  tolva_sign_in_poll: {},
});
const LAUNCH_NEEDS = ["launch", "game_running", "stop_game"];

/**
 * The text of a dotted key as the page shows it: through the page's own text layer
 * (`tables.translate`), which picks the plural form for `count` and puts values in as the page does.
 */
export function textOf(tables, lang, key, values = {}) {
  const text = tables.translate[lang](key, values);
  if (typeof text !== "string" || text === key) throw new Error(`no text ${key} in ${lang}`);
  return text;
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/**
 * One walk in one language. `ctx`: {context, target, artifacts, tables, openPage, control, ipc, lang, names, log}.
 * Returns the notes of skipped steps.
 */
export async function walkMainRoad(ctx) {
  const { target, lang, artifacts, tables } = ctx;
  const T = (key, values) => textOf(tables, lang, key, values);
  const notes = [];
  let shot = 0;
  const snap = async (page, name) => {
    shot += 1;
    await page.screenshot({ path: join(artifacts, `road-${lang}-${String(shot).padStart(2, "0")}-${name}.png`), animations: "disabled" });
    const shown = commandNameIn(await page.evaluate(() => document.body.innerText));
    if (shown && !name.startsWith("failed-")) throw new Error(`the step "${name}" shows a command name: ${shown}`);
  };
  /** Whether the element of a locator has the keyboard focus. */
  const focused = (locator) => locator.evaluate((el) => el === document.activeElement);
  const assertFocus = async (locator, what) => assert(await focused(locator), `focus after Escape is not on ${what} but on ${await locator.page().evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`);

  // Which commands answer "not available yet". All are asked before the page does anything: a
  // probe is harmless only then (stop_game, asked while the page's game runs, would end it).
  const absentCommands = new Set();
  if (!target.mock) {
    for (const [cmd, args] of Object.entries(probeCalls(ctx.names.javaPath))) {
      const answer = await ctx.ipc(cmd, args);
      if (!answer.ok && NOT_BUILT.test(String(answer.error))) absentCommands.add(cmd);
    }
  }
  const state = { skipped: new Set(), launched: false };
  const step = async (name, { needs = [], after = [], extra = null }, body) => {
    const blockedBy = after.filter((s) => state.skipped.has(s));
    const absent = blockedBy.length ? [] : needs.filter((cmd) => absentCommands.has(cmd));
    const reason = blockedBy.length ? `needs the step ${blockedBy.join(", ")}` : absent.length ? `${absent.join(", ")} not built yet` : extra;
    if (reason) {
      // A walk that skipped a step never passes as one that checked it.
      if (!target.mock) throw new Error(`the step "${name}" cannot run: ${reason}`);
      state.skipped.add(name);
      notes.push(`${lang}: ${name}: ${reason}`);
      ctx.log(`      skip step "${name}" (${reason})`);
      return;
    }
    try {
      await body();
    } catch (failure) {
      // What the page showed when the step failed, kept with the other screenshots.
      await snap(page, `failed-${name.replace(/[^a-z0-9]+/gi, "-")}`).catch(() => {});
      throw failure;
    }
  };

  if (target.mock) await ctx.control("reset", { scenario: "fresh" });
  const page = await ctx.openPage({ "tolva.lang": lang });
  const rail = page.getByTestId("nav-rail");
  const dialog = page.getByRole("dialog");
  const closeDialog = async () => {
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  };
  await rail.getByRole("button", { name: T("nav.home") }).waitFor();
  const instanceName = ctx.names.instance;

  await step("first start", { needs: ["list_accounts"] }, async () => {
    await page.getByRole("button", { name: T("home.manageAccounts") }).click();
    const rows = dialog.getByTestId("account-row");
    await rows.first().waitFor();
    assert((await rows.count()) === 1, `a first start lists ${await rows.count()} accounts, not the one starter account`);
    await rows.first().getByRole("button", { name: T("accounts.selected") }).waitFor();
    await snap(page, "starter-account");
    await closeDialog();
    await assertFocus(page.getByRole("button", { name: T("home.manageAccounts") }), "the button that opened the accounts");
    // The view's outline starts with its own heading.
    await page.getByRole("heading", { level: 1, name: T("nav.home") }).waitFor({ state: "attached" });
  });

  await step("create a vanilla instance", { needs: ["list_versions", "create_instance"] }, async () => {
    await rail.getByRole("button", { name: T("nav.instances") }).click();
    await page.getByRole("heading", { name: T("instances.title") }).waitFor();
    await page.getByRole("button", { name: T("instances.create"), exact: true }).click();
    await dialog.getByRole("button", { name: T("create.custom") }).waitFor();
    await snap(page, "create-choose");
    await dialog.getByRole("button", { name: T("create.custom") }).click();
    await dialog.getByLabel(T("create.name")).fill(instanceName);
    const version = dialog.getByRole("combobox", { name: T("create.gameVersion") });
    await version.waitFor();
    if (ctx.names.game) {
      await version.click();
      await page.getByRole("option", { name: ctx.names.game, exact: true }).click();
    }
    if (target.mock) {
      // The loader's builds come into view for another loader; then back to vanilla.
      await dialog.getByRole("combobox", { name: T("create.loader") }).click();
      await page.getByRole("option", { name: "Fabric" }).click();
      await dialog.getByRole("combobox", { name: T("create.loaderVersion", { loader: "Fabric" }) }).getByText(T("create.newest"), { exact: false }).waitFor();
      await snap(page, "create-fabric");
      await dialog.getByRole("combobox", { name: T("create.loader") }).click();
      await page.getByRole("option", { name: "Vanilla" }).click();
    }
    await snap(page, "create-custom");
    await dialog.getByRole("button", { name: T("create.submit") }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByTestId("instance-card").filter({ hasText: instanceName }).waitFor();
    await snap(page, "instances");
    await page.getByRole("button", { name: T("instances.gridLayout") }).click();
    await page.locator("ul[data-layout=grid]").waitFor();
    await snap(page, "instances-grid");
    await page.getByRole("button", { name: T("instances.listLayout") }).click();
  });

  // The road has no failure on it; a toast is expected only when a skipped step's command
  // answered "not available yet", and it is then put away so it covers nothing.
  const errorToastGone = async () => {
    const toast = page.getByTestId("error-toast");
    if (!(await toast.isVisible())) return;
    const text = (await toast.textContent()) ?? "";
    if (!text.includes(T("error.unavailableTitle"))) throw new Error(`an error is shown: ${text}`);
    await toast.getByRole("button", { name: T("error.dismiss") }).click();
    await toast.waitFor({ state: "detached" });
  };
  const card = page.getByTestId("instance-card").filter({ hasText: instanceName });
  const status = page.getByTestId("game-status");
  const stopGame = async () => {
    await page.getByRole("button", { name: T("nav.stop"), exact: true }).click();
    await page.getByRole("button", { name: T("nav.stopConfirm") }).click();
    await status.getByText(T("nav.idle")).waitFor({ timeout: LONG_STEP_MS });
  };

  await step(
    "install with the task in view",
    { needs: ["is_installed"], after: ["create a vanilla instance"] },
    async () => {
      // The fake publisher holds the game's client back until the task has been looked at.
      if (!target.mock) await ctx.control("hold-install");
      await card.getByRole("button", { name: T("instances.installAndPlay") }).click();
      await status.getByText(T("nav.installing")).waitFor();
      await page.getByRole("button", { name: T("download.tasks") }).click();
      const task = page.getByRole("listitem").filter({ hasText: instanceName });
      await page.getByRole("progressbar", { name: instanceName }).waitFor();
      if (target.mock) await page.waitForFunction(() => Number(document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow")) >= 30);
      await snap(page, "install-task");
      await ctx.control("finish-install");
      await task.getByText(T("download.completed")).first().waitFor({ timeout: LONG_STEP_MS });
      await snap(page, "install-complete");
      await page.keyboard.press("Escape");
    },
  );

  await step(
    "the game starts after its install, logs, and Stop ends it",
    { needs: LAUNCH_NEEDS, after: ["install with the task in view"], extra: ctx.names.noGame ?? null },
    async () => {
      await status.getByText(T("nav.running", { name: instanceName })).waitFor({ timeout: LONG_STEP_MS });
      await page.getByRole("button", { name: T("nav.gameLog") }).click();
      await page.getByRole("region", { name: T("nav.gameLog") }).getByText(ctx.names.logLine).first().waitFor({ timeout: LONG_STEP_MS });
      await snap(page, "game-running");
      await stopGame();
      await page.getByRole("button", { name: T("nav.gameLog") }).click();
      await errorToastGone();
      state.launched = true;
    },
  );

  await step(
    "the instance page: files and logs",
    { needs: ["instance_files", "instance_file_tail"], after: ["create a vanilla instance"] },
    async () => {
      await errorToastGone();
      await card.getByRole("button", { name: instanceName }).click();
      await page.getByRole("heading", { name: instanceName }).waitFor();
      await page.getByRole("tab", { name: T("instance.tabFiles") }).click();
      const table = page.getByRole("table");
      if (!state.launched) {
        // Before the first run the folder may hold nothing yet; the table still answers.
        await table.locator("tbody tr").first().waitFor();
        await page.getByRole("status").waitFor({ state: "detached" });
        await snap(page, "files");
        await page.getByRole("tab", { name: T("instance.tabLogs") }).click();
        await page.getByText(T("instance.noLogs")).or(page.getByText(T("instance.pickLog"))).first().waitFor();
        await snap(page, "logs");
        return;
      }
      await table.getByRole("button", { name: "logs" }).waitFor();
      await table.getByText("options.txt").waitFor();
      // A file name is laid out left to right in both languages: the leading dot comes first.
      const dotFirst = await table.getByText(".tolva-install.json").evaluate((el) => {
        const text = el.firstChild;
        const range = document.createRange();
        const x = (i) => (range.setStart(text, i), range.setEnd(text, i + 1), range.getBoundingClientRect().x);
        return x(0) < x(1) && x(1) < x(text.length - 1);
      });
      assert(dotFirst, "the name .tolva-install.json is not laid out left to right");
      await snap(page, "files");
      await table.getByRole("button", { name: "logs" }).click();
      await table.getByText("latest.log").waitFor();
      await page.getByRole("button", { name: T("instance.top") }).click();
      await table.getByText("options.txt").waitFor();
      await page.getByRole("tab", { name: T("instance.tabLogs") }).click();
      await page.getByRole("button", { name: "latest.log" }).click();
      await page.getByTestId("log-text").getByText(ctx.names.logLine).waitFor();
      await snap(page, "logs");
    },
  );

  await step(
    "settings kept over a restart of the launcher",
    { needs: ["get_settings", "system_memory_mb", "probe_java", "list_java"] },
    async () => {
      const openSettings = async () => {
        await rail.getByRole("button", { name: T("nav.settings") }).click();
        await dialog.getByRole("heading", { name: T("settings.title") }).waitFor();
      };
      await openSettings();
      await snap(page, "settings-general");
      await dialog.getByRole("button", { name: T("settings.game") }).click();
      const memory = dialog.getByRole("spinbutton", { name: T("settings.memory") });
      await memory.fill("4096");
      await dialog.getByRole("slider", { name: T("settings.memory") }).waitFor();
      await snap(page, "settings-game");
      await dialog.getByRole("button", { name: T("settings.java") }).click();
      await dialog.getByRole("textbox", { name: T("settings.javaLocation", { major: 17 }) }).fill(ctx.names.javaPath);
      await dialog.getByTestId("java-17-status").and(page.locator("[data-state=ok]")).waitFor();
      await snap(page, "settings-java");
      await closeDialog();
      await assertFocus(rail.getByRole("button", { name: T("nav.settings") }), "the rail's settings button");
      // The launcher's process ends and starts again on the same data root; the page loads anew
      // from it (the address carries the new token). The scripted bridge only reloads.
      if (target.restart) await target.restart();
      await page.goto(target.url);
      await rail.getByRole("button", { name: T("nav.home") }).waitFor();
      await openSettings();
      await dialog.getByRole("button", { name: T("settings.game") }).click();
      const kept = await dialog.getByRole("spinbutton", { name: T("settings.memory") }).inputValue();
      assert(kept === "4096", `the memory after a restart is ${kept}`);
      await dialog.getByRole("button", { name: T("settings.java") }).click();
      const java = await dialog.getByRole("textbox", { name: T("settings.javaLocation", { major: 17 }) }).inputValue();
      assert(java === ctx.names.javaPath, `the Java 17 path after a restart is ${java}`);
      await dialog.getByRole("button", { name: T("settings.storage") }).click();
      await dialog.getByTestId("store-size").waitFor();
      await snap(page, "settings-kept");
      await dialog.getByRole("button", { name: T("settings.about") }).click();
      await dialog.getByRole("heading", { name: T("settings.logos") }).waitFor();
      // No credit is cut: each line's text fits its box.
      const cut = await dialog.locator("li p[dir=ltr]").evaluateAll((lines) => lines.filter((p) => p.scrollWidth > p.clientWidth + 1).map((p) => p.textContent));
      assert(cut.length === 0, `credits cut: ${cut.join(" | ")}`);
      await snap(page, "settings-about");
      await closeDialog();
    },
  );

  await step(
    "launch from the page, log lines, Stop",
    { needs: LAUNCH_NEEDS, after: ["the game starts after its install, logs, and Stop ends it"] },
    async () => {
      await rail.getByRole("button", { name: T("nav.instances") }).click();
      await card.getByRole("button", { name: instanceName }).click();
      await page.getByRole("heading", { name: instanceName }).waitFor();
      await page.getByRole("button", { name: T("instances.play"), exact: true }).click();
      await status.getByText(T("nav.running", { name: instanceName })).waitFor({ timeout: LONG_STEP_MS });
      const panel = page.getByRole("region", { name: T("nav.gameLog") });
      if (!(await panel.isVisible())) await page.getByRole("button", { name: T("nav.gameLog") }).click();
      await panel.getByText(ctx.names.logLine).first().waitFor({ timeout: LONG_STEP_MS });
      await page.getByTestId("launch-note").waitFor();
      await snap(page, "page-running");
      await stopGame();
      await page.getByRole("button", { name: T("nav.gameLog") }).click();
      await errorToastGone();
    },
  );

  await step(
    "names in any script, each its own instance",
    { needs: ["create_instance", "list_instances"], after: ["create a vanilla instance"], extra: target.mock ? "the scripted bridge keeps no folders" : null },
    async () => {
      await errorToastGone();
      await rail.getByRole("button", { name: T("nav.instances") }).click();
      const createButton = page.getByRole("button", { name: T("instances.create"), exact: true });
      const create = async (name) => {
        await createButton.click();
        await dialog.getByRole("button", { name: T("create.custom") }).click();
        await dialog.getByLabel(T("create.name")).fill(name);
        await dialog.getByRole("combobox", { name: T("create.gameVersion") }).waitFor();
        await dialog.getByRole("button", { name: T("create.submit") }).click();
      };
      const more = lang === "fa" ? ["سرور بقا", "Дом", "世界"] : ["Дом", "世界", "خانه ما"];
      for (const name of more) {
        await create(name);
        await dialog.waitFor({ state: "detached" });
        await page.getByTestId("instance-card").filter({ hasText: name }).waitFor();
      }
      // Only the same name (letter case aside) is refused, in the page's own words.
      await create(lang === "fa" ? more[0] : instanceName.toUpperCase());
      await dialog.getByRole("alert").getByText(T("failure.instance_folder_taken")).waitFor();
      await snap(page, "name-taken");
      await closeDialog();
      await assertFocus(createButton, "the Create button");
      const rows = await ctx.ipc("list_instances", {});
      const folders = rows.value.map((row) => row.dir).sort();
      const want = lang === "fa" ? ["instance", "instance-2", "instance-3", "instance-4"] : ["Fixture-world", "instance", "instance-2", "instance-3"];
      assert(JSON.stringify(folders) === JSON.stringify(want), `the instances' folders are ${folders.join(", ")}`);
      // Each name sits next to its icon whatever its script: the line keeps the page's direction
      // and the name is isolated in it.
      for (const name of [instanceName, ...more]) {
        const cardOf = page.getByTestId("instance-card").filter({ hasText: name });
        const line = cardOf.getByTestId("instance-name");
        assert((await line.getAttribute("dir")) === null && (await line.locator("bdi").count()) === 1, `the name line of ${name} is not an isolated name in the page's direction`);
        const icon = await cardOf.locator("button").first().locator("> *").first().boundingBox();
        const text = await line.locator("bdi").boundingBox();
        const gap = lang === "fa" ? icon.x - (text.x + text.width) : text.x - (icon.x + icon.width);
        assert(gap >= 0 && gap < 24, `the name ${name} is ${gap} px from its icon`);
      }
      await snap(page, "names-in-any-script");
      // The delete question keeps the page's direction with a name of another script in it.
      const other = lang === "fa" ? "Дом" : "خانه ما";
      const trash = page.getByTestId("instance-card").filter({ hasText: other }).getByRole("button", { name: T("instances.forget") });
      await trash.click();
      const question = page.getByRole("alertdialog").getByRole("heading");
      await question.waitFor();
      const title = await question.evaluate((el) => ({ text: el.textContent, dir: getComputedStyle(el).direction }));
      assert(title.dir === (lang === "fa" ? "rtl" : "ltr") && title.text.includes(`\u2068${other}\u2069`), `the delete title is ${JSON.stringify(title)}`);
      await snap(page, "delete-question");
      await page.keyboard.press("Escape");
      await page.getByRole("alertdialog").waitFor({ state: "detached" });
      await assertFocus(trash, "the delete button that asked");
    },
  );

  await step(
    "a disk-full install card opens Settings on Storage",
    { needs: ["is_installed", "get_settings"], after: ["names in any script, each its own instance"] },
    async () => {
      // The back end's answer for a full disk, given to the page in place of the install's own.
      await page.route("**/ipc/install", (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "downloading client: DISK_FULL:1073741824:524288000" }) }),
      );
      try {
        const name = lang === "fa" ? "سرور بقا" : "Дом";
        await page.getByTestId("instance-card").filter({ hasText: name }).getByRole("button", { name: T("instances.installAndPlay") }).click();
        const toast = page.getByTestId("error-toast");
        await toast.getByText(T("error.diskFullTitle")).waitFor();
        await snap(page, "disk-full");
        await toast.getByRole("button", { name: T("error.manageStorage") }).click();
        await dialog.getByTestId("store-size").waitFor();
        await snap(page, "storage-opened");
        await closeDialog();
      } finally {
        await page.unroute("**/ipc/install");
      }
    },
  );

  await step("the rail's active entry returns its view to the start", {}, async () => {
    // A low window, so that the home view scrolls.
    const size = page.viewportSize();
    await page.setViewportSize({ width: size.width, height: 400 });
    await rail.getByRole("button", { name: T("nav.home") }).click();
    const scroller = page.getByTestId("main").locator("> div").first();
    await page.getByRole("heading", { level: 1, name: T("nav.home") }).waitFor({ state: "attached" });
    await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await page.waitForFunction(() => (document.querySelector("[data-testid=main] > div")?.scrollTop ?? 0) > 0);
    await rail.getByRole("button", { name: T("nav.home") }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=main] > div")?.scrollTop === 0);
    await snap(page, "home-from-rail");
    await page.setViewportSize(size);
  });

  const openAccounts = async () => {
    await rail.getByRole("button", { name: T("nav.home") }).click();
    await page.getByRole("button", { name: T("home.manageAccounts") }).click();
    await dialog.getByRole("heading", { name: T("accounts.title") }).waitFor();
  };
  const row = (name) => dialog.getByTestId("account-row").filter({ hasText: name });

  await step(
    "offline accounts: add, refuse a short name, rename, remove",
    { needs: ["rename_offline_account", "forget_account", "suggest_username"] },
    async () => {
      await openAccounts();
      // The suggestion is held back until the player has typed a name; when it comes, the typed
      // name stays.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route("**/ipc/suggest_username", async (route) => {
        await held;
        await route.continue();
      });
      const suggested = page.waitForResponse("**/ipc/suggest_username");
      await dialog.getByRole("button", { name: T("accounts.addOffline") }).click();
      const field = dialog.getByLabel(T("accounts.playerName"));
      await field.fill("Typed_first");
      release();
      await suggested;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const kept = await field.inputValue();
      assert(kept === "Typed_first", `a late suggestion replaced the typed name with ${kept}`);
      await page.unroute("**/ipc/suggest_username");
      await field.fill("ab");
      await dialog.getByRole("button", { name: T("accounts.offline") }).click();
      await dialog.getByRole("alert").getByText(T("accounts.nameLength")).waitFor();
      await snap(page, "account-name-refused");
      await field.fill("Builder_01");
      await dialog.getByRole("button", { name: T("accounts.offline") }).click();
      await row("Builder_01").waitFor();
      await row("Builder_01").hover();
      await row("Builder_01").getByRole("button", { name: T("accounts.rename") }).click();
      const editor = dialog.getByTestId("account-row").getByRole("textbox", { name: T("accounts.playerName") });
      await editor.fill("Builder_02");
      await editor.press("Enter");
      await row("Builder_02").waitFor();
      await snap(page, "account-renamed");
      await row("Builder_02").hover();
      await row("Builder_02").getByRole("button", { name: T("accounts.forget") }).click();
      await row("Builder_02").waitFor({ state: "detached" });
      await closeDialog();
    },
  );

  await step(
    "Microsoft sign-in in its window and with a code",
    // microsoft_sign_in has no harmless call (it opens the window); its cancel stands in for it.
    { needs: ["microsoft_sign_in_cancel", "microsoft_sign_in_poll"] },
    async () => {
      await openAccounts();
      // The headless shell's sign-in window loads the fake's pages without showing them; the fake
      // holds the first one until the player has signed in, then redirects with the code.
      await dialog.getByRole("button", { name: T("accounts.microsoftLogin") }).click();
      await dialog.getByRole("button", { name: T("accounts.microsoftWaitingWindow") }).waitFor();
      await snap(page, "microsoft-window");
      await ctx.control("approve-microsoft");
      await row("Steve").getByText(T("accounts.kindMicrosoft")).waitFor();
      await row("Steve").getByRole("button", { name: T("accounts.selected") }).waitFor();
      await row("Steve").getByRole("button", { name: T("accounts.forget") }).click();
      await row("Steve").waitFor({ state: "detached" });
      await dialog.getByRole("button", { name: T("accounts.useCode") }).click();
      await dialog.getByTestId("user-code").waitFor();
      await snap(page, "microsoft-code");
      await ctx.control("approve-microsoft");
      // Microsoft asks for five seconds between polls.
      await row("Steve").getByText(T("accounts.kindMicrosoft")).waitFor({ timeout: LONG_STEP_MS });
      await snap(page, "microsoft-signed-in");
      await closeDialog();
    },
  );

  await step("Tolva account device sign-in", { needs: ["tolva_sign_in_cancel", "tolva_sign_in_poll"] }, async () => {
    await rail.getByRole("button", { name: T("nav.signIn") }).click();
    await dialog.getByRole("button", { name: T("account.continueInBrowser") }).click();
    await dialog.getByTestId("user-code").waitFor();
    await snap(page, "tolva-code");
    await ctx.control("approve-maker");
    await dialog.waitFor({ state: "detached", timeout: LONG_STEP_MS });
    await rail.getByRole("button", { name: T("nav.account") }).click();
    await page.getByTestId("maker-name").getByText("Sara").waitFor();
    await snap(page, "tolva-signed-in");
    await page.getByRole("button", { name: T("account.signOut") }).click();
    await rail.getByRole("button", { name: T("nav.signIn") }).waitFor();
  });

  await page.close();
  return notes;
}
