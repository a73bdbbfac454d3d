import { describe, expect, it } from "vitest";
import { textCategory } from "../errors/classify";
import { CrashReporter, dsnParses, scrubEvent, type CrashClient } from "./crash";

function reporter() {
  const sent: Array<{ message: string; tags: Record<string, string>; fingerprint: string[] }> = [];
  let started = 0;
  let now = 0;
  const client: CrashClient = {
    start: () => void (started += 1),
    reportMessage: (message, tags, fingerprint) => sent.push({ message, tags, fingerprint }),
  };
  const r = new CrashReporter(client, () => now);
  return { r, sent, started: () => started, advance: (ms: number) => (now += ms) };
}

const DSN = "https://0123456789abcdef0123456789abcdef@crash.example.org/17";

describe("crash reporting", () => {
  it.each([
    ["", false],
    ["   ", false],
    ["not a dsn", false],
    ["https://short@crash.example.org/17", false],
    [DSN, true],
    ["https://0123456789abcdef0123456789abcdef@crash.example.org:8443/prefix/17", true],
  ])("DSN %j parses: %s", (dsn, ok) => {
    expect(dsnParses(dsn)).toBe(ok);
    const { r, started } = reporter();
    expect(r.init({ dsn, organization: "tolva", project: "tolva-launcher" })).toBe(ok);
    expect(started()).toBe(ok ? 1 : 0);
  });

  it("sends nothing while off", () => {
    const { r, sent } = reporter();
    r.init({ dsn: "", organization: "tolva", project: "tolva-launcher" });
    r.reportInstallFailure("install", "connection reset");
    expect(sent).toEqual([]);
  });

  it("reports once a minute per operation and category, without the failure's text", () => {
    const { r, sent, advance } = reporter();
    r.init({ dsn: DSN, organization: "tolva", project: "tolva-launcher" });
    r.reportInstallFailure("install", "fetching https://secret.example/token=abc: connection reset");
    advance(59_999);
    r.reportInstallFailure("install", "timed out");
    r.reportInstallFailure("install", "sha1 mismatch");
    r.reportInstallFailure("modpack_install", "timed out");
    advance(1);
    r.reportInstallFailure("install", "dns error");
    expect(sent.map((s) => s.message)).toEqual([
      "Launcher installation failed: install (network)",
      "Launcher installation failed: install (integrity)",
      "Launcher installation failed: modpack_install (network)",
      "Launcher installation failed: install (network)",
    ]);
    expect(sent[0]).toEqual({
      message: "Launcher installation failed: install (network)",
      tags: { feature: "installation", operation: "install", category: "network", handled: "true" },
      fingerprint: ["launcher-install", "install", "network"],
    });
    expect(JSON.stringify(sent)).not.toContain("secret");
  });

  // The reports count failures under the categories of the usage events: one table.
  it.each([
    ["all download sources failed", "network"],
    ["all sources failed for https://h.example/a.jar: HTTP 503", "network"],
    ["no maven source answered for https://h.example/b.jar", "network"],
    ["hash mismatch", "integrity"],
    ["version mismatch", "compatibility"],
    ["download cancelled", "cancelled"],
    ["no compatible loader", "compatibility"],
  ])("report category of %j is %s", (text, category) => {
    const { r, sent } = reporter();
    r.init({ dsn: DSN, organization: "tolva", project: "tolva-launcher" });
    r.reportInstallFailure("install", text);
    expect(sent[0]?.tags.category).toBe(category);
    expect(textCategory(text)).toBe(category);
  });

  it("strips the user and the request's private parts from every event", () => {
    const event = scrubEvent({
      user: { id: "u" },
      request: { url: "http://x/", cookies: { a: "b" }, data: "d", headers: { h: "v" }, query_string: "token=1" },
    });
    expect(event).toEqual({ request: { url: "http://x/" } });
  });
});
