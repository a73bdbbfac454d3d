import { act, fireEvent, render, screen, cleanup } from "@testing-library/react";
import i18next from "i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../i18n";
import { ErrorLine } from "../../components/ui";
import { createHttpHost, type HttpEnv } from "../bridge/http";
import { failureEnvelope } from "../bridge/webkit";
import { ErrorCard } from "./ErrorCard";
import { describeError } from "./classify";
import { FAILURES, type FailureId } from "./failures.gen";
import { HostFailure, type FailureKind, type FailureRecord } from "./failures";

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

// Every kind without an entry, as the back end sends it, with the title and advice the card must
// choose (the keys written out: a change of sentence is a decision, not a refactor).
const KIND_ROWS: ReadonlyArray<{ label: string; text: string; wire: FailureRecord; title: string; message: string | null }> = [
  { label: "a gone item (404)", text: "HTTP 404 from https://127.0.0.1:1/v2/project/x", wire: { kind: "http_status", status: 404, subject: "https://127.0.0.1:1/v2/project/x" }, title: "error.goneTitle", message: "error.kind.gone" },
  { label: "a gone item (410)", text: "HTTP 410 from https://127.0.0.1:1/t-1.0", wire: { kind: "http_status", status: 410, subject: "https://127.0.0.1:1/t-1.0" }, title: "error.goneTitle", message: "error.kind.gone" },
  { label: "a rate limit", text: "HTTP 429 from https://127.0.0.1:1/search", wire: { kind: "http_status", status: 429 }, title: "error.rateLimitTitle", message: "error.rateLimit" },
  { label: "a refusal (401)", text: "HTTP 401", wire: { kind: "http_status", status: 401 }, title: "error.kind.deniedTitle", message: "error.kind.denied" },
  { label: "a refusal (403)", text: "HTTP 403", wire: { kind: "http_status", status: 403 }, title: "error.kind.deniedTitle", message: "error.kind.denied" },
  { label: "a service in trouble", text: "HTTP 503 Service Unavailable", wire: { kind: "http_status", status: 503 }, title: "error.kind.serviceTitle", message: "error.kind.service" },
  { label: "another status", text: "HTTP 418", wire: { kind: "http_status", status: 418 }, title: "error.kind.statusTitle", message: "error.kind.status" },
  { label: "a host away", text: "Could not resolve host: 127.0.0.1", wire: { kind: "unreachable", subject: "https://127.0.0.1:1/" }, title: "error.networkTitle", message: "error.network" },
  { label: "a slow host", text: "Operation timed out after 5001 milliseconds", wire: { kind: "timed_out" }, title: "error.kind.timedOutTitle", message: "error.kind.timedOut" },
  { label: "a damaged file", text: "size mismatch for x.mrpack: expected 10, got 4", wire: { kind: "damaged", check: "size", subject: "x.mrpack" }, title: "error.damagedTitle", message: "error.kind.damaged" },
  {
    label: "a captive portal in place of the version list",
    text: "parsing the version manifest: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'",
    wire: { kind: "bad_document", subject: "version_manifest_v2.json" },
    title: "error.kind.badDocumentTitle",
    message: "error.kind.badDocument",
  },
  { label: "a locked store", text: "recording the instance: database is locked", wire: { kind: "store_locked" }, title: "error.kind.storeLockedTitle", message: "error.kind.storeLocked" },
  { label: "a read-only store", text: "recording the instance: attempt to write a readonly database", wire: { kind: "store_read_only" }, title: "error.kind.storeReadOnlyTitle", message: "error.kind.storeReadOnly" },
  { label: "a refusal without an entry", text: "no", wire: { kind: "refused" }, title: "error.genericTitle", message: "error.unexplained" },
  { label: "a fault", text: "std::bad_variant_access in instances/commands.cpp", wire: { kind: "internal" }, title: "error.kind.internalTitle", message: "error.kind.internal" },
  { label: "a full disk", text: "writing client.jar: No space left on device", wire: { kind: "disk_full", required: 1073741824, available: 524288000 }, title: "error.diskFullTitle", message: "error.diskFull" },
];

// The advice each kind puts under an entry that wraps a cause.
const ADVICE: ReadonlyArray<readonly [string, FailureRecord, string | null]> = [
  ["unreachable", { kind: "unreachable" }, "error.network"],
  ["timed_out", { kind: "timed_out" }, "error.kind.timedOut"],
  ["damaged", { kind: "damaged", check: "digest" }, "error.kind.damaged"],
  ["bad_document", { kind: "bad_document" }, "error.kind.badDocument"],
  ["store_locked", { kind: "store_locked" }, "error.kind.storeLocked"],
  ["store_read_only", { kind: "store_read_only" }, "error.kind.storeReadOnly"],
  ["http_status 404", { kind: "http_status", status: 404 }, "error.kind.gone"],
  ["http_status 429", { kind: "http_status", status: 429 }, "error.rateLimit"],
  ["http_status 500", { kind: "http_status", status: 500 }, "error.kind.service"],
  // A refusal is its entry's sentence alone.
  ["refused", { kind: "refused" }, null],
  ["internal", { kind: "internal" }, "error.kind.internal"],
];

const IDS = Object.keys(FAILURES) as FailureId[];

// Sends the failure through the real HTTP transport, as the headless bridge answers it.
async function deliver(text: string, failure: FailureRecord | null): Promise<HostFailure> {
  const env: HttpEnv = {
    location: { href: "http://127.0.0.1:1/", origin: "http://127.0.0.1:1" },
    fetch: (async () => new Response(JSON.stringify({ ok: false, error: text, ...(failure ? { failure } : {}) }))) as typeof fetch,
  };
  try {
    await createHttpHost(env, "token").invoke("some_command", {});
  } catch (reason) {
    expect(reason).toBeInstanceOf(HostFailure);
    return reason as HostFailure;
  }
  throw new Error("the call did not fail");
}

function entryWire(id: FailureId, kind: FailureRecord, params?: Record<string, string>): { text: string; wire: FailureRecord } {
  const sample = sampleText(id);
  return { text: sample.text, wire: { ...kind, id, params: params ?? sample.params } };
}

// The sentence of an entry as the page's texts say it, with its counts as numbers.
function sentenceOf(id: string, params: Record<string, string>): string {
  return i18next.t(`failure.${id}` as never, Object.fromEntries(Object.entries(params).map(([k, v]) => [k, /^\d+$/.test(v) ? Number(v) : v])));
}

const LATIN_SENTENCE = /[A-Za-z][A-Za-z'’]*(?:[ ,;:]+[A-Za-z][A-Za-z'’]*){2,}/;
const URL_LIKE = /[a-z]+:\/\/|\b\d{1,3}(?:\.\d{1,3}){3}\b/i;
const PORT = /(?:port\s*\d+|:\d{2,5}\b)/i;
const PATH = /(?:^|[\s(])(?:\/[\w.-]+){2,}|[A-Za-z]:\\/;
const STATUS = /\b[1-5]\d\d\b/;

/** The text a player reads with "Details" closed. */
function shown(): string {
  return screen
    .queryAllByRole("alert")
    .map((el) => el.textContent ?? "")
    .join(" | ");
}

afterEach(cleanup);

describe("the sentence chosen for every entry with every kind", () => {
  beforeAll(async () => {
    await initI18n(i18next, "en");
  });

  // A context entry says what was being done, and the kind what went wrong and what helps; any
  // other entry's sentence holds both and stands alone.
  it.each(IDS.flatMap((id) => ADVICE.map(([label, kind, advice]) => ({ id, label, kind, advice }))))("$id with $label", ({ id, kind, advice }) => {
    const { text, wire } = entryWire(id, kind);
    const d = describeError(new HostFailure(text, { kind: wire.kind, entry: { id, params: wire.params ?? {} }, status: wire.status }));
    const damagedSet = id === "content_downloads_failed" && kind.kind === "damaged";
    expect(d.title).toMatchObject({ key: damagedSet ? "failure.content_file_damaged" : `failure.${id}` });
    expect(d.message).toEqual(FAILURES[id].context && advice !== null ? { key: advice } : "");
    expect(d.detail).toBe(text);
  });

  it.each(IDS)("%s: a cancel is never a card, a full disk is the disk card", (id) => {
    const { text, wire } = entryWire(id, {});
    expect(describeError(new HostFailure(text, { kind: "cancelled", entry: { id, params: wire.params ?? {} } })).kind).toBe("cancelled");
    expect(describeError(new HostFailure(text, { kind: "disk_full", entry: { id, params: wire.params ?? {} } })).title).toEqual({ key: "error.diskFullTitle" });
  });

  it.each(KIND_ROWS)("$label without an entry", ({ text, wire, title, message }) => {
    const d = describeError(new HostFailure(text, { kind: wire.kind, status: wire.status, required: wire.required, available: wire.available }));
    expect(d.title).toEqual({ key: title });
    expect(d.message).toEqual(message === null ? "" : { key: message });
  });
});

const RENDERED = [
  // Every entry with the kind it mostly comes with: a refusal, or a cause it wraps.
  ...IDS.map((id) => ({ label: `entry ${id}`, ...entryWire(id, { kind: FAILURES[id].context ? "unreachable" : "refused" }) })),
  ...KIND_ROWS.map((row) => ({ label: row.label, text: row.text, wire: row.wire })),
];

describe.each(["fa", "en"] as const)("every failure reads as its sentence in %s", (language) => {
  beforeAll(async () => {
    await initI18n(i18next, language);
  });

  it.each(RENDERED)("$label", async ({ text, wire }) => {
    const error = await deliver(text, wire);
    expect(error.message).toBe(text);
    const d = describeError(error);
    const say = (ref: typeof d.title) => (typeof ref === "string" ? ref : i18next.t(ref.key as never, ref.values));
    for (const view of [<ErrorCard key="card" error={error} variant="inline" />, <ErrorLine key="line" text={error} />]) {
      const { unmount } = render(view);
      const visible = shown();
      // The sentence chosen, in this language: its title, and its message when it has one.
      expect(visible).toContain(say(d.title));
      if (d.message) expect(visible).toContain(say(d.message));
      if (wire.id) expect(visible).toContain(sentenceOf(wire.id, wire.params ?? {}));
      const checks = language === "fa" ? ([LATIN_SENTENCE, URL_LIKE, PORT, PATH, STATUS] as const) : ([URL_LIKE, PORT, PATH, STATUS] as const);
      for (const pattern of checks) expect(pattern.test(visible), `${pattern} in ${JSON.stringify(visible)}`).toBe(false);
      expect(visible).not.toMatch(/[{}]/);
      // The raw text waits behind "Details", whole, or is not shown at all (a full disk's numbers say it).
      const details = screen.queryByRole("button", { name: i18next.t("error.showDetails") });
      if (details) {
        fireEvent.click(details);
        expect(screen.getByText((_, el) => el?.tagName === "PRE" && el.textContent === text.trim())).toBeInTheDocument();
      } else {
        expect(visible).not.toContain(text.trim());
      }
      unmount();
    }
  });
});

describe("the cases players met", () => {
  beforeAll(async () => {
    await initI18n(i18next, "en");
  });

  async function card(text: string, wire: FailureRecord, props: { onRetry?: () => void } = {}) {
    render(<ErrorCard error={await deliver(text, wire)} variant="inline" {...props} />);
    return screen.queryByRole("alert");
  }

  it.each([
    {
      label: "the hosted-server list answering 404 is the service's sentence, not a gone item to refresh",
      text: "the game-server API returned 404 Not Found",
      wire: { kind: "http_status", status: 404, id: "hosted_api_status", params: { status: "404 Not Found" } },
      has: "The game-server service could not do this right now. Try again later.",
      not: /no longer|refresh/i,
    },
    {
      label: "a revoked share link (410) asks the friend for a new link",
      text: "the game-server API returned 410 Gone",
      wire: { kind: "http_status", status: 410, id: "share_link_gone", params: {} },
      has: "This share link has expired or was withdrawn. Ask the friend who sent it for a new one.",
      not: /refresh|no longer there/i,
    },
    {
      label: "a truncated modpack archive is damaged and names the pack, not game files",
      text: "downloading pack.mrpack: size mismatch: expected 4096, got 1024",
      wire: { kind: "damaged", check: "size", subject: "https://127.0.0.1:1/cdn/pack.mrpack", id: "modpack_archive_size_differs", params: {} },
      has: "The downloaded modpack file is not the one this release describes.",
      not: /game file|connection|mrpack/i,
    },
    {
      label: "a captive portal in place of the version list says the network may want a sign-in",
      text: "parsing the version manifest: parse error; last read: '<'",
      wire: { kind: "bad_document", subject: "version_manifest_v2.json" },
      has: "sign in to the network and try again",
      not: /Something went wrong|version_manifest/i,
    },
    {
      label: "a captive portal under a step's entry keeps the step and adds the advice",
      text: "asking tolva-auth to start a device authorization: parse error; last read: '<'",
      wire: { kind: "bad_document", id: "maker_sign_in_start", params: {} },
      has: "Sign-in could not be started. Try again later.",
      not: /Connection problem/,
    },
    {
      label: "a locked store names another program, no SQL and no connection",
      text: "recording the instance: database is locked",
      wire: { kind: "store_locked" },
      has: "Another launcher or program is using the launcher's data. Close it and try again.",
      not: /database|SQL|connection|Download failed/i,
    },
    {
      label: "a read-only store names the data folder",
      text: "recording the instance: attempt to write a readonly database",
      wire: { kind: "store_read_only" },
      has: "The launcher's data folder cannot be written.",
      not: /database|SQL|connection|Download failed/i,
    },
    {
      label: "a Microsoft sign-in that timed out reads its own sentence, not a connection card",
      text: "Microsoft sign-in timed out; try again",
      wire: { kind: "timed_out", id: "ms_sign_in_timed_out", params: {} },
      has: "Signing in took too long. Try again.",
      not: /Connection problem|too long to answer/,
    },
    {
      label: "a rate-limited sign-in step reads its own sentence",
      text: "Xbox Live: too many requests; wait and try again",
      wire: { kind: "http_status", status: 429, id: "ms_step_rate_limited", params: { step: "Xbox Live" } },
      has: "The sign-in service is receiving too many requests. Wait a little and try again.",
      not: /Too many requests/,
    },
    {
      label: "a taken instance folder reads its entry",
      text: "an instance already exists with this folder name; choose another name",
      wire: { kind: "refused", id: "instance_folder_taken", params: {} },
      has: "An instance with this name already exists. Choose another name.",
      not: /Something went wrong/,
    },
  ] as const)("$label", async ({ text, wire, has, not }) => {
    const alert = await card(text, wire as FailureRecord);
    expect(alert).toHaveTextContent(has);
    expect(alert?.textContent).not.toMatch(not);
  });

  it("a fault says so and offers its details to copy, never to try again", async () => {
    const writeText = vi.fn(async () => {});
    Object.assign(navigator, { clipboard: { writeText } });
    const text = "std::bad_variant_access in content/commands.cpp";
    const alert = await card(text, { kind: "internal" }, { onRetry: () => {} });
    expect(alert).toHaveTextContent("The launcher hit a fault");
    expect(alert?.textContent).not.toMatch(/try again/i);
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy log" })));
    expect(writeText).toHaveBeenCalledWith(text);
  });

  it.each([
    ["a closed Microsoft sign-in window", "Sign-in cancelled"],
    ["a cancelled download", "download cancelled"],
  ])("%s shows no card and no line", async (_, text) => {
    const error = await deliver(text, { kind: "cancelled" });
    render(
      <>
        <ErrorCard error={error} />
        <ErrorLine text={error} />
      </>,
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["unreachable", { kind: "unreachable" }, true],
    ["timed_out", { kind: "timed_out" }, true],
    ["damaged", { kind: "damaged" }, true],
    ["bad_document", { kind: "bad_document" }, true],
    ["store_locked", { kind: "store_locked" }, true],
    ["http_status 429", { kind: "http_status", status: 429 }, true],
    ["http_status 502", { kind: "http_status", status: 502 }, true],
    ["http_status 404", { kind: "http_status", status: 404 }, false],
    ["refused", { kind: "refused", id: "datapacks_unsupported", params: { game: "1.12.2" } }, false],
    ["store_read_only", { kind: "store_read_only" }, false],
    ["disk_full", { kind: "disk_full", required: 10, available: 1 }, false],
  ] as const)("the card offers Retry for %s: %s", async (_, wire, offered) => {
    const onRetry = vi.fn();
    await card("x", wire as FailureRecord, { onRetry });
    const retry = screen.queryByRole("button", { name: "Retry" });
    expect(retry !== null).toBe(offered);
    if (retry) {
      fireEvent.click(retry);
      expect(onRetry).toHaveBeenCalledTimes(1);
    }
    cleanup();
    // Without a way to start again, no Retry, whatever the kind.
    await card("x", wire as FailureRecord);
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  it("the line offers Retry as the card does", async () => {
    const onRetry = vi.fn();
    render(<ErrorLine text={await deliver("x", { kind: "timed_out" })} onRetry={onRetry} />);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    cleanup();
    render(<ErrorLine text={await deliver("x", { kind: "refused", id: "game_already_running", params: {} })} onRetry={onRetry} />);
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  it("a summary's count is the sentence's, in the page's digits", async () => {
    const failure = await deliver("https://127.0.0.1:1/a.jar: timed out\nhttps://127.0.0.1:1/b.jar: timed out\nhttps://127.0.0.1:1/c.jar: timed out", { kind: "timed_out", count: 3 });
    render(<ErrorCard error={failure} variant="inline" />);
    expect(screen.getByRole("alert")).toHaveTextContent("3 items failed");
    cleanup();
    await i18next.changeLanguage("fa");
    render(<ErrorCard error={failure} variant="inline" />);
    expect(screen.getByRole("alert")).toHaveTextContent("۳ مورد انجام نشد");
    await i18next.changeLanguage("en");
  });

  it("the disk chip takes the page's digits", async () => {
    const failure = await deliver("writing client.jar: No space left on device", { kind: "disk_full", required: 67108864, available: 4096 });
    await i18next.changeLanguage("fa");
    render(<ErrorCard error={failure} variant="inline" />);
    expect(screen.getByRole("alert").textContent).not.toMatch(/[0-9]/);
    expect(screen.getByRole("alert")).toHaveTextContent("۴");
    await i18next.changeLanguage("en");
  });
});

describe("failures without a kind", () => {
  beforeAll(async () => {
    await initI18n(i18next, "en");
  });

  it("the page's own short messages stay as they are; a back-end text outside every rule gets the general sentence", async () => {
    render(<ErrorLine text="Choose a modpack file first." />);
    expect(screen.getByRole("alert").textContent).toBe("Choose a modpack file first.");
    cleanup();
    render(<ErrorLine text={await deliver("database is poisoned", null)} />);
    expect(screen.getByRole("alert")).toHaveTextContent("Something went wrong");
    expect(screen.getByRole("alert")).not.toHaveTextContent("database is poisoned");
  });

  it("an entry saved before kinds reads its sentence alone", async () => {
    render(<ErrorCard error={await deliver("this is not a valid Tolva share link", { id: "share_link_invalid", params: {} })} variant="inline" />);
    expect(screen.getByRole("alert")).toHaveTextContent(sentenceOf("share_link_invalid", {}));
  });

  it("the desktop shell's envelope carries the same object; a plain message is the text", () => {
    const text = "this is not a valid Tolva share link";
    expect(failureEnvelope(JSON.stringify({ ok: false, error: text, failure: { kind: "refused", id: "share_link_invalid", params: {} } }))).toEqual({
      error: text,
      failure: { kind: "refused", id: "share_link_invalid", params: {} },
    });
    expect(failureEnvelope("Command x not found")).toEqual({ error: "Command x not found", failure: null });
    expect(failureEnvelope('{"ok":false, broken')).toEqual({ error: '{"ok":false, broken', failure: null });
  });
});

// Every kind the back end can send has a row above.
it("the kind rows cover every kind", () => {
  const covered = new Set<FailureKind>([...KIND_ROWS.map((r) => r.wire.kind as FailureKind), "cancelled"]);
  expect([...covered].sort()).toEqual(["bad_document", "cancelled", "damaged", "disk_full", "http_status", "internal", "refused", "store_locked", "store_read_only", "timed_out", "unreachable"]);
});
