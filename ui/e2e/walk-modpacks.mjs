// The remote modpack road, once per language against the real launcher: the maker's catalogue,
// a pack's page, the review with its progress, an install cancelled half way (no instance is
// left), the install again with its task in view, and the new instance playing the stand-in game.
import { join } from "node:path";
import { commandNameIn, textOf } from "./walk.mjs";
import { LONG_STEP_MS } from "./waits.mjs";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** `ctx`: {target, lang, artifacts, tables, openPage, control, ipc, names, log}. */
export async function walkModpacks(ctx) {
  const { lang, artifacts, tables } = ctx;
  const T = (key, values) => textOf(tables, lang, key, values);
  let shot = 0;
  const snap = async (page, name) => {
    shot += 1;
    await page.screenshot({ path: join(artifacts, `modpacks-${lang}-${String(shot).padStart(2, "0")}-${name}.png`), animations: "disabled" });
    const shown = commandNameIn(await page.evaluate(() => document.body.innerText));
    if (shown) throw new Error(`the step "${name}" shows a command name: ${shown}`);
  };
  const page = await ctx.openPage({ "tolva.lang": lang });
  try {
    const rail = page.getByTestId("nav-rail");
    const status = page.getByTestId("game-status");
    await rail.getByRole("button", { name: T("nav.home") }).waitFor();

    // The catalogue and the pack's page.
    await rail.getByRole("button", { name: T("nav.discover") }).click();
    await page.getByRole("tab", { name: T("tolvaPacks.title") }).click();
    await page.getByRole("button", { name: T("tolvaPacks.chooseRelease") }).first().waitFor();
    await page.getByText(ctx.pack.name).first().waitFor();
    await snap(page, "catalogue");
    await page.getByRole("button", { name: T("tolvaPacks.chooseRelease") }).first().click();
    await page.getByRole("heading", { name: ctx.pack.name }).waitFor();
    await snap(page, "pack-page");

    // The review, held in its download so its progress is on screen.
    await ctx.control("hold-pack");
    await page.getByRole("button", { name: T("tolvaPacks.review") }).click();
    await page.getByText(T("modpack.reviewStageDownloading")).waitFor();
    await snap(page, "review-progress");
    await ctx.control("release-pack");
    const install = page.getByRole("button", { name: T("tolvaPacks.install") });
    await install.waitFor({ timeout: LONG_STEP_MS });
    await page.getByText(T("tolvaPacks.readyToInstall")).waitFor();
    const nameField = page.getByRole("textbox").last();
    await nameField.fill(ctx.names.instance);
    await snap(page, "reviewed");

    // An install cancelled while the game's client is held back: nothing of it stays.
    await ctx.control("hold-install");
    await install.click();
    await page.getByRole("button", { name: T("download.tasks") }).click();
    const task = page.getByRole("listitem").filter({ hasText: ctx.names.instance });
    await page.getByRole("progressbar", { name: ctx.names.instance }).waitFor({ timeout: LONG_STEP_MS });
    await snap(page, "install-running");
    await task.getByRole("button", { name: T("download.cancel") }).click();
    await task.getByText(T("download.canceled")).first().waitFor({ timeout: LONG_STEP_MS });
    await snap(page, "install-cancelled");
    await page.keyboard.press("Escape");
    await page.getByText(T("download.canceled")).first().waitFor();
    await ctx.control("finish-install");
    const afterCancel = await ctx.ipc("list_instances", {});
    assert(afterCancel.ok && afterCancel.value.length === 0, `a cancelled install left ${JSON.stringify(afterCancel.value)}`);

    // The install again, its task in view, then the new instance.
    await ctx.control("hold-install");
    await page.getByRole("button", { name: T("tolvaPacks.install") }).click();
    await page.getByRole("button", { name: T("download.tasks") }).click();
    await page.getByRole("progressbar", { name: ctx.names.instance }).waitFor({ timeout: LONG_STEP_MS });
    await snap(page, "install-progress");
    await ctx.control("finish-install");
    await task.getByText(T("download.completed")).first().waitFor({ timeout: LONG_STEP_MS });
    await page.keyboard.press("Escape");
    const open = page.getByTestId("main").getByRole("button", { name: T("tolvaPacks.openInstalled") });
    await open.waitFor({ timeout: LONG_STEP_MS });
    await snap(page, "installed");
    const listed = await ctx.ipc("list_instances", {});
    assert(listed.ok && listed.value.length === 1, `after the install the instances are ${JSON.stringify(listed.value)}`);
    const instance = listed.value[0];
    const config = await ctx.ipc("instance_files", { id: instance.id, path: "config" });
    assert(config.ok && JSON.stringify(config.value).includes("welcome.txt"), `the pack's override is not in the instance: ${JSON.stringify(config)}`);
    const pack = await ctx.ipc("modpack_status", { instanceId: instance.id });
    assert(pack.ok && pack.value?.provider === "tolva" && pack.value?.status === "ready", `the pack's status is ${JSON.stringify(pack)}`);

    await open.click();
    await page.getByRole("heading", { name: ctx.names.instance }).waitFor();
    if (ctx.names.noGame) {
      ctx.log(`      skip playing the pack (${ctx.names.noGame})`);
      return [`${lang}: playing the pack: ${ctx.names.noGame}`];
    }
    await page.getByRole("button", { name: T("instances.play"), exact: true }).click();
    await status.getByText(T("nav.running", { name: ctx.names.instance })).waitFor({ timeout: LONG_STEP_MS });
    const panel = page.getByRole("region", { name: T("nav.gameLog") });
    if (!(await panel.isVisible())) await page.getByRole("button", { name: T("nav.gameLog") }).click();
    await panel.getByText(ctx.names.logLine).first().waitFor({ timeout: LONG_STEP_MS });
    await snap(page, "pack-playing");
    await page.getByRole("button", { name: T("nav.stop"), exact: true }).click();
    await page.getByRole("button", { name: T("nav.stopConfirm") }).click();
    await status.getByText(T("nav.idle")).waitFor({ timeout: LONG_STEP_MS });
    return [];
  } catch (failure) {
    await snap(page, "failed").catch(() => {});
    throw failure;
  } finally {
    await page.close();
  }
}
