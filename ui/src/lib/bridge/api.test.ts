import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { trackOperationsAsTasks } from "../../downloads/operations";
import { downloadTasks } from "../../downloads/store";
import { crashReporter, type CrashClient } from "../telemetry/crash";
import { onSessionExpired } from "../errors/session";
import { api } from "./api";
import { OPERATION_COMMANDS } from "./call";
import { COMMANDS, OPERATIONS, type CommandName } from "./commands.gen";
import type { Host } from "./host";
import { setHost } from "./host-select";
import { WRAPPER_SAMPLES } from "./samples";

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

/** A host that records every request and answers from a per-command script. */
function fakeHost(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const sent: Sent[] = [];
  const host: Host = {
    kind: "http",
    invoke: async (cmd, args) => {
      sent.push({ cmd, args });
      return answer(cmd, args);
    },
    listen: async () => () => {},
  };
  setHost(host);
  return sent;
}

const reports: string[] = [];
const client: CrashClient = { start: () => {}, reportMessage: (message) => reports.push(message) };

let untrack = () => {};
beforeEach(() => {
  reports.length = 0;
  downloadTasks.load();
  untrack = trackOperationsAsTasks();
  // Started once with a fake client, so tracked failures are reported into `reports`.
  (crashReporter as unknown as { client: CrashClient }).client = client;
  crashReporter.init({ dsn: "https://0123456789abcdef0123456789abcdef@crash.example/42", organization: "tolva", project: "tolva-launcher" });
  (crashReporter as unknown as { lastReport: Map<string, number> }).lastReport.clear();
});
afterEach(() => {
  untrack();
  setHost(null);
});

describe("wrappers and commands.json", () => {
  it("every wrapper sends its command with exactly the listed keys, and every command has a wrapper", async () => {
    const sent = fakeHost((cmd) => (cmd === "install" ? { cached: 0, fetched: 0, bytes: 0, failures: [] } : null));
    const problems: string[] = [];
    for (const [wrapper, args] of Object.entries(WRAPPER_SAMPLES)) {
      const before = sent.length;
      await (api[wrapper as keyof typeof api] as (...a: unknown[]) => Promise<unknown>)(...args).catch(() => {});
      const calls = sent.slice(before);
      if (calls.length !== 1) {
        problems.push(`${wrapper} sent ${calls.length} requests`);
        continue;
      }
      const { cmd, args: sentArgs } = calls[0]!;
      const spec = COMMANDS[cmd as CommandName];
      if (!spec) {
        problems.push(`${wrapper} sent unknown command ${cmd}`);
        continue;
      }
      const keys = Object.keys(sentArgs);
      const allowed = new Set<string>([...spec.required, ...spec.optional]);
      for (const key of spec.required) if (!keys.includes(key)) problems.push(`${wrapper} (${cmd}) lacks ${key}`);
      for (const key of keys) if (!allowed.has(key)) problems.push(`${wrapper} (${cmd}) sends unknown key ${key}`);
      for (const [key, value] of Object.entries(sentArgs)) if (value === undefined) problems.push(`${wrapper} (${cmd}) sends ${key} undefined`);
    }
    expect(problems).toEqual([]);
    expect(new Set(sent.map((s) => s.cmd))).toEqual(new Set(Object.keys(COMMANDS)));
    expect(Object.keys(COMMANDS)).toHaveLength(108);
  });

  it("maps a release record onto the modpack commands' keys", async () => {
    const sent = fakeHost();
    await api.modpackPrepareRemote("proj", "ver", "modpack-review-5-x", { provider: "tolva", version_label: "2.0", archive_size: 77 });
    expect(sent[0]).toEqual({
      cmd: "modpack_prepare_remote",
      args: {
        provider: "tolva",
        project: "proj",
        versionId: "ver",
        releaseLabel: "2.0",
        iconUrl: null,
        operationId: "modpack-review-5-x",
        archiveUrl: null,
        archiveFilename: null,
        archiveSha1: null,
        archiveSize: 77,
      },
    });
  });
});

describe("tracked calls", () => {
  it("every long operation of the table goes through the tracked call, and only the install registry's take the task id", async () => {
    const sent = fakeHost(() => null);
    const seen = new Map<string, { operationId: unknown; task: string | null; cancellable: boolean | null }>();
    for (const [wrapper, args] of Object.entries(WRAPPER_SAMPLES)) {
      const before = sent.length;
      const tasks = downloadTasks.snapshot().length;
      await (api[wrapper as keyof typeof api] as (...a: unknown[]) => Promise<unknown>)(...args).catch(() => {});
      const call = sent[before];
      if (!call) continue;
      // The list keeps the newest task first.
      const started = downloadTasks.snapshot().length > tasks ? downloadTasks.snapshot()[0]! : null;
      seen.set(call.cmd, { operationId: call.args.operationId, task: started?.id ?? null, cancellable: started ? started.cancellable !== false : null });
    }
    const long = [...OPERATIONS.install, ...OPERATIONS.review];
    for (const name of long) expect(seen.has(name), name).toBe(true);
    for (const name of OPERATIONS.install) {
      const call = seen.get(name)!;
      expect(OPERATION_COMMANDS.has(name), name).toBe(true);
      expect(call.task, name).not.toBeNull();
      expect(call.operationId, name).toBe(call.task);
      expect(call.cancellable, name).toBe(true);
    }
    // A review keeps the id the page chose, and gets no task of the list.
    for (const name of OPERATIONS.review) {
      expect(OPERATION_COMMANDS.has(name), name).toBe(false);
      expect(seen.get(name)).toEqual({ operationId: WRAPPER_SAMPLES.modpackPrepareRemote[2], task: null, cancellable: null });
    }
    expect([...OPERATION_COMMANDS].sort()).toEqual([...OPERATIONS.install].sort());
  });

  it("an install gets a task whose id is its operation id; failures in the reply fail the task and send one report", async () => {
    const sent = fakeHost(() => ({ cached: 0, fetched: 3, bytes: 9, failures: ["all sources failed for https://h/a.jar: timed out", "second"] }));
    await api.install({ game: "1.21.4", loader: null, loader_version: null, name: "" });
    const task = downloadTasks.snapshot()[0]!;
    expect(task).toMatchObject({ title: "Minecraft 1.21.4", kind: "instance", status: "failed", error: "all sources failed for https://h/a.jar: timed out\nsecond" });
    expect(sent[0]?.args.operationId).toBe(task.id);
    expect(reports).toEqual(["Launcher installation failed: install (network)"]);
  });

  it.each([
    ["download cancelled", "canceled", 0],
    ["installing: Modpack installation cancelled", "canceled", 0],
    ["checksum mismatch for a.jar", "failed", 1],
  ])("a failure %j ends the task %s and sends %d reports", async (failure, status, count) => {
    fakeHost(() => Promise.reject(failure));
    await expect(api.modpackInstall("/p.mrpack", "Pack")).rejects.toBe(failure);
    expect(downloadTasks.snapshot()[0]).toMatchObject({ title: "Pack", kind: "modpack", status });
    expect(reports).toHaveLength(count);
  });

  it("two failures of one category within a minute send one report; another category sends its own", async () => {
    fakeHost(() => Promise.reject("connection reset"));
    await api.install({ game: "1", loader: null, loader_version: null, name: "A" }).catch(() => {});
    await api.install({ game: "1", loader: null, loader_version: null, name: "B" }).catch(() => {});
    fakeHost(() => Promise.reject("permission denied"));
    await api.install({ game: "1", loader: null, loader_version: null, name: "C" }).catch(() => {});
    expect(reports).toEqual(["Launcher installation failed: install (network)", "Launcher installation failed: install (permission)"]);
  });

  it("a cancelled review sends no report and leaves no task", async () => {
    fakeHost(() => Promise.reject("modpack review cancelled"));
    const before = downloadTasks.snapshot().length;
    await api.modpackPrepareRemote("p", "v", "modpack-review-1-a").catch(() => {});
    expect(downloadTasks.snapshot()).toHaveLength(before);
    expect(reports).toEqual([]);
  });

  it("import_world_datapack gets a task named by its file and no operation id", async () => {
    const sent = fakeHost();
    await api.importWorldDatapack(3, "World", "/x.zip");
    expect(downloadTasks.snapshot()[0]).toMatchObject({ title: "x.zip", kind: "content", status: "complete", cancellable: false });
    expect(sent[0]?.args).toEqual({ instanceId: 3, world: "World", source: "/x.zip" });
  });

  it("with no tracker registered a tracked call makes no task and sends no operation id", async () => {
    untrack();
    const sent = fakeHost();
    const before = downloadTasks.snapshot().length;
    await api.modpackInstall("/p.mrpack", "Pack");
    expect(downloadTasks.snapshot()).toHaveLength(before);
    expect(sent[0]?.args).toEqual({ source: "/p.mrpack", name: "Pack", optionalPaths: [], operationId: "" });
  });

  it("a modpack reply's instance id is kept on the finished task", async () => {
    fakeHost(() => ({ instance: { id: 41 } }));
    await api.modpackInstallRemote("p", "v", "Remote pack");
    expect(downloadTasks.snapshot()[0]).toMatchObject({ status: "complete", instanceId: 41 });
  });
});

describe("failures", () => {
  it("any command failing with the session expiry text notifies, even when the caller ignores it", async () => {
    fakeHost(() => Promise.reject("tolva_servers: your Tolva session has expired -- sign in again"));
    const expired = vi.fn();
    const off = onSessionExpired(expired);
    await api.tolvaServers().catch(() => {});
    await api.gameRunning();
    off();
    await api.tolvaServers().catch(() => {});
    expect(expired).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["gameRunning", false],
    ["suggestUsername", ""],
    ["modrinthShaderSupport", true],
    ["loaderGameVersions", []],
    ["trackEvent", null],
  ] as const)("%s answers %j on failure", async (wrapper, fallback) => {
    fakeHost(() => Promise.reject("boom"));
    const args = WRAPPER_SAMPLES[wrapper] as unknown[];
    await expect((api[wrapper] as (...a: unknown[]) => Promise<unknown>)(...args)).resolves.toEqual(fallback);
  });
});
