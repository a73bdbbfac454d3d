// What a player reads when the network lets them down, against the real launcher: a first start
// whose version list cannot be fetched shows a short notice in the page's language (the
// launcher's own text only behind "Details"), and an install that could not fetch a file ends as
// a failed task that names the file. Once per language.
import { join } from "node:path";
import { textOf } from "./walk.mjs";
import { LONG_STEP_MS } from "./waits.mjs";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** The tests of this file; `openPage(context, target, options)` is the runner's. */
export function networkTests({ artifacts, openPage }) {
  const tests = [];
  for (const lang of ["fa", "en"]) {
    const T = (tables, key, values) => textOf(tables, lang, key, values);
    tests.push({
      name: `an offline first start says so in the page's language (${lang})`,
      realOnly: true,
      async run({ context, target, tables, fixture }) {
        // Away before the launcher starts, so nothing fetched the list on a first start.
        const manifest = { role: "meta", path: fixture.manifestPath };
        await target.services.control("away", manifest);
        try {
          await target.fresh();
          const page = await openPage(context, target, { storage: { "tolva.lang": lang } });
          const notice = page.getByTestId("offline-notice");
          await notice.waitFor();
          const text = (await notice.textContent()) ?? "";
          assert(text.includes(T(tables, "network.offlineTitle")) && text.includes(T(tables, "network.offlineBody")), `the notice reads ${text}`);
          assert(!/source answered|version manifest|http:/.test(text), `the notice shows the launcher's text: ${text}`);
          assert(!(await page.getByTestId("error-toast").isVisible()), "an error toast covers the page as well");
          await page.screenshot({ path: join(artifacts, `offline-${lang}.png`) });
          await notice.getByRole("button", { name: T(tables, "network.offlineDetails") }).click();
          await notice.getByText(/no configured or origin source answered for/).waitFor();
          await page.screenshot({ path: join(artifacts, `offline-details-${lang}.png`) });
          // Back on the network, "Try again" brings the list and the notice goes.
          await target.services.control("back", manifest);
          await notice.getByRole("button", { name: T(tables, "network.retry") }).click();
          await notice.waitFor({ state: "detached" });
          await page.close();
        } finally {
          await target.services.control("back", manifest);
        }
      },
    });
    tests.push({
      name: `an install with a file that could not be fetched is a failed task that names it (${lang})`,
      realOnly: true,
      async run({ context, target, tables, fixture, ipc }) {
        await target.fresh();
        const object = { role: "resources", path: fixture.objectPath };
        const name = lang === "fa" ? "دنیای ناقص" : "Broken world";
        // An instance without a loader version: the key may be left out.
        const created = await ipc("create_instance", { name, game: fixture.game, loader: "vanilla" });
        assert(created.ok, `create_instance answered ${JSON.stringify(created)}`);
        assert((await ipc("add_offline_account", { playerName: "Steve" })).ok, "no offline account");
        await target.services.control("away", object);
        try {
          const page = await openPage(context, target, { storage: { "tolva.lang": lang } });
          await page.getByTestId("home-bottom-bar").getByText("Steve").first().waitFor();
          await page.getByTestId("nav-rail").getByRole("button", { name: T(tables, "nav.instances") }).click();
          const card = page.getByTestId("instance-card").filter({ hasText: name });
          await card.getByRole("button", { name: T(tables, "instances.installAndPlay") }).click();
          await page.getByTestId("error-toast").waitFor({ timeout: LONG_STEP_MS });
          await page.getByRole("button", { name: T(tables, "download.tasks") }).click();
          const row = page.locator("li[data-status=failed]").filter({ hasText: name });
          await row.waitFor();
          // The failed task names what failed (the instance), never the file's hash, an address
          // or a path segment.
          const file = fixture.objectPath.split("/").pop();
          const line = (await row.getByTestId("task-line").textContent()) ?? "";
          assert(line.includes(name), `the failed task does not name ${name}: "${line}"`);
          assert(!line.includes(file) && !/https?:|\/[a-z0-9]/.test(line), `the failed task shows an address or a file: "${line}"`);
          assert((await page.locator("li[data-status=complete]").filter({ hasText: name }).count()) === 0, "the install also counts as complete");
          await page.screenshot({ path: join(artifacts, `install-failed-task-${lang}.png`) });
          await page.close();
        } finally {
          await target.services.control("back", object);
        }
      },
    });
  }
  return tests;
}
