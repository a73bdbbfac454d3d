import { fireEvent, render, screen, cleanup } from "@testing-library/react";
import i18next from "i18next";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { ErrorLine } from "../../components/ui";
import { createHttpHost, type HttpEnv } from "../bridge/http";
import { failureEnvelope } from "../bridge/webkit";
import { ErrorCard } from "./ErrorCard";
import { FAILURES, type FailureId } from "./failures.gen";
import { clearFailures, failureOf } from "./failures";

// Sample values for every parameter name of the catalogue: the kind of value the back end puts
// there (a slug, a version, an OS message, a status with its reason, an address).
const SAMPLE: Record<string, string> = {
  project: "sodium",
  loader: "fabric",
  game: "1.20.1",
  failed: "1",
  total: "3",
  file: "sodium-0.5.8.jar",
  reason: "HTTP 503 Service Unavailable",
  url: "http://127.0.0.1:8080/cdn/data/sodium.jar",
  version: "0.5.8",
  name: "Terralith",
  dependency: "forge",
  status: "500 Internal Server Error",
  world: "New World",
  filename: "sodium-0.5.8.jar",
  path: "/home/p/.local/share/app.tolva.launcher/instances/a/mods/x.jar",
  folder: "/home/p/.local/share/app.tolva.launcher/instances/a",
  reasons: "https://127.0.0.1:8080/a.jar: HTTP 503 Service Unavailable | https://127.0.0.1:8081/a.jar: timed out",
  api: "public-servers",
  id: "7",
  step: "Xbox Live",
  site: "minecraft.net",
  major: "21",
  error: "java.lang.IllegalStateException: no class",
  output: "at optifine.Patcher.main(Patcher.java:12)",
  wanted: "neoforge",
  first: "Survival",
  last: "Survival",
  count: "20",
  target: "/home/p/.local/share/app.tolva.launcher/instances/a/screenshots",
  how: "signal 9 (Killed)",
  library: "/home/p/.local/share/app.tolva.launcher/libraries/net/minecraftforge/binarypatcher/1.1.1/binarypatcher-1.1.1.jar",
  processor: "net.minecraftforge.binarypatcher.ConsoleTool",
  expected: "1a2b3c4d",
  got: "5e6f7a8b",
  component: "java-runtime-delta",
  platform: "linux",
  entry: "bin/java",
  type: "fifo",
};
// What a context entry wraps in the samples: a library's own message.
const CAUSE = "Failed to open /home/p/.local/share/app.tolva.launcher/store/x.zip: Not a zip archive";

function sampleText(id: FailureId): { text: string; params: Record<string, string> } {
  const entry = FAILURES[id];
  const params = Object.fromEntries(entry.params.map((p) => [p, SAMPLE[p] ?? "x"]));
  const text = entry.text.replace(/\{([a-z_]+)\}/g, (_, p: string) => params[p] ?? "");
  return { text: entry.context ? `${text}: ${CAUSE}` : text, params };
}

// The texts a player met, as the back end sends them: with the entry its reply names, or none.
const QUOTED: ReadonlyArray<readonly [string, FailureId | null]> = [
  ["no build of X for fabric 1.20.1", "content_no_build"],
  ["Invalid Tolva pack URL", "modpack_url_invalid"],
  ["Modpack installation is incomplete. Wait for installation to finish, or remove the interrupted instance and install the pack again.", "modpack_incomplete"],
  ["reading modpack ZIP: Not a zip archive", "modpack_zip_unreadable"],
  ["The archive runtime disagrees with this release's advertised Minecraft version or loader.", "modpack_runtime_disagrees"],
  ["Cannot reserve a new instance folder: File exists", "modpack_folder_taken"],
  ["1 of 1 downloads failed, first: http://127.0.0.1:41234/cdn/data/sodium.jar: hash mismatch: expected 1a2b, got 3c4d", "content_downloads_failed"],
  ["no configured or origin source answered for https://127.0.0.1:41234/v2/project/unknown/version: https://127.0.0.1:41234/v2/project/unknown/version: HTTP 404 Not Found", null],
  ["1 of 1 downloads failed, first: http://127.0.0.1:41234/cdn/data/a.jar: HTTP 503 Service Unavailable", "content_downloads_failed"],
  ["invalid args `versions` for command `modrinth_install`: invalid type: null, expected a sequence", null],
  ["this share link is expired, revoked, or no longer available", "share_link_gone"],
  ["this is not a valid Tolva share link", "share_link_invalid"],
  ["the game-server API returned 410 Gone", "hosted_api_status"],
  ["the game-server API returned 404 Not Found", "hosted_api_status"],
  ["the game-server API returned 500 Internal Server Error", "hosted_api_status"],
  ["the game-server API returned 429 Too Many Requests", "hosted_api_status"],
  ["resolving the Tolva share link: Operation timed out after 5001 milliseconds with 0 bytes received", null],
  ["asking tolva-auth to start a device authorization: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "maker_sign_in_start"],
  ["parsing the version manifest: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'", null],
  ["recording the instance: database or disk is full", null],
  ["an instance already exists with this folder name; choose another name", "instance_folder_taken"],
  ["a game is already running", "game_already_running"],
];

const ROWS: ReadonlyArray<{ label: string; text: string; failure: { id: FailureId; params: Record<string, string> } | null }> = [
  ...(Object.keys(FAILURES) as FailureId[]).map((id) => {
    const { text, params } = sampleText(id);
    return { label: `entry ${id}`, text, failure: { id, params } };
  }),
  ...QUOTED.map(([text, id]) => ({
    label: `quoted "${text.slice(0, 50)}"`,
    text,
    failure: id ? { id, params: paramsFrom(id, text) } : null,
  })),
];

// The parameters of a quoted text, read back from its entry's template.
function paramsFrom(id: FailureId, text: string): Record<string, string> {
  const entry = FAILURES[id];
  const pattern = entry.text.replace(/[.*+?^$()|[\]\\]/g, "\\$&").replace(/\\?\{([a-z_]+)\\?\}/g, "(.+?)");
  const match = new RegExp(`^${pattern}${entry.context ? "(?::.*)?" : ""}$`, "s").exec(text);
  if (!match) throw new Error(`${text} does not fit ${id}`);
  return Object.fromEntries(entry.params.map((p, i) => [p, match[i + 1] ?? ""]));
}

// Sends the failure through the real HTTP transport, as the headless bridge answers it.
async function deliver(text: string, failure: unknown): Promise<string> {
  const env: HttpEnv = {
    location: { href: "http://127.0.0.1:1/", origin: "http://127.0.0.1:1" },
    fetch: (async () => new Response(JSON.stringify({ ok: false, error: text, ...(failure ? { failure } : {}) }))) as typeof fetch,
  };
  try {
    await createHttpHost(env, "token").invoke("some_command", {});
  } catch (reason) {
    return reason as string;
  }
  throw new Error("the call did not fail");
}

const LATIN_SENTENCE = /[A-Za-z][A-Za-z'’]*(?:[ ,;:]+[A-Za-z][A-Za-z'’]*){2,}/;
const URL_LIKE = /[a-z]+:\/\/|\b\d{1,3}(?:\.\d{1,3}){3}\b/i;
const PORT = /(?:port\s*\d+|:\d{2,5}\b)/i;
const PATH = /(?:^|[\s(])(?:\/[\w.-]+){2,}|[A-Za-z]:\\/;
const STATUS = /\b[1-5]\d\d\b/;

/** The text a player reads with "Details" closed. */
function shown(): string {
  return screen
    .getAllByRole("alert")
    .map((el) => el.textContent ?? "")
    .join(" | ");
}

afterEach(cleanup);

describe("every failure reads as a sentence of the page's language", () => {
  beforeAll(async () => {
    clearFailures();
    await initI18n(i18next, "fa");
  });

  it.each(ROWS)("in Persian: $label", async ({ text, failure }) => {
    const error = await deliver(text, failure);
    expect(error).toBe(text);
    expect(failureOf(error)).toEqual(failure);
    await i18next.changeLanguage("fa");
    for (const view of [<ErrorCard key="card" error={error} variant="inline" />, <ErrorLine key="line" text={error} />]) {
      const { unmount } = render(view);
      const visible = shown();
      for (const [name, pattern] of [["a Latin sentence", LATIN_SENTENCE], ["an address", URL_LIKE], ["a port", PORT], ["a path", PATH], ["a status code", STATUS]] as const) {
        expect(pattern.test(visible), `${name} in ${JSON.stringify(visible)}`).toBe(false);
      }
      // The raw text waits behind "Details", whole, or is not shown at all (a short rate limit).
      const details = screen.queryByRole("button", { name: "جزئیات" });
      if (details) {
        fireEvent.click(details);
        expect(screen.getByText((_, el) => el?.tagName === "PRE" && el.textContent === error.trim())).toBeInTheDocument();
      } else {
        expect(visible).not.toContain(error.trim());
      }
      unmount();
    }
  });

  it.each(ROWS)("in English: $label", async ({ text, failure }) => {
    const error = await deliver(text, failure);
    await i18next.changeLanguage("en");
    render(<ErrorCard error={error} variant="inline" />);
    const visible = shown().replace(/Details$/, "");
    expect(visible).not.toMatch(/[{}]/);
    expect(visible).toMatch(/[a-z][.!]\s*|\S+ \S+ \S+/i);
    for (const pattern of [URL_LIKE, PORT, PATH, STATUS]) expect(visible).not.toMatch(pattern);
    if (failure && !/\b(429|404|410)\b|too many requests|timed out|failed to connect|hash mismatch|sha512/i.test(text)) {
      // A catalogued failure shows its own sentence, with its values in it (a kind the text shows,
      // such as a rate limit, has the kind's sentence instead).
      const sentence = i18next.t(`failure.${failure.id}` as never, Object.fromEntries(Object.entries(failure.params).map(([k, v]) => [k, /^\d+$/.test(v) ? Number(v) : v])));
      expect(visible).toContain(sentence);
    }
  });
});

describe("the kinds a failure text shows, whatever its entry", () => {
  beforeAll(async () => {
    await initI18n(i18next, "en");
  });

  it.each([
    ["the game-server API returned 429 Too Many Requests", "hosted_api_status", "Too many requests"],
    ["resolving the Tolva share link: Operation timed out after 5001 milliseconds with 0 bytes received", null, "Connection problem"],
    ["asking tolva-auth to start a device authorization: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "maker_sign_in_start", "Connection problem"],
    ["1 of 1 downloads failed, first: http://127.0.0.1:1/cdn/data/sodium.jar: hash mismatch: expected 1a, got 2b", "content_downloads_failed", "A file arrived damaged"],
    ["no configured or origin source answered for https://127.0.0.1:1/v2/project/gone: https://127.0.0.1:1/v2/project/gone: HTTP 404 Not Found", null, "No longer available"],
    ["the game-server API returned 410 Gone", "hosted_api_status", "No longer available"],
    ["recording the instance: database or disk is full", null, "Not enough disk space"],
  ] as const)("%s", async (text, id, title) => {
    const failure = id ? { id, params: paramsFrom(id, text) } : null;
    render(<ErrorCard error={await deliver(text, failure)} variant="inline" />);
    expect(screen.getByRole("alert")).toHaveTextContent(title);
  });

  it.each([
    [
      "a tampered file caught while its set downloaded",
      "1 of 1 downloads failed, first: https://127.0.0.1:41234/cdn/data/AANobbMI/sodium-0.5.8.jar: all sources failed for https://127.0.0.1:41234/cdn/data/AANobbMI/sodium-0.5.8.jar: https://127.0.0.1:41234/cdn/data/AANobbMI/sodium-0.5.8.jar: hash mismatch: expected 1a2b, got 3c4d",
      "content_downloads_failed",
    ],
    ["a tampered file caught by its SHA-512 after the set", "sodium-0.5.8.jar does not match its sha512", "content_file_damaged"],
  ] as const)("%s names the damaged file", async (_, text, id) => {
    render(<ErrorCard error={await deliver(text, { id, params: paramsFrom(id, text) })} variant="inline" />);
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("A file arrived damaged");
    expect(alert).toHaveTextContent("sodium-0.5.8.jar arrived damaged, so it was not installed.");
    expect(alert.textContent).not.toMatch(/127\.0\.0\.1|https?:/);
  });

  it("the page's own short messages stay as they are; a back-end text outside the catalogue gets the general sentence", async () => {
    render(<ErrorLine text="Choose a modpack file first." />);
    expect(screen.getByRole("alert").textContent).toBe("Choose a modpack file first.");
    cleanup();
    render(<ErrorLine text={await deliver("database is poisoned", null)} />);
    expect(screen.getByRole("alert")).toHaveTextContent("Something went wrong");
    expect(screen.getByRole("alert")).not.toHaveTextContent("database is poisoned");
  });

  it("the desktop shell's envelope carries the same entry; a plain message is the text", () => {
    const text = "this is not a valid Tolva share link";
    expect(failureEnvelope(JSON.stringify({ ok: false, error: text, failure: { id: "share_link_invalid", params: {} } }))).toEqual({
      error: text,
      failure: { id: "share_link_invalid", params: {} },
    });
    expect(failureEnvelope("Command x not found")).toEqual({ error: "Command x not found", failure: null });
    expect(failureEnvelope('{"ok":false, broken')).toEqual({ error: '{"ok":false, broken', failure: null });
  });
});
