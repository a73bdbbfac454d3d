// The road of a player with hosted servers, once per language, against the real headless
// launcher and the fake game-server API: sign in to the maker's account, see the hosted server
// with its status and usage, stop and start it, share a modpack instance, then open share links
// by a second start of the launcher: the modpack link's preview, and the server link's preview,
// join, the sync of the server's client mods and the stand-in game started with the join target.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { commandNameIn, textOf } from "./walk.mjs";
import { checkShareLink } from "./walk-reading.mjs";
import { LONG_STEP_MS } from "./waits.mjs";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/**
 * Records an installed, unchanged Modrinth modpack for an instance, as an install would have
 * left it (the page has no other road to one without Modrinth). Bound parameters, no shell.
 */
function recordModpack(root, instanceId) {
  const script = [
    "import sqlite3, sys",
    "db = sqlite3.connect(sys.argv[1])",
    "db.execute(\"INSERT INTO instance_modpacks (instance_id, format, provider, project_id, version_id, name, manifest_json, generation, status, modified, installed_at) VALUES (?, 'mrpack', 'modrinth', 'proj-e2e', 'ver-e2e', 'Shared pack', '{}', 1, 'ready', 0, 0)\", (int(sys.argv[2]),))",
    "db.commit()",
  ].join("\n");
  execFileSync("python3", ["-c", script, join(root, "launcher.db"), String(instanceId)], { stdio: "pipe" });
}

export async function walkHostedRoad(ctx) {
  const { target, lang, artifacts, tables, fixture } = ctx;
  const T = (key, values) => textOf(tables, lang, key, values);
  const notes = [];
  let shot = 0;
  const snap = async (page, name) => {
    shot += 1;
    await page.screenshot({ path: join(artifacts, `hosted-${lang}-${String(shot).padStart(2, "0")}-${name}.png`), animations: "disabled" });
    const shown = commandNameIn(await page.evaluate(() => document.body.innerText));
    if (shown && !name.startsWith("failed-")) throw new Error(`the step "${name}" shows a command name: ${shown}`);
  };
  const gs = target.services.gameServer;
  // The fake serves both walks; this one looks only at the signals it sends itself.
  const signalsBefore = gs.state.signals.length;

  const page = await ctx.openPage({ "tolva.lang": lang });
  const rail = page.getByTestId("nav-rail");
  const dialog = page.getByRole("dialog");
  const step = async (name, body) => {
    try {
      await body();
    } catch (failure) {
      await snap(page, `failed-${name.replace(/[^a-z0-9]+/gi, "-")}`).catch(() => {});
      throw new Error(`${name}: ${failure instanceof Error ? failure.message : failure}`);
    }
  };
  await rail.getByRole("button", { name: T("nav.home") }).waitFor();

  await step("sign in to the maker's account", async () => {
    await rail.getByRole("button", { name: T("nav.signIn") }).click();
    await dialog.getByRole("button", { name: T("account.continueInBrowser") }).click();
    await dialog.getByTestId("user-code").waitFor();
    await ctx.control("approve-maker");
    // The launcher polls the account service at the interval it gives; on a busy machine the
    // approval reaches the page after a poll or two.
    await dialog.waitFor({ state: "detached", timeout: LONG_STEP_MS });
  });

  const row = page.getByTestId("main").getByRole("article").filter({ hasText: "Survival" }).or(page.getByTestId("main").locator("li").filter({ hasText: "Survival" })).first();
  await step("the hosted servers view lists the server with its status and usage", async () => {
    await rail.getByRole("button", { name: T("servers.title") }).click();
    await page.getByTestId("main").getByText("Survival").first().waitFor();
    await page.getByTestId("main").getByText(T("servers.running"), { exact: true }).first().waitFor();
    await page.getByTestId("main").getByRole("meter").first().waitFor();
    await snap(page, "servers-running");
  });

  // The service's own sentence says to try later, which is what helps with a rate limit too.
  await step("a rate-limited power request reads as the service's sentence", async () => {
    const main = page.getByTestId("main");
    gs.state.powerStatus = 429;
    try {
      await main.getByRole("button", { name: T("servers.stop") }).first().click();
      await main.getByText(T("failure.hosted_api_status")).first().waitFor();
      const shown = await main.innerText();
      assert(!/\b429\b|Too Many Requests|game-server API/.test(shown), `the view shows the raw failure: ${shown}`);
      await snap(page, "servers-rate-limited");
    } finally {
      gs.state.powerStatus = null;
    }
  });

  await step("power: stop, then start again", async () => {
    const main = page.getByTestId("main");
    const sent = () => gs.state.signals.slice(signalsBefore).join(",");
    await main.getByRole("button", { name: T("servers.stop") }).first().click();
    await main.getByText(T("servers.offline"), { exact: true }).first().waitFor();
    assert(sent() === "stop", `the fake was sent ${sent()}`);
    await snap(page, "servers-stopped");
    await main.getByRole("button", { name: T("servers.start") }).first().click();
    await main.getByText(T("servers.running"), { exact: true }).first().waitFor();
    assert(sent() === "stop,start", `the fake was sent ${sent()}`);
  });
  void row;

  const instanceName = lang === "fa" ? "مادپک اشتراکی" : "Shared pack world";
  let instanceLink = null;
  await step("share a modpack instance", async () => {
    const made = await ctx.ipc("create_instance", { name: instanceName, game: fixture.game, loader: "vanilla", loaderVersion: null });
    assert(made.ok, `create_instance failed: ${made.error}`);
    recordModpack(target.root, made.value.id);
    await page.reload();
    await rail.getByRole("button", { name: T("nav.instances") }).click();
    await page.getByTestId("main").getByText(instanceName).first().click();
    await page.getByRole("heading", { level: 1, name: instanceName }).waitFor();
    await page.getByRole("button", { name: T("share.shareModpack") }).click();
    const code = page.getByTestId("instance-share").locator("code");
    await code.waitFor();
    instanceLink = (await code.textContent()).trim();
    assert(/\/i\/SHARE\d+$/.test(instanceLink), `the shared link reads ${instanceLink}`);
    const listed = await ctx.ipc("tolva_share_links", {});
    assert(listed.ok && listed.value.some((l) => l.url === instanceLink && l.instanceName === instanceName), "the new link is not listed");
    await snap(page, "instance-shared");
    await checkShareLink(page, code, { artifacts, lang });
  });

  await step("a second start opens the modpack link's preview", async () => {
    const code = instanceLink.slice(instanceLink.lastIndexOf("/") + 1);
    const exit = await target.secondStart([`tolva://i/${code}`]);
    assert(exit === 0, `the second start exited with ${exit}`);
    await dialog.getByRole("heading", { name: T("share.reviewTitle") }).waitFor();
    await dialog.getByText(instanceName).first().waitFor();
    await dialog.getByRole("button", { name: T("share.installModpack") }).waitFor();
    await snap(page, "instance-link-preview");
    await dialog.getByRole("button", { name: T("share.back") }).click();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  await step("a withdrawn share link asks for a new one, in the page's language", async () => {
    const exit = await target.secondStart(["tolva://i/SHARE999"]);
    assert(exit === 0, `the second start exited with ${exit}`);
    await dialog.getByText(T("failure.share_link_gone")).waitFor();
    const shown = await dialog.innerText();
    assert(!shown.includes("this share link is expired"), `the dialog shows the raw text: ${shown}`);
    await dialog.getByRole("button", { name: T("error.showDetails"), exact: true }).first().click();
    await dialog.getByText("this share link is expired, revoked, or no longer available").first().waitFor();
    await snap(page, "share-link-gone");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  if (!fixture.hasClient) {
    notes.push(`${lang}: join by share link: no JDK here to build the fixture game`);
    await page.close();
    return notes;
  }

  await step("a second start opens the server link; join syncs the client mods and starts the game", async () => {
    const exit = await target.secondStart([`tolva://j/${gs.serverShareCode}`]);
    assert(exit === 0, `the second start exited with ${exit}`);
    await dialog.getByRole("heading", { name: T("share.reviewTitle") }).waitFor();
    await dialog.getByText("127.0.0.1:25565").first().waitFor();
    await snap(page, "server-link-preview");
    await dialog.getByRole("button", { name: T("share.openServer") }).click();
    await dialog.getByText(instanceName).first().waitFor();
    await snap(page, "join-dialog");
    await dialog.getByRole("button", { name: T("connect.addAndPlay") }).click();
    await page.getByTestId("game-status").getByText(T("nav.running", { name: instanceName })).waitFor({ timeout: LONG_STEP_MS });
    const mods = await ctx.ipc("instance_files", { id: (await ctx.ipc("list_instances", {})).value.find((i) => i.name === instanceName).id, path: "mods" });
    assert(mods.ok && JSON.stringify(mods.value).includes("server-mod.jar"), `the mods folder holds ${JSON.stringify(mods.value)}`);
    await page.getByRole("button", { name: T("nav.gameLog") }).click();
    await page.getByText(/joining 127\.0\.0\.1/).first().waitFor();
    await snap(page, "joined-game");
    await ctx.ipc("stop_game", {});
  });

  await page.close();
  return notes;
}
