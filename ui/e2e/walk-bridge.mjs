// The bridge's token stays with the launcher's own page, against the real launcher: the page
// holds it for its tab only, and nothing the browser keeps or sends hands it to another service
// on 127.0.0.1. Browsers keep cookies apart by host, not by port, so a cookie of the bridge
// would reach every loopback service the player opens.
import { createServer } from "node:http";

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** A service on another port of 127.0.0.1 that keeps the headers of every request it gets. */
async function startNeighbour() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<html><body>neighbour</body></html>");
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, seen, close: () => new Promise((ok) => server.close(ok)) };
}

/** The tests of this file; `openPage(context, target, options)` is the runner's. */
export function bridgeTokenTests({ openPage }) {
  return [
    {
      name: "a page on another loopback port receives no token; a reload keeps the bridge",
      realOnly: true,
      async run({ context, target }) {
        const neighbour = await startNeighbour();
        try {
          const page = await openPage(context, target);
          await page.getByTestId("nav-rail").waitFor();
          const cookies = await context.cookies([target.base, neighbour.base]);
          assert(cookies.length === 0, `the browser keeps cookies for 127.0.0.1: ${JSON.stringify(cookies.map((c) => c.name))}`);
          // A reload has no token in its address; the page still reaches the bridge.
          await page.reload();
          await page.getByTestId("nav-rail").waitFor();
          assert(!page.url().includes("token="), `the token is back in the address: ${page.url()}`);
          const version = await page.evaluate(async (token) => {
            const answer = await fetch("/ipc/app_version", { method: "POST", headers: { "X-Tolva-Token": token, "Content-Type": "application/json" }, body: "{}" });
            return answer.json();
          }, target.token);
          assert(version.ok, `the bridge refused the reloaded page: ${JSON.stringify(version)}`);
          // The player follows a link from the launcher's tab to the neighbour, and opens it in
          // a tab of its own: neither request carries the token, and the neighbour cannot read it.
          await page.evaluate((url) => {
            const link = document.createElement("a");
            link.href = url;
            document.body.append(link);
            link.click();
          }, `${neighbour.base}/same-tab`);
          await page.waitForURL(`${neighbour.base}/same-tab`);
          const inTab = await page.evaluate(() => ({ session: sessionStorage.getItem("tolva.bridge-token"), cookie: document.cookie }));
          const other = await context.newPage();
          await other.goto(`${neighbour.base}/own-tab`);
          await other.close();
          await page.close();
          assert(inTab.session === null && inTab.cookie === "", `the neighbour's page reads ${JSON.stringify(inTab)}`);
          assert(neighbour.seen.length >= 2, `the neighbour saw ${neighbour.seen.length} requests`);
          for (const { url, headers } of neighbour.seen) {
            const leaked = Object.entries(headers).filter(([, value]) => String(value).includes(target.token));
            assert(leaked.length === 0, `${url} reached the neighbour with the token in ${leaked.map(([name]) => name).join(", ")}`);
            assert(!headers.cookie, `${url} reached the neighbour with the cookie ${headers.cookie}`);
          }
        } finally {
          await neighbour.close();
        }
      },
    },
  ];
}
