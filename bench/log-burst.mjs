// The log panel under a burst of game output: the built front end (dist/) in
// Debian's Chromium over the scripted bridge, its log panel open, then 20,000
// "game:log" lines at once, as a modded start prints them. A 50 ms page timer
// notes its longest gap while the page is idle and while it takes the burst.
//
//   (cd ui && npm run build) && node bench/log-burst.mjs [lines] [lines per event]
//
// The events come from this script's own stream in front of the scripted
// bridge, so the whole burst reaches the page as fast as it can read it. The
// back end sends the lines that wait in its queue together, up to 500 to one
// "game:log" event: a burst arrives so. One line per event shows what the
// browser's own event stream costs.
import { createServer, request } from "node:http";
import { createRequire } from "node:module";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");
const { startMockBridge } = await import("../ui/e2e/mock-bridge.mjs");

const LINES = Number.parseInt(process.argv[2] ?? "20000", 10);
const PER_EVENT = Number.parseInt(process.argv[3] ?? "500", 10);
const LIMIT_MS = 300000;

const bridge = await startMockBridge();
const upstream = new URL(bridge.base);
let stream = null;
const proxy = createServer((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  if (url.pathname === "/events") {
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
    res.write(": open\n\n");
    stream = res;
    return;
  }
  const headers = { ...req.headers, host: `127.0.0.1:${upstream.port}` };
  const out = request({ host: "127.0.0.1", port: upstream.port, path: req.url, method: req.method, headers }, (answer) => {
    res.writeHead(answer.statusCode ?? 502, answer.headers);
    answer.pipe(res);
  });
  req.pipe(out);
});
await new Promise((ok) => proxy.listen(0, "127.0.0.1", ok));
const emit = (event, payload) => stream.write(`data: ${JSON.stringify({ event, payload })}\n\n`);

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
  await page.goto(`http://127.0.0.1:${proxy.address().port}/?token=${bridge.token}`);
  await page.getByTestId("nav-rail").waitFor({ timeout: LIMIT_MS });
  for (let i = 0; stream === null && i < LIMIT_MS / 50; i++) await new Promise((ok) => setTimeout(ok, 50));
  emit("game:log", "first line");
  await page.getByRole("button", { name: /^(Game log|گزارش بازی)$/ }).click({ timeout: LIMIT_MS });
  await page.getByText("first line", { exact: true }).waitFor({ timeout: LIMIT_MS });

  await page.evaluate(() => {
    const gap = { max: 0, last: performance.now() };
    window.__gap = gap;
    setInterval(() => {
      const now = performance.now();
      gap.max = Math.max(gap.max, now - gap.last);
      gap.last = now;
    }, 50);
  });
  const longest = () =>
    page.evaluate(() => {
      const max = window.__gap.max;
      window.__gap.max = 0;
      return Math.round(max);
    });
  await page.waitForTimeout(2000);
  const idle = await longest();

  const started = Date.now();
  let burst = "";
  for (let i = 0; i < LINES; i += PER_EVENT) {
    const lines = [];
    for (let j = i; j < Math.min(LINES, i + PER_EVENT); j++) lines.push(`[12:00:00] [Render thread/INFO]: burst line ${j} of the modded start`);
    burst += `data: ${JSON.stringify({ event: "game:log", payload: lines.join("\n") })}\n\n`;
  }
  stream.write(burst);
  // A page that cannot keep up may not show the last line within the limit: the gap so far is
  // still its figure.
  const shown = await page
    .getByText(`burst line ${LINES - 1} of the modded start`)
    .waitFor({ timeout: LIMIT_MS })
    .then(() => Date.now() - started)
    .catch(() => null);
  await page.waitForTimeout(500);
  const during = await longest();
  const rows = await page.evaluate(() => document.querySelector('section[aria-label] div[dir="ltr"]')?.children.length ?? -1);
  console.log(JSON.stringify({ lines: LINES, per_event: PER_EVENT, idle_longest_gap_ms: idle, burst_longest_gap_ms: during, last_line_shown_after_ms: shown, rows }));
} finally {
  await browser.close();
  proxy.close();
  proxy.closeAllConnections?.();
  await bridge.close();
}
