// The content walk, once per language, against the real launcher and the fake Modrinth: an
// instance's content tab, browsing, a project page, an install with its required dependency
// confirmed, the two files listed, one disabled, the root removed (the disabled dependency kept); then the
// worlds tab: a data pack installed into a world from Modrinth, disabled, enabled, removed and
// added back from the instance's own packs.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { isAbsolute, join } from "node:path";
import { CATALOGUE, startFakeModrinth } from "./fake-modrinth.mjs";
import { commandNameIn, textOf } from "./walk.mjs";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** Starts the fake Modrinth beside the other fakes and points the launcher's settings at it. */
export async function withFakeModrinth(services) {
  const modrinth = await startFakeModrinth();
  // The launcher takes content files from one CDN host: the game-server fake's client mods move
  // onto this one, path, bytes and digests unchanged.
  for (const file of services.gameServer?.content?.files ?? []) {
    const bytes = Buffer.from(await (await fetch(file.url)).arrayBuffer());
    file.url = modrinth.serve(new URL(file.url).pathname, bytes);
  }
  const config = JSON.parse(readFileSync(services.configPath, "utf8"));
  const prefix = services.gameServer ? { modrinth_cdn_prefix: `${modrinth.origin}/` } : {};
  writeFileSync(services.configPath, JSON.stringify({ ...config, ...modrinth.config, ...prefix }, null, 2));
  const close = services.close;
  const control = services.control.bind(services);
  return {
    ...services,
    // {role: "modrinth", path: a file name or an API path}: its faults, as the other fakes' files have.
    control: (path, body) =>
      body?.role === "modrinth" && (path === "fault" || path === "back")
        ? Promise.resolve(void modrinth.fault(body.path, path === "back" ? null : body.fault))
        : control(path, body),
    close: () => Promise.all([close(), modrinth.close()]),
  };
}

async function walk({ page, lang, tables, artifacts, ipc, root }) {
  const T = (key, values) => textOf(tables, lang, key, values);
  let shot = 0;
  const snap = async (name) => {
    shot += 1;
    await page.screenshot({ path: join(artifacts, `content-${lang}-${String(shot).padStart(2, "0")}-${name}.png`), animations: "disabled" });
    const shown = commandNameIn(await page.evaluate(() => document.body.innerText));
    assert(!shown, `the step "${name}" shows a command name: ${shown}`);
  };
  const { mod, library, datapack } = CATALOGUE;
  const name = lang === "fa" ? "نمونه‌ی محتوا" : "Content pack";
  const created = await ipc("create_instance", { name, game: "1.20.1", loader: "fabric", loaderVersion: "0.15.11" });
  assert(created.ok, `create_instance failed: ${created.error}`);
  const folder = isAbsolute(created.value.dir) ? created.value.dir : join(root, "instances", created.value.dir);
  mkdirSync(join(folder, "saves", "Sky World"), { recursive: true });
  writeFileSync(join(folder, "saves", "Sky World", "level.dat"), "");

  await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
  await page.getByTestId("instance-card").filter({ hasText: name }).getByRole("button", { name }).click();
  await page.getByRole("heading", { name }).waitFor();
  await page.getByText(T("content.nothingInstalled")).waitFor();
  await snap("content-empty");

  // Browse, open the project, install it with its required library.
  await page.getByRole("button", { name: T("content.browse") }).first().click();
  await page.getByRole("button", { name: T("discover.open", { title: mod.title }) }).waitFor();
  await snap("browse");
  await page.getByRole("button", { name: T("discover.open", { title: mod.title }) }).click();
  await page.getByRole("heading", { level: 1, name: mod.title }).waitFor();
  await snap("project");
  await page.getByRole("button", { name: T("install.install"), exact: true }).first().click();
  const bar = page.getByRole("region", { name: T("install.installingTitle", { title: mod.title }) });
  await bar.getByText(library.title, { exact: false }).waitFor();
  // The bar words its chips and button in the page's language, the kind of content included.
  const chips = await bar.innerText();
  assert(chips.includes(`· ${T("contentKind.mod")}`), `the dependency bar does not name the library's kind in ${lang}: ${chips}`);
  if (lang === "fa") assert(!/Install all|· mod\b|downloaded/.test(chips), `the Persian dependency bar shows English: ${chips}`);
  await snap("dependencies");
  await bar.getByRole("button", { name: T("install.installAllCount", { count: 2 }) }).click();
  await page.getByText(T("install.placedCount", { count: 2 })).waitFor();
  await snap("installed");

  // Back on the instance page: both listed; the library disabled; the root removed with it.
  await page.getByRole("button", { name: T("project.backToBrowsing") }).click();
  await page.getByRole("button", { name, exact: true }).first().click();
  const rows = page.getByTestId("content-row");
  await rows.filter({ hasText: library.title }).waitFor();
  await rows.filter({ hasText: mod.title }).waitFor();
  assert((await rows.count()) === 2, `the content tab lists ${await rows.count()} entries, not 2`);
  await snap("content-listed");
  await rows.filter({ hasText: library.title }).getByRole("switch").click();
  await rows.filter({ hasText: library.file }).getByRole("switch", { checked: false }).waitFor();
  await snap("content-disabled");
  await rows.filter({ hasText: mod.title }).getByRole("button", { name: `${T("content.remove")} ${mod.title}` }).click();
  // The root goes; the dependency the player disabled is theirs to keep, listed by its file.
  await rows.filter({ hasText: mod.title }).waitFor({ state: "detached" });
  await rows.filter({ hasText: library.file }).waitFor();
  assert((await rows.count()) === 1, `after the removal the content tab lists ${await rows.count()} entries, not 1`);
  await snap("content-removed");

  // The worlds tab: a data pack from Modrinth into the world.
  await page.getByRole("tab", { name: T("instance.tabWorlds") }).click();
  const world = page.getByRole("button", { name: /Sky World/ });
  await world.click();
  await page.getByText(T("worlds.noDatapacks")).waitFor();
  await snap("world-empty");
  await page.getByRole("button", { name: T("worlds.browseDatapacks") }).first().click();
  await page.getByText(T("worlds.installingInto", { world: "Sky World", game: "1.20.1" })).waitFor();
  const hit = page.getByTestId("hit").filter({ hasText: datapack.title });
  await hit.getByRole("button", { name: T("install.install"), exact: true }).click();
  // The world's packs carry no project rows, so the row keeps its button; the message names the file.
  await page.getByRole("status").filter({ hasText: datapack.file }).waitFor();
  await snap("world-installed");
  await page.getByRole("button", { name, exact: true }).first().click();
  await page.getByRole("tab", { name: T("instance.tabWorlds") }).click();
  await world.click();
  const pack = page.getByTestId("world-pack").filter({ hasText: datapack.file });
  await pack.waitFor();
  await snap("world-pack");
  await pack.getByRole("switch").click();
  await pack.getByRole("switch", { checked: false }).waitFor();
  await snap("world-pack-disabled");
  await pack.getByRole("switch").click();
  await pack.getByRole("switch", { checked: true }).waitFor();
  page.once("dialog", (d) => d.accept());
  await pack.getByRole("button", { name: new RegExp(`^${T("content.remove")} `) }).click();
  await page.getByText(T("worlds.noDatapacks")).waitFor();
  // Still held by the instance: offered to the world again.
  const offered = page.getByTestId("available-pack").filter({ hasText: datapack.title });
  await offered.waitFor();
  await snap("world-removed");
  await offered.getByRole("button", { name: T("worlds.activate") }).click();
  await page.getByTestId("world-pack").filter({ hasText: datapack.file }).waitFor();
  await snap("world-added-back");
}

/** The walk's tests for run.mjs, one per language. */
export function contentWalkTests({ artifacts, openPage }) {
  return ["fa", "en"].map((lang) => ({
    name: `content and data packs from Modrinth (${lang})`,
    // The scripted bridge keeps no folders.
    realOnly: true,
    async run({ context, target, tables, ipc }) {
      await target.fresh();
      const page = await openPage(context, target, { storage: { "tolva.lang": lang } });
      try {
        await walk({ page, lang, tables, artifacts, ipc, root: target.root });
      } catch (failure) {
        await page.screenshot({ path: join(artifacts, `content-${lang}-failed.png`) }).catch(() => {});
        throw failure;
      } finally {
        await page.close();
      }
    },
  }));
}
