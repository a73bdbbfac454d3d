// What a player reads, in both languages: axe finds nothing on home and the six other main views
// (and Tab never rests on the page's body); project and pack pages never show raw Markdown once
// their heading is up, and an English table keeps its columns left to right on the Persian page;
// a share link stays whole at 800x600 (`checkShareLink`, called from the hosted walk).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { CATALOGUE } from "./fake-modrinth.mjs";
import { textOf } from "./walk.mjs";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

const require = createRequire(import.meta.url);
let axeSource = null;
function axe() {
  // Read once; evaluated through the driver, so the page's script policy does not refuse it.
  axeSource ??= readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  return axeSource;
}

export const SIZES = [
  { width: 1100, height: 760 },
  { width: 800, height: 600 },
];

/** Waits until the page has stopped fetching and every animation that ends has ended. */
async function settled(page) {
  await page.waitForLoadState("networkidle");
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

/** axe's violations on the page as it is now, one line each with the first few elements. */
export async function axeViolations(page) {
  await settled(page);
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axe());
  // label-content-name-mismatch is among axe's experimental rules, off unless asked for.
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ["violations"], rules: { "label-content-name-mismatch": { enabled: true } } }),
  );
  return result.violations.map(
    (v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => `${n.target.join(" ")} ${n.html.slice(0, 120)}`).join(" | ")}`,
  );
}

// Markup that only a text not yet rendered would show: a heading's hashes, bold stars, a table's
// pipes and rule, a link's brackets.
const RAW_MARKDOWN = String.raw`(^|\n)\s*#{1,6} \S|\*\*[^*\n]+\*\*|(^|\n)\s*\|.*\|\s*(\n|$)|\|\s*:?-{3,}|\[[^\]\n]+\]\([^)\n]+\)`;

/**
 * From now on, every change of the page is looked at: once `heading` (the text of a heading of
 * `level`) is shown,
 * any raw Markdown in the page's visible text is recorded in window.__rawMarkdown.
 */
async function watchForRawMarkdown(page, heading, level) {
  await page.evaluate(
    ({ heading, level, pattern }) => {
      const raw = new RegExp(pattern);
      window.__rawMarkdown = [];
      const look = () => {
        const up = [...document.querySelectorAll(`h${level}`)].some((h) => h.textContent.trim() === heading);
        if (!up) return;
        const hit = raw.exec(document.body.innerText);
        if (hit) window.__rawMarkdown.push(hit[0].trim());
      };
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
      look();
    },
    { heading, level, pattern: RAW_MARKDOWN },
  );
}

/**
 * Holds the Markdown renderer's code until `release()`, so that the page is seen as it is
 * before the code arrives, however fast this machine fetches it.
 */
async function holdMarkdownCode(page) {
  let release;
  const released = new Promise((ok) => (release = ok));
  let asked = false;
  await page.route(/\/assets\/MarkdownBody-[^/]+\.js$/, async (route) => {
    asked = true;
    await released;
    await route.continue();
  });
  return { release: () => release(), asked: () => asked };
}

/** The direction every table shows in (its own computed direction, in document order). */
const tableDirections = (page) => page.evaluate(() => [...document.querySelectorAll("table")].map((t) => getComputedStyle(t).direction));

async function readPage(page, { lang, heading, level, open, artifacts, name }) {
  const held = await holdMarkdownCode(page);
  await watchForRawMarkdown(page, heading, level);
  await open();
  await page.getByRole("heading", { level, name: heading }).waitFor();
  // Before the renderer's code: no markup shown.
  let raw = await page.evaluate(() => window.__rawMarkdown);
  assert(raw.length === 0, `${name} shows raw Markdown before its renderer loads: ${raw.join(" / ")}`);
  held.release();
  await page.locator("[data-testid=markdown-placeholder]").first().waitFor({ state: "detached" });
  await settled(page);
  raw = await page.evaluate(() => window.__rawMarkdown);
  assert(raw.length === 0, `${name} showed raw Markdown after its heading: ${raw.join(" / ")}`);
  await page.screenshot({ path: join(artifacts, `reading-${lang}-${name}.png`) });
  return held.asked();
}

async function discoverProject(page, T) {
  const rail = page.getByTestId("nav-rail");
  await rail.getByRole("button", { name: T("nav.discover") }).click();
  await page.getByRole("button", { name: T("discover.open", { title: CATALOGUE.mod.title }) }).click();
}

/** The share link `code` is whole and unbroken on screen at 800x600; the size is put back after. */
export async function checkShareLink(page, code, { artifacts, lang }) {
  const before = page.viewportSize();
  await page.setViewportSize({ width: 800, height: 600 });
  try {
    await code.scrollIntoViewIfNeeded();
    const seen = await code.evaluate((e) => {
      const box = e.getBoundingClientRect();
      const style = getComputedStyle(e);
      return {
        text: e.textContent.trim(),
        cut: e.scrollWidth > e.clientWidth + 1 && style.overflowX !== "auto" && style.overflowX !== "scroll",
        ellipsis: style.textOverflow === "ellipsis" && e.scrollWidth > e.clientWidth + 1,
        inside: box.left >= 0 && box.right <= window.innerWidth + 0.5,
      };
    });
    assert(/^https?:\/\/\S+\/i\/\S+$/.test(seen.text), `the share link reads ${seen.text}`);
    assert(!seen.cut && !seen.ellipsis && seen.inside, `the share link is not readable at 800x600: ${JSON.stringify(seen)}`);
    await page.screenshot({ path: join(artifacts, `reading-${lang}-share-800x600.png`) });
  } finally {
    await page.setViewportSize(before);
  }
}

/** Every Tab stop of home from the first control round to it again; none may be the body. */
async function tabRound(page) {
  const stops = [];
  for (let i = 0; i < 120; i += 1) {
    await page.keyboard.press("Tab");
    const here = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return "body";
      if (!e.dataset.tabRound) e.dataset.tabRound = String(Math.random());
      return e.dataset.tabRound;
    });
    if (stops.length && here === stops[0]) return { stops, round: true };
    stops.push(here);
  }
  return { stops, round: false };
}

/** The seven main views: how to open each, and what shows it is there. */
function mainViews(T, page, instance) {
  const rail = page.getByTestId("nav-rail");
  const dialog = page.getByRole("dialog");
  return [
    ["home", () => rail.getByRole("button", { name: T("nav.home") }).click(), () => page.getByRole("heading", { level: 1, name: T("nav.home") }).waitFor({ state: "attached" })],
    ["instances", () => rail.getByRole("button", { name: T("nav.instances") }).click(), () => page.getByRole("heading", { name: T("instances.title") }).waitFor()],
    [
      "instance page",
      () => page.getByTestId("instance-card").filter({ hasText: instance }).getByRole("button", { name: instance }).first().click(),
      () => page.getByRole("heading", { level: 1, name: instance }).waitFor(),
    ],
    // The instance page's delete asks first; its destructive button is read by axe too.
    [
      "delete confirmation",
      () => page.getByRole("button", { name: T("instances.forget") }).first().click(),
      () => page.getByRole("alertdialog").or(dialog).getByRole("button", { name: T("instances.cancelDelete") }).waitFor(),
    ],
    ["download tasks", () => page.getByRole("button", { name: T("download.tasks") }).first().click(), () => dialog.waitFor()],
    ["discover", () => rail.getByRole("button", { name: T("nav.discover") }).click(), () => page.getByRole("heading", { level: 1 }).first().waitFor()],
    ["create", () => rail.getByRole("button", { name: T("nav.create") }).click(), () => dialog.getByRole("button", { name: T("create.custom") }).waitFor()],
    ["settings", () => rail.getByRole("button", { name: T("nav.settings") }).click(), () => dialog.waitFor()],
    ["accounts", () => page.getByRole("button", { name: T("home.manageAccounts") }).click(), () => dialog.getByTestId("account-row").first().waitFor()],
  ];
}

/** The walk's tests for run.mjs, each once per language. */
export function readingTests({ artifacts, openPage }) {
  const tests = [];
  for (const lang of ["fa", "en"]) {
    tests.push({
      name: `axe finds nothing on home, the six other main views, the delete confirmation and the tasks popover; Tab never rests on the body (${lang})`,
      async run({ context, target, tables, ipc }) {
        const T = (key, values) => textOf(tables, lang, key, values);
        if (!target.mock) await target.fresh();
        const instance = lang === "fa" ? "دنیای خوانا" : "Readable world";
        const made = await ipc("create_instance", { name: instance, game: "1.20.1", loader: "vanilla", loaderVersion: null });
        assert(made.ok, `create_instance failed: ${made.error}`);
        const page = await openPage(context, target, { storage: { "tolva.lang": lang } });
        try {
          await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).waitFor();
          const found = [];
          for (const [view, open, shown] of mainViews(T, page, instance)) {
            if (view === "instance page") await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.instances") }).click();
            if (view === "accounts") await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).click();
            await open();
            await shown();
            for (const line of await axeViolations(page)) found.push(`${view}: ${line}`);
            await page.screenshot({ path: join(artifacts, `reading-${lang}-axe-${view.replace(" ", "-")}.png`) });
            const over = page.getByRole("dialog").or(page.getByRole("alertdialog"));
            if (await over.count()) {
              await page.keyboard.press("Escape");
              await over.first().waitFor({ state: "detached" });
            }
          }
          assert(found.length === 0, `axe found:\n${found.join("\n")}`);

          await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).click();
          await settled(page);
          for (const size of SIZES) {
            await page.setViewportSize(size);
            await page.screenshot({ path: join(artifacts, `reading-${lang}-home-${size.width}x${size.height}.png`) });
          }
          await page.setViewportSize(SIZES[0]);
          await page.evaluate(() => document.activeElement?.blur());
          const { stops, round } = await tabRound(page);
          assert(round, `Tab did not come round to the first control in ${stops.length} presses`);
          assert(!stops.includes("body"), `Tab rests on the body after stop ${stops.indexOf("body")} of ${stops.length}`);
        } finally {
          await page.close();
        }
      },
    });

    tests.push({
      name: `project and pack pages never show raw Markdown; an English table reads left to right (${lang})`,
      realOnly: true,
      async run({ context, target, tables }) {
        const T = (key, values) => textOf(tables, lang, key, values);
        await target.fresh();
        const page = await openPage(context, target, { storage: { "tolva.lang": lang } });
        try {
          await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).waitFor();
          const { mod } = CATALOGUE;
          await readPage(page, { lang, heading: mod.title, level: 1, open: () => discoverProject(page, T), artifacts, name: "project" });
          const rendered = page.locator(".markdown :is(h2, h3)", { hasText: mod.title });
          assert((await rendered.count()) >= 1, "the project's description has no heading of its own once rendered");
          // The description's own headings sit in the page's outline.
          const found = await axeViolations(page);
          assert(found.length === 0, `axe found on the project page:\n${found.join("\n")}`);
          const directions = await tableDirections(page);
          assert(directions.length === 1 && directions[0] === "ltr", `the English table reads ${directions.join(", ") || "nowhere"} on the ${lang} page`);
          const header = await page.getByRole("table").getByRole("columnheader").evaluateAll((cells) => cells.map((c) => [c.textContent.trim(), Math.round(c.getBoundingClientRect().left)]));
          assert(header.length === 2 && header[0][0] === "Setting" && header[0][1] < header[1][1], `the table's columns stand ${JSON.stringify(header)}`);
          for (const size of SIZES) {
            await page.setViewportSize(size);
            await page.screenshot({ path: join(artifacts, `reading-${lang}-project-${size.width}x${size.height}.png`) });
          }
          await page.setViewportSize(SIZES[0]);
          await page.reload();
          await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.home") }).waitFor();
          const pack = target.services.pack;
          await readPage(page, {
            lang,
            heading: pack.name,
            level: 2,
            open: async () => {
              await page.getByTestId("nav-rail").getByRole("button", { name: T("nav.discover") }).click();
              await page.getByRole("tab", { name: T("tolvaPacks.title") }).click();
              await page.getByRole("button", { name: T("tolvaPacks.chooseRelease") }).first().click();
            },
            artifacts,
            name: "pack",
          });
          await page.getByText(/\bcalm\b/).first().waitFor();
          assert((await page.locator("strong", { hasText: "calm" }).count()) >= 1, "the pack's description is not rendered (no bold calm)");
        } catch (failure) {
          await page.screenshot({ path: join(artifacts, `reading-${lang}-failed.png`) }).catch(() => {});
          throw failure;
        } finally {
          await page.close();
        }
      },
    });
  }
  return tests;
}
