import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { AccountSummary, Instance, InstanceStatus } from "../lib/bridge/types";
import { HostFailure } from "../lib/errors/failures";
import { deferred, fakeHost } from "../test/host";
import { instance, packStatus } from "../test/records";
import { useLauncherData } from "./useLauncherData";

afterEach(() => setHost(null));

const account = (username: string): AccountSummary => ({ username, uuid: username, origin: "offline", server: null, expires_at: null });
const status = (id: number, installed: boolean, pack = false): InstanceStatus => ({ instance_id: id, installed, modpack: pack ? packStatus({ instance_id: id }) : null });

describe("the launcher's own lists", () => {
  it("keep the newest refresh when two land out of order, statuses included", async () => {
    const answers = [deferred<Instance[]>(), deferred<Instance[]>()];
    const statuses = [deferred<InstanceStatus[]>(), deferred<InstanceStatus[]>()];
    let asked = 0;
    let statusAsked = 0;
    fakeHost({
      list_instances: () => (answers[asked++] as (typeof answers)[number]).promise,
      instances_status: () => (statuses[statusAsked++] as (typeof statuses)[number]).promise,
    });
    const { result } = renderHook(() => useLauncherData(() => {}));
    let older!: Promise<void>;
    let newer!: Promise<void>;
    act(() => {
      older = result.current.refreshInstances();
      newer = result.current.refreshInstances();
    });
    await waitFor(() => expect([asked, statusAsked]).toEqual([2, 2]));
    await act(async () => {
      answers[1]?.resolve([instance({ id: 2, name: "New" })]);
      statuses[1]?.resolve([status(2, true, true)]);
      await newer;
      answers[0]?.resolve([instance({ id: 1, name: "Old" })]);
      statuses[0]?.resolve([status(1, false, true)]);
      await older;
    });
    expect(result.current.instances.map((i) => i.name)).toEqual(["New"]);
    expect(result.current.selectedInstance?.id).toBe(2);
    expect(result.current.installed).toEqual({ 2: true });
    expect(Object.keys(result.current.modpackStatus)).toEqual(["2"]);
  });

  it("ask each list once on start, and the statuses of every instance in one call", async () => {
    const host = fakeHost({ list_instances: () => [instance({ id: 1 }), instance({ id: 2 }), instance({ id: 3 })], instances_status: () => [status(1, true), status(2, false), status(3, true, true)] });
    const { result } = renderHook(() => useLauncherData(() => {}));
    await waitFor(() => expect(result.current.installed).toEqual({ 1: true, 2: false, 3: true }));
    for (const cmd of ["list_versions", "list_instances", "instances_status", "list_accounts", "tolva_account", "store_stats", "list_java"]) expect(host.of(cmd)).toHaveLength(1);
    expect(host.of("is_installed")).toHaveLength(0);
    expect(host.of("modpack_status")).toHaveLength(0);
    expect(result.current.modpackStatus[3]?.instance_id).toBe(3);
  });

  it("show what a write made once its refresh settles, the choice following the instance and falling back to the first", async () => {
    let list = [instance({ id: 1, name: "One" })];
    fakeHost({ list_instances: () => list, instances_status: () => list.map((i) => status(i.id, false)) });
    const { result } = renderHook(() => useLauncherData(() => {}));
    await waitFor(() => expect(result.current.instances).toHaveLength(1));
    // What a caller awaiting the refresh reads next (the create dialog selects what it made).
    const refreshed = async () => {
      let done!: Promise<void>;
      act(() => void (done = result.current.refreshInstances()));
      await act(async () => done);
    };
    list = [instance({ id: 1, name: "One" }), instance({ id: 2, name: "Made" })];
    await refreshed();
    expect(result.current.instances.map((i) => i.name)).toEqual(["One", "Made"]);
    expect(result.current.installed).toEqual({ 1: false, 2: false });
    act(() => result.current.setSelectedInstance(list[1] ?? null));
    expect(result.current.selectedInstance?.name).toBe("Made");
    list = [instance({ id: 2, name: "Made, renamed" })];
    await refreshed();
    expect(result.current.selectedInstance?.name).toBe("Made, renamed");
    list = [instance({ id: 1, name: "One" })];
    await refreshed();
    expect(result.current.selectedInstance?.name).toBe("One");
  });

  it("a fresher pack reading and an ended session show until the next answer replaces them", async () => {
    let packs = [status(1, true, true)];
    fakeHost({ list_instances: () => [instance({ id: 1 })], instances_status: () => packs, tolva_account: () => ({ user_id: "u", name: "Sara", email: null }) });
    const { result } = renderHook(() => useLauncherData(() => {}));
    await waitFor(() => expect(result.current.makerAccount?.name).toBe("Sara"));
    await waitFor(() => expect(result.current.modpackStatus[1]).not.toBeNull());
    act(() => {
      result.current.setModpackStatus(1, packStatus({ instance_id: 1, modified: true }));
      result.current.setMakerAccount(null);
    });
    expect(result.current.modpackStatus[1]?.modified).toBe(true);
    expect(result.current.makerAccount).toBeNull();
    packs = [status(1, true, false)];
    let done!: Promise<unknown>;
    act(() => void (done = Promise.all([result.current.refreshInstances(), result.current.refreshMaker()])));
    await act(async () => done);
    expect(result.current.modpackStatus[1]).toBeNull();
    expect(result.current.makerAccount?.name).toBe("Sara");
  });

  it.each([
    ["no source answering is being offline", new HostFailure("sources failed: 503", { kind: "http_status", status: 503 }), true],
    ["an unreadable answer is an error with a retry", new HostFailure("bad version list", { kind: "bad_document" }), false],
  ])("a failed version list: %s; the create dialog gets either", async (_how, failure, offline) => {
    const reported: Array<{ error: unknown; retry?: () => void }> = [];
    let asked = 0;
    fakeHost({
      list_versions: () => (asked++ === 0 ? Promise.reject(failure) : [{ id: "1.21.4", type: "release", released: "2024-12-03" }]),
      list_instances: () => Promise.reject(new Error("database is locked")),
    });
    const { result } = renderHook(() => useLauncherData((error, retry) => reported.push({ error, retry })));
    await waitFor(() => expect(result.current.versionsFailure).toBe(failure));
    await waitFor(() => expect(reported.map((r) => r.error)).toContain("database is locked"));
    expect(result.current.versionsOffline).toBe(offline ? "sources failed: 503" : null);
    const toasted = reported.filter((r) => r.error === failure);
    expect(toasted).toHaveLength(offline ? 0 : 1);
    act(() => (offline ? void result.current.loadVersions() : toasted[0]?.retry?.()));
    await waitFor(() => expect(result.current.gameVersions.map((v) => v.id)).toEqual(["1.21.4"]));
    expect([result.current.versionsFailure, result.current.versionsOffline]).toEqual([null, null]);
    expect(reported.filter((r) => r.error === "database is locked")).toHaveLength(1);
  });

  it("keep the newest account list when two land out of order", async () => {
    const answers = [deferred<AccountSummary[]>(), deferred<AccountSummary[]>()];
    let asked = 0;
    fakeHost({ list_accounts: () => (answers[asked++] as (typeof answers)[number]).promise });
    const { result } = renderHook(() => useLauncherData(() => {}));
    let older!: Promise<void>;
    let newer!: Promise<void>;
    act(() => {
      older = result.current.refreshAccounts();
      newer = result.current.refreshAccounts();
    });
    await waitFor(() => expect(asked).toBe(2));
    await act(async () => {
      answers[1]?.resolve([account("Sara")]);
      await newer;
      answers[0]?.resolve([account("Old")]);
      await older;
    });
    expect(result.current.accounts.map((a) => a.username)).toEqual(["Sara"]);
    expect(result.current.selectedAccount?.username).toBe("Sara");
  });
});
