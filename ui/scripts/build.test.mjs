// @vitest-environment node
// Checks of the build's output and of rules that hold across the sources.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { render } from "./gen-commands.mjs";
import { render as renderFailures } from "./gen-failures.mjs";
import { render as renderLoaders } from "./gen-loaders.mjs";
import { render as renderReplies } from "./gen-replies.mjs";

const ui = resolve(fileURLToPath(new URL("..", import.meta.url)));
const dist = resolve(ui, "../dist");

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

describe("generated command list", () => {
  it("commands.gen.ts is up to date with commands.json", () => {
    const fresh = render(JSON.parse(readFileSync(resolve(ui, "src/lib/bridge/commands.json"), "utf8")));
    expect(readFileSync(resolve(ui, "src/lib/bridge/commands.gen.ts"), "utf8")).toBe(fresh);
  });

  it.each([
    [{ commands: [{ name: "a", mode: "sync", blocking: false, args: [] }, { name: "a", mode: "sync", blocking: false, args: [] }] }, "command a is listed twice"],
    [{ commands: [{ name: "Bad-Name", mode: "sync", blocking: false, args: [] }] }, 'bad command name "Bad-Name"'],
    [{ commands: [{ name: "b", mode: "later", blocking: false, args: [] }] }, "command b has mode later"],
    [{ commands: [{ name: "c", mode: "async", blocking: false, args: ["spec"], operation: "install" }] }, "long operation c takes no operationId"],
    [{ commands: [{ name: "d", mode: "sync", blocking: false, args: ["operationId?"], operation: "install" }] }, "long operation d is not async"],
    [{ commands: [{ name: "e", mode: "async", blocking: false, args: ["operationId"], operation: "Install" }] }, 'command e has registry "Install"'],
  ])("refuses a broken list (%#)", (list, message) => {
    expect(() => render(list)).toThrow(message);
  });

  it("lists the long operations by registry, and only them", () => {
    const line = (name, operation) => ({ name, mode: "async", blocking: false, args: ["operationId?"], ...(operation ? { operation } : {}) });
    const text = render({ commands: [line("zeta", "install"), line("review_it", "review"), line("alpha", "install"), line("plain")] });
    expect(text).toContain('  install: ["alpha", "zeta"],\n  review: ["review_it"],\n} as const;');
    expect(text).not.toMatch(/OPERATIONS = \{[^}]*plain/);
  });
});

describe("generated reply types", () => {
  it("replies.gen.ts is up to date with replies.json", () => {
    const fresh = renderReplies(JSON.parse(readFileSync(resolve(ui, "src/lib/bridge/replies.json"), "utf8")));
    expect(readFileSync(resolve(ui, "src/lib/bridge/replies.gen.ts"), "utf8")).toBe(fresh);
  });

  it("writes each kind of field, absent keys as optional ones", () => {
    const text = renderReplies({
      records: {
        Entry: [
          { key: "name", type: "string" },
          { key: "size", type: { nullable: "integer" } },
          { key: "tags", type: { list: { nullable: "string" } }, omitted: "when_empty" },
          { key: "paths", type: { map: "string" } },
          { key: "kind", type: { enum: ["mod", "shader"] } },
          { key: "off", type: { nullable: "boolean" }, omitted: "when_absent" },
          { key: "raw", type: "json" },
        ],
      },
      replies: { list_entries: { list: { record: "Entry" } }, stop: "null", start: { built_by_hand: true } },
    });
    expect(text).toContain(
      'export interface Entry {\n  name: string;\n  size: number | null;\n  tags?: (string | null)[];\n  paths: { [key: string]: string };\n  kind: "mod" | "shader";\n  off?: boolean;\n  raw: Json;\n}',
    );
    expect(text).toContain("export interface RecordReplies {\n  list_entries: Entry[];\n  stop: null;\n}");
    expect(text).toContain('export type HandBuiltReplies = "start";');
  });

  it.each([
    [{ records: {}, replies: { a: { record: "Missing" } } }, "a names record Missing, which is not listed"],
    [{ records: { lower: [] }, replies: {} }, 'bad record name "lower"'],
    [{ records: { R: [{ key: "x", type: "text" }] }, replies: {} }, 'R.x has type "text"'],
    [{ records: { R: [{ key: "x", type: "string", omitted: "when_absent" }] }, replies: {} }, "R.x is left out when absent but is not optional"],
    [{ records: { R: [{ key: "x-y", type: "string" }] }, replies: {} }, "R.x-y is not a plain key"],
  ])("refuses a broken list (%#)", (document, message) => {
    expect(() => renderReplies(document)).toThrow(message);
  });
});

describe("generated loader list", () => {
  it("loaders.gen.ts is up to date with loaders.json", () => {
    const fresh = renderLoaders(JSON.parse(readFileSync(resolve(ui, "src/lib/bridge/loaders.json"), "utf8")));
    expect(readFileSync(resolve(ui, "src/lib/bridge/loaders.gen.ts"), "utf8")).toBe(fresh);
  });

  it("keeps the list's order and splits out the mod loaders", () => {
    const text = renderLoaders({ loaders: [{ code: "vanilla", modLoader: false }, { code: "quilt", modLoader: true }, { code: "fabric", modLoader: true }, { code: "optifine", modLoader: false }] });
    expect(text).toContain('export const LOADERS = ["vanilla", "quilt", "fabric", "optifine"] as const;');
    expect(text).toContain('export const MOD_LOADERS = ["quilt", "fabric"] as const;');
    expect(text).toContain('  optifine: "optifine",');
  });

  it.each([
    [{ loaders: [{ code: "vanilla", modLoader: false }, { code: "vanilla", modLoader: false }] }, "loader vanilla is listed twice"],
    [{ loaders: [{ code: "vanilla", modLoader: false }, { code: "Neo-Forge", modLoader: true }] }, 'bad loader code "Neo-Forge"'],
    [{ loaders: [{ code: "vanilla", modLoader: false }, { code: "fabric" }] }, "loader fabric has no modLoader flag"],
    [{ loaders: [{ code: "fabric", modLoader: true }] }, "the list has no vanilla"],
  ])("refuses a broken list (%#)", (list, message) => {
    expect(() => renderLoaders(list)).toThrow(message);
  });
});

describe("loader codes in the sources", () => {
  const loaderCodes = JSON.parse(readFileSync(resolve(ui, "src/lib/bridge/loaders.json"), "utf8")).loaders.map((l) => l.code);
  const sources = walk(resolve(ui, "src")).filter((f) => /\.(ts|tsx)$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.endsWith("loaders.gen.ts"));

  it("no view compares or defaults to a written loader code", () => {
    const code = `(?:${loaderCodes.join("|")})`;
    const written = new RegExp(`(?:[=!]==?|\\?\\?|\\|\\||useState\\()\\s*"${code}"|"${code}"\\s*[=!]==?|loader="${code}"`);
    const offenders = sources.filter((f) => written.test(readFileSync(f, "utf8"))).map((f) => relative(ui, f));
    expect(offenders).toEqual([]);
  });
});

describe("generated failure catalogue", () => {
  it("failures.gen.ts is up to date with app/failures.json", () => {
    const fresh = renderFailures(JSON.parse(readFileSync(resolve(ui, "../app/failures.json"), "utf8")));
    expect(readFileSync(resolve(ui, "src/lib/errors/failures.gen.ts"), "utf8")).toBe(fresh);
  });

  it.each([
    [{ failures: [{ id: "a", text: "x", params: [] }, { id: "a", text: "y", params: [] }] }, "failure a is listed twice"],
    [{ failures: [{ id: "Bad.Id", text: "x", params: [] }] }, 'bad failure id "Bad.Id"'],
    [{ failures: [{ id: "b", text: "no build of {project}", params: [] }] }, "failure b names [project] in its text but lists []"],
    [{ failures: [{ id: "c", text: "{b} then {a}", params: ["a", "b"] }] }, "failure c names [b,a] in its text but lists [a,b]"],
  ])("refuses a broken catalogue (%#)", (list, message) => {
    expect(() => renderFailures(list)).toThrow(message);
  });
});

const HASH = "[A-Za-z0-9_-]{8}";
const LAYOUT = [
  "index.html",
  "splash.html",
  "splash-logo.webm",
  "update-preview.webp",
  "tolva.svg",
  "shell.svg",
  `assets/main-${HASH}.js`,
  `assets/main-${HASH}.css`,
  `assets/splash-${HASH}.js`,
  `assets/modulepreload-polyfill-${HASH}.js`,
  `assets/BeeAnimation-${HASH}.js`,
  // Loaded on demand, so the first script carries only what the first view needs.
  ...["DiscoverView", "MarkdownBody", "sentrySdk", "SettingsDialog", "AccountsDialog", "CreateInstanceDialog", "ShareLinkDialog", "ConnectDialog"].map((n) => `assets/${n}-${HASH}.js`),
  ...["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"].map((s) => `assets/inter-${s}-wght-normal-${HASH}.woff2`),
  ...["Regular", "Medium", "SemiBold", "Bold"].map((w) => `assets/Vazirmatn-${w}-${HASH}.woff2`),
  ...["book-yellow", "realms-link", "streamers-carrot", "minigames-apple", "vanilla"].map((n) => `assets/${n}-${HASH}.png`),
];

describe.skipIf(!existsSync(join(dist, "index.html")))("built dist/", () => {
  const files = existsSync(dist) ? walk(dist).map((f) => relative(dist, f).split("\\").join("/")) : [];

  it("has exactly the 35 files of the embedded layout", () => {
    expect(files).toHaveLength(35);
    const unmatched = LAYOUT.filter((pattern) => files.filter((f) => new RegExp(`^${pattern}$`).test(f)).length !== 1);
    expect(unmatched).toEqual([]);
  });

  it("every path a page, the style sheet or a script names is there, and only the preview and the shell logo go unnamed", () => {
    const texts = files.filter((f) => /\.(html|js|css)$/.test(f)).map((f) => readFileSync(join(dist, f), "utf8"));
    const named = new Set();
    for (const text of texts) {
      for (const match of text.matchAll(/(assets\/[A-Za-z0-9_.-]+\.(?:js|css|woff2|png))/g)) named.add(match[1]);
      for (const match of text.matchAll(/\/([A-Za-z0-9_-]+\.(?:webm|webp|svg))\b/g)) named.add(match[1]);
      // Scripts name their lazily loaded siblings relative to themselves.
      for (const match of text.matchAll(/\.\/([A-Za-z0-9_-]+-[A-Za-z0-9_-]{8}\.js)/g)) named.add(`assets/${match[1]}`);
    }
    const missing = [...named].filter((p) => !files.includes(p));
    expect(missing).toEqual([]);
    const unnamed = files.filter((f) => !named.has(f) && f !== "index.html" && f !== "splash.html");
    expect(unnamed.sort()).toEqual(["shell.svg", "update-preview.webp"]);
  });

  it("index.html runs the pre-paint script before the main module, preload and style sheet", () => {
    const html = readFileSync(join(dist, "index.html"), "utf8");
    const order = [/<script>/, /<script type="module"[^>]*main-/, /rel="modulepreload"[^>]*modulepreload-polyfill-/, /rel="stylesheet"[^>]*main-/, /<div id="root"><\/div>/].map((re) =>
      html.search(re),
    );
    expect(order.every((at) => at >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
  });
});

describe("source rules", () => {
  const sources = walk(resolve(ui, "src")).filter((f) => /\.(ts|tsx)$/.test(f) && !/\.test\.tsx?$/.test(f));

  it("no source sets raw HTML", () => {
    expect(sources.filter((f) => readFileSync(f, "utf8").includes("dangerouslySetInnerHTML")).map((f) => relative(ui, f))).toEqual([]);
  });

  it("only the bridge module reaches the host", () => {
    const outside = sources.filter((f) => !f.includes(`${join("lib", "bridge")}`));
    const offenders = outside.filter((f) => /window\.webkit|messageHandlers|["'`]\/ipc\/|__tolva_emit|new EventSource/.test(readFileSync(f, "utf8")));
    expect(offenders.map((f) => relative(ui, f))).toEqual([]);
  });

  it("the bridge imports no feature: nothing outside lib/", () => {
    const bridge = sources.filter((f) => f.includes(`${join("lib", "bridge")}`));
    const offenders = bridge.flatMap((f) =>
      [...readFileSync(f, "utf8").matchAll(/from\s+"(\.{1,2}\/[^"]+)"/g)]
        .map((m) => m[1])
        .filter((spec) => !resolve(f, "..", spec).startsWith(resolve(ui, "src/lib")))
        .map((spec) => `${relative(ui, f)} -> ${spec}`),
    );
    expect(offenders).toEqual([]);
  });

  it("layout uses logical sides only", () => {
    const physical = /\b(?:ml|mr|pl|pr|left|right|border-l|border-r|rounded-l|rounded-r|rounded-tl|rounded-tr|rounded-bl|rounded-br|text-left|text-right)-[\w[\]./-]+/;
    const offenders = sources.filter((f) => f.endsWith(".tsx") && physical.test(readFileSync(f, "utf8")));
    expect(offenders.map((f) => relative(ui, f))).toEqual([]);
  });
});
