import { describe, expect, it } from "vitest";
import { HostFailure } from "./failures";
import { describeError, errorCategory, errorSentence, formatDownloadFailures, isCancelled, isRetryable, isModpackInstallCancelled, isReviewCancelled, isSessionExpired, namesCommand, needsSentence } from "./classify";

const line141 = "x".repeat(141);

describe("describeError", () => {
  it.each([
    {
      text: "downloading client: DISK_FULL:1073741824:524288000",
      want: { kind: "disk", title: { key: "error.diskFullTitle" }, message: { key: "error.diskFull" }, disk: { needed: 1073741824, available: 524288000 }, detail: null },
    },
    { text: "DISK_FULL:0:10", want: { kind: "disk", detail: null }, noChip: true },
    {
      text: "writing /data/x.jar: There is not enough space on the disk. (os error 112)",
      want: { kind: "disk", detail: "writing /data/x.jar: There is not enough space on the disk. (os error 112)" },
      noChip: true,
    },
    { text: "HTTP status 429 from https://api.modrinth.com", want: { kind: "rateLimit", title: { key: "error.rateLimitTitle" }, detail: null } },
    { text: "HTTP 4290 weird", want: { kind: "generic", title: "HTTP 4290 weird" } },
    { text: `Too Many Requests ${"y".repeat(90)}`, want: { kind: "rateLimit", detail: `Too Many Requests ${"y".repeat(90)}` } },
    {
      text: "error sending request for url (https://x/): dns error",
      want: { kind: "network", title: { key: "error.networkTitle" }, message: { key: "error.network" } },
    },
    { text: "a game is already running", want: { kind: "generic", title: "a game is already running", message: "", detail: null, rawDetail: null } },
    { text: line141, want: { kind: "generic", title: { key: "error.genericTitle" }, message: `${"x".repeat(137)}…`, detail: line141 } },
    { text: "x".repeat(140), want: { kind: "generic", title: "x".repeat(140), detail: null } },
    { text: "first line\nsecond line", want: { kind: "generic", title: { key: "error.genericTitle" }, message: "first line", detail: "first line\nsecond line" } },
    { text: "could not open HTTPS://host/page", want: { kind: "generic", title: { key: "error.genericTitle" }, message: "could not open HTTPS://host/page" } },
    { text: "removing dir: OS Error 5", want: { kind: "generic", title: { key: "error.genericTitle" } } },
    { text: "  padded message  ", want: { kind: "generic", title: "padded message" } },
  ])("$text", ({ text, want, noChip }: { text: string; want: object; noChip?: boolean }) => {
    const d = describeError(text);
    expect(d).toMatchObject(want);
    if (noChip) expect(d.disk).toBeUndefined();
  });

  it("counts failed downloads and words a time-out as such", () => {
    const text = [
      "all sources failed for https://libraries.example.org/org/lwjgl/lwjgl-3.3.3.jar: https://libraries.example.org/org/lwjgl/lwjgl-3.3.3.jar: HTTP 404 | https://mirror.example.net/lwjgl-3.3.3.jar: operation timed out",
      "all sources failed for https://resources.example.org/ab/abcdef: https://resources.example.org/ab/abcdef: connection reset",
      "all sources failed for https://resources.example.org/cd/My%20File.ogg: https://resources.example.org/cd/My%20File.ogg: HTTP 500",
    ].join("\n");
    const d = describeError(text);
    expect(d).toMatchObject({ kind: "network", title: { key: "error.downloadFailedTitle" }, message: { key: "error.downloadTimeout", values: { count: 3 } }, rawDetail: text });
    expect(d.detail).toBe(
      [
        "lwjgl-3.3.3.jar — libraries.example.org: HTTP 404 · mirror.example.net: operation timed out",
        "abcdef — resources.example.org: connection reset",
        "My File.ogg — resources.example.org: HTTP 500",
      ].join("\n"),
    );
    expect(describeError("all sources failed for https://h.example/a.jar: HTTP 404").message).toEqual({ key: "error.downloadFailed", values: { count: 1 } });
  });

  it.each([
    "hash mismatch for https://h.example/a.jar: expected 00, got 11",
    "sha1 mismatch for https://h.example/a.jar: expected 00, got 11",
    "lumen.jar did not match its sha1",
    "config/a.toml failed sha1 verification in local store",
    "the file does not match its sha512",
  ])("a damaged file reads as damaged, not as a connection problem: %s", (text) => {
    expect(describeError(text)).toMatchObject({ title: { key: "error.damagedTitle" }, detail: text });
  });

  it("a set of content downloads the back end summed up reads as its own count, not as the game's files", () => {
    const text = "1 of 2 downloads failed, first: https://cdn.example/data/a/lumen.jar: all sources failed for https://cdn.example/data/a/lumen.jar: https://cdn.example/data/a/lumen.jar: HTTP 503 Service Unavailable";
    const failure = new HostFailure(text, {
      kind: "http_status",
      status: 503,
      count: 1,
      entry: { id: "content_downloads_failed", params: { failed: "1", total: "2", file: "https://cdn.example/data/a/lumen.jar", reason: "HTTP 503" } },
    });
    expect(describeError(failure)).toMatchObject({ title: { key: "failure.content_downloads_failed", values: { failed: 1, total: 2 } }, message: "", rawDetail: text, retry: true });
  });
});

describe("formatDownloadFailures", () => {
  it.each([
    ["all sources failed for https://host.example: refused", "host.example — refused"],
    ["All Sources Failed For http://127.0.0.1:8080/v/x.json: http://127.0.0.1:8080/v/x.json: HTTP 503", "x.json — 127.0.0.1: HTTP 503"],
    ["something else entirely", "something else entirely"],
  ])("%s", (line, want) => {
    expect(formatDownloadFailures([line])).toBe(want);
  });
});

describe("errorCategory", () => {
  it.each([
    ["modpack installation cancelled", "cancelled"],
    ["DISK_FULL:1:2", "other"],
    ["sha1 mismatch for x.jar", "integrity"],
    ["No space left on device", "storage"],
    ["Permission denied (os error 13)", "permission"],
    ["connection refused", "network"],
    ["no maven source answered for https://h.example/b.jar", "network"],
    ["all sources failed for https://h.example/a.jar: HTTP 503", "network"],
    ["invalid mrpack index", "archive"],
    ["forge processor failed", "runtime"],
    ["version mismatch", "compatibility"],
    ["something odd", "other"],
  ])("%s is %s", (text, category) => {
    expect(errorCategory(text)).toBe(category);
  });
});

describe("a failure with a kind is told by its kind, whatever its text says", () => {
  const f = (text: string, fields: ConstructorParameters<typeof HostFailure>[1]) => new HostFailure(text, fields);
  it.each([
    ["a closed sign-in window", f("Sign-in cancelled", { kind: "cancelled" }), { cancelled: true, retry: false, category: "cancelled" }],
    ["a cancel whose text says nothing of it", f("stopped", { kind: "cancelled" }), { cancelled: true, retry: false, category: "cancelled" }],
    ["a text that says cancelled but is a fault", f("download cancelled by a bug", { kind: "internal" }), { cancelled: false, retry: false, category: "other" }],
    ["a timed-out read", f("sha1 mismatch? no: a slow host", { kind: "timed_out" }), { cancelled: false, retry: true, category: "network" }],
    ["a host away", f("x", { kind: "unreachable" }), { cancelled: false, retry: true, category: "network" }],
    ["a damaged file", f("connection reset while reading", { kind: "damaged", check: "size" }), { cancelled: false, retry: true, category: "integrity" }],
    ["a captive portal", f("parsing the version manifest: syntax error; last read: '<'", { kind: "bad_document" }), { cancelled: false, retry: true, category: "archive" }],
    ["a locked store", f("database is locked", { kind: "store_locked" }), { cancelled: false, retry: true, category: "storage" }],
    ["a read-only store", f("attempt to write a readonly database", { kind: "store_read_only" }), { cancelled: false, retry: false, category: "permission" }],
    ["a full disk", f("no space", { kind: "disk_full", required: 1, available: 0 }), { cancelled: false, retry: false, category: "storage" }],
    ["a rate limit", f("x", { kind: "http_status", status: 429 }), { cancelled: false, retry: true, category: "network" }],
    ["a service error", f("x", { kind: "http_status", status: 503 }), { cancelled: false, retry: true, category: "network" }],
    ["a gone item", f("x", { kind: "http_status", status: 404 }), { cancelled: false, retry: false, category: "network" }],
    ["a refusal, told by its words", f("unsupported modpack game: bedrock", { kind: "refused" }), { cancelled: false, retry: false, category: "compatibility" }],
    ["a fault", f("connection refused", { kind: "internal" }), { cancelled: false, retry: false, category: "other" }],
    ["a failure saved before kinds", f("download cancelled", {}), { cancelled: true, retry: false, category: "cancelled" }],
  ] as const)("%s", (_, failure, want) => {
    expect({ cancelled: isCancelled(failure), retry: isRetryable(failure), category: errorCategory(failure) }).toEqual(want);
  });
});

describe("text tests", () => {
  it.each([
    ["Download Cancelled", { cancelled: true, modpack: false, review: false }],
    ["installing: Modpack installation cancelled", { cancelled: true, modpack: true, review: false }],
    ["modpack review cancelled", { cancelled: false, modpack: false, review: true }],
    ["cancelled by nobody", { cancelled: false, modpack: false, review: false }],
  ])("%s", (text, want) => {
    expect({ cancelled: isCancelled(text), modpack: isModpackInstallCancelled(text), review: isReviewCancelled(text) }).toEqual(want);
  });

  // A failure that carries a kind or an entry is told by them alone, whatever its text says.
  it.each([
    ["an install the player cancelled", new HostFailure("modpack installation cancelled", { kind: "cancelled", entry: { id: "modpack_install_cancelled", params: {} } }), { cancelled: true, modpack: true, review: false, session: false }],
    ["a review the player cancelled", new HostFailure("modpack review cancelled", { kind: "cancelled", entry: { id: "modpack_review_cancelled", params: {} } }), { cancelled: true, modpack: false, review: true, session: false }],
    ["a download cancelled inside a modpack's words", new HostFailure("installing modpack installation cancelled: download cancelled", { kind: "cancelled" }), { cancelled: true, modpack: false, review: false, session: false }],
    ["an expired session, named by its entry", new HostFailure("loading your game servers: x", { kind: "refused", entry: { id: "maker_session_expired", params: {} } }), { cancelled: false, modpack: false, review: false, session: true }],
    ["another failure that quotes the expiry text", new HostFailure("server said: your Tolva session has expired -- sign in again; modpack review cancelled", { kind: "internal" }), { cancelled: false, modpack: false, review: false, session: false }],
  ] as const)("%s", (_, failure, want) => {
    expect({ cancelled: isCancelled(failure), modpack: isModpackInstallCancelled(failure), review: isReviewCancelled(failure), session: isSessionExpired(failure) }).toEqual(want);
  });

  it("recognises the session expiry inside a longer text only as written", () => {
    expect(isSessionExpired("tolva_servers: your Tolva session has expired -- sign in again")).toBe(true);
    expect(isSessionExpired("Your Tolva session has expired")).toBe(false);
  });
});

describe("texts a player never sees as they are", () => {
  const sentence = (key: string, values?: Record<string, unknown>) => (values ? `${key}(${JSON.stringify(values)})` : key);

  it.each([
    ["modrinth_plan is not available yet", { title: { key: "error.unavailableTitle" }, message: { key: "error.unavailable" }, detail: "modrinth_plan is not available yet" }],
    ["tolva_servers is not available yet", { title: { key: "error.unavailableTitle" } }],
    ["invalid args `playerName` for command `launch`: invalid type", { title: { key: "error.genericTitle" }, message: "", detail: "invalid args `playerName` for command `launch`: invalid type" }],
    ["list_worlds: database is locked", { title: { key: "error.genericTitle" }, message: "" }],
  ])("%s", (text, want) => {
    expect(describeError(text)).toMatchObject(want);
    expect(needsSentence(text)).toBe(true);
    expect(errorSentence(text, sentence)).not.toMatch(/[a-z]+_[a-z_]+/);
  });

  it("a command's name is a whole word, so a text with an ordinary word stays as it is", () => {
    expect(namesCommand("the launch did not start")).toBe(false);
    expect(namesCommand("my_list_instances_x")).toBe(false);
    expect(namesCommand("list_instances failed")).toBe(true);
    expect(needsSentence("Microsoft sign-in timed out; try again")).toBe(false);
    expect(errorSentence("Microsoft sign-in timed out; try again", sentence)).toBe("Microsoft sign-in timed out; try again");
  });
});

describe("failed downloads name the file or the loader, never the address", () => {
  it.each([
    [
      "installing the client: no mirror source answered for https://mirror.example/v1/objects/abc/client.jar (tried: https://mirror.example/v1/objects/abc/client.jar: HTTP 503)",
      "client.jar",
    ],
    ["no configured or origin source answered for https://maven.example/net/fabricmc/fabric-loader-0.16.9.jar", "fabric-loader-0.16.9.jar"],
    ["installing forge: error sending request for url (https://files.example/forge/1.20.1/forge-installer.jar)", "forge-installer.jar"],
    ["listing neoforge builds: connection refused", "NeoForge"],
  ])("%s", (text, file) => {
    const d = describeError(text);
    expect(d).toMatchObject({ kind: "network", title: { key: "error.downloadFailedTitle" }, message: { key: "error.downloadFileFailed", values: { file } }, detail: text });
    expect(JSON.stringify(d.message)).not.toContain("https://");
  });

  it("a download that no source answered counts as a network failure in usage events", () => {
    expect(errorCategory("no mirror source answered for https://m.example/a.jar")).toBe("network");
  });

  it("an address without a file and no loader stays a connection problem", () => {
    expect(describeError("error sending request for url (https://x/): dns error")).toMatchObject({ title: { key: "error.networkTitle" } });
  });
});
