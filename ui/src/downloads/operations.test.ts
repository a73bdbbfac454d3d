// @vitest-environment jsdom
import i18next from "i18next";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { englishTexts } from "../test/i18n";
import type { Host } from "../lib/bridge/host";
import { setHost } from "../lib/bridge/host-select";
import { api } from "../lib/bridge/api";
import type { TrackedCommand } from "../lib/bridge/call";
import { taskForCommand, trackOperationsAsTasks } from "./operations";
import { DownloadTaskStore, taskTitle } from "./store";
import { HostFailure } from "../lib/errors/failures";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const sodium = { name: "Sodium 0.6.0", files: [{ url: "https://cdn.test/sodium.jar" }] };
const lithium = { name: "Lithium 0.12", files: [{ url: "https://cdn.test/lithium.jar" }, { url: "https://cdn.test/lithium-extra.jar" }] };

describe("task titles", () => {
  // Each: the command and its arguments, then the title in English and in Persian.
  const cases: Array<[TrackedCommand, Record<string, unknown>, string, string]> = [
    ["install", { spec: { game: "1.20.1", name: "" } }, "Minecraft 1.20.1", "ماینکرفت 1.20.1"],
    ["install", { spec: { game: "1.20.1", name: "My World" } }, "My World", "My World"],
    ["modpack_install_remote", { name: "" }, "Modpack", "مادپک"],
    ["modpack_install", { name: "Skyblock" }, "Skyblock", "Skyblock"],
    ["sync_client_profile", { profile: {} }, "Server profile", "نمایه‌ی سرور"],
    ["apply_server_content", {}, "Server content", "محتوای سرور"],
    ["modrinth_install", { versions: [sodium] }, "Sodium 0.6.0", "Sodium 0.6.0"],
    ["modrinth_install", { versions: [sodium, lithium, {}] }, "3 content files", "۳ فایل محتوا"],
    ["import_world_datapack", { source: "C:\\packs\\terra.zip" }, "terra.zip", "terra.zip"],
  ];
  it.each(cases)("%s %j is %j, in Persian %j", (name, args, english, persian) => {
    const task = taskForCommand(name, args)!;
    const shown = (language: string) => taskTitle(i18next.getFixedT(language) as never, { id: "a", status: "active", startedAt: 0, ...task });
    expect([shown("en"), shown("fa")]).toEqual([english, persian]);
    expect(task.title).toBe(english);
  });

  it("a content install knows which project each of its files belongs to", () => {
    expect(taskForCommand("install_world_datapack", { versions: [sodium, lithium] })?.parts).toEqual({
      "https://cdn.test/sodium.jar": "Sodium 0.6.0",
      "https://cdn.test/lithium.jar": "Lithium 0.12",
      "https://cdn.test/lithium-extra.jar": "Lithium 0.12",
    });
    expect(taskForCommand("install", { spec: { game: "1.20.1" } })?.parts).toBeUndefined();
  });
});

describe("retrying a failed task", () => {
  function storeAnd(answers: unknown[]) {
    let ids = 0;
    const store = new DownloadTaskStore({ storage: null, now: () => 1, requestFrame: null, newId: () => `op-${++ids}` });
    const sent: Array<{ cmd: string; args: Record<string, unknown> }> = [];
    const host: Host = {
      kind: "http",
      invoke: async (cmd, args) => {
        sent.push({ cmd, args });
        const answer = answers.shift();
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
      listen: async () => () => {},
    };
    setHost(host);
    return { store, sent, untrack: trackOperationsAsTasks(store) };
  }

  it("sends the same command with the same arguments under a new operation id, in a new task", async () => {
    const { store, sent, untrack } = storeAnd([new Error("operation timed out"), { cached: 0, fetched: 1, bytes: 1, failures: [] }]);
    await api.modrinthInstall(4, "mod", [sodium]).catch(() => {});
    const [failed] = store.snapshot();
    expect(failed).toMatchObject({ id: "op-1", status: "failed", title: "Sodium 0.6.0" });
    expect(store.canRetry("op-1")).toBe(true);
    store.retry("op-1");
    await new Promise<void>((resolve) => {
      const stop = store.subscribe(() => {
        if (store.snapshot()[0]?.status === "complete") {
          stop();
          resolve();
        }
      });
    });
    expect(store.snapshot().map((t) => [t.id, t.status])).toEqual([["op-2", "complete"]]);
    expect(sent.map((s) => s.args)).toEqual([
      { instanceId: 4, kind: "mod", versions: [sodium], operationId: "op-1" },
      { instanceId: 4, kind: "mod", versions: [sodium], operationId: "op-2" },
    ]);
    untrack();
  });

  it("a server's profile sync is retried by joining again, not from the list", async () => {
    const { store, untrack } = storeAnd([new Error("operation timed out")]);
    await api.syncClientProfile("server:1", "Sky", null, { instanceName: "Sky" }).catch(() => {});
    expect(store.snapshot()[0]?.status).toBe("failed");
    expect(store.canRetry(store.snapshot()[0]!.id)).toBe(false);
    untrack();
  });
});

describe("what a tracked call leaves in its task", () => {
  function storeAnswering(answer: () => unknown) {
    const store = new DownloadTaskStore({ storage: null, now: () => 1, requestFrame: null, newId: () => "op-1" });
    setHost({ kind: "http", invoke: async () => answer(), listen: async () => () => {} });
    return { store, untrack: trackOperationsAsTasks(store) };
  }

  it.each([
    {
      label: "a reply listing failed files carries the set's kind and count",
      answer: () => ({ cached: 0, fetched: 1, bytes: 1, failures: ["https://cdn.test/a.jar: timed out", "https://cdn.test/b.jar: timed out"], failure: { kind: "timed_out", count: 2 } }),
      want: { status: "failed", error: "https://cdn.test/a.jar: timed out\nhttps://cdn.test/b.jar: timed out", failure: { kind: "timed_out", count: 2 } },
    },
    {
      label: "a failed call keeps its kind and entry",
      answer: () => {
        throw new HostFailure("Minecraft 1.12.2 does not support datapacks", { kind: "refused", entry: { id: "datapacks_unsupported", params: { game: "1.12.2" } } });
      },
      want: { status: "failed", error: "Minecraft 1.12.2 does not support datapacks", failure: { kind: "refused", id: "datapacks_unsupported", params: { game: "1.12.2" } } },
    },
    {
      label: "a cancel is a cancelled task, whatever its text",
      answer: () => {
        throw new HostFailure("stopped by the player", { kind: "cancelled" });
      },
      want: { status: "canceled" },
    },
    {
      label: "a reply without failures completes",
      answer: () => ({ cached: 0, fetched: 1, bytes: 1, failures: [], failure: { kind: "timed_out", count: 0 } }),
      want: { status: "complete" },
    },
  ])("$label", async ({ answer, want }) => {
    const { store, untrack } = storeAnswering(answer);
    await api.modrinthInstall(4, "mod", [sodium]).catch(() => {});
    const [task] = store.snapshot();
    expect(task).toMatchObject(want);
    if (want.status !== "failed") expect(task?.error).toBeUndefined();
    untrack();
  });
});
