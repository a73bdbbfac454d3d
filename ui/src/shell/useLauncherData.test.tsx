import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { AccountSummary, Instance } from "../lib/bridge/types";
import { deferred, fakeHost } from "../test/host";
import { instance, packStatus } from "../test/records";
import { useLauncherData } from "./useLauncherData";

afterEach(() => setHost(null));

const account = (username: string): AccountSummary => ({ username, uuid: username, origin: "offline", server: null, expires_at: null });

describe("the launcher's own lists", () => {
  it("keep the newest refresh when two land out of order, statuses included", async () => {
    const answers = [deferred<Instance[]>(), deferred<Instance[]>()];
    let asked = 0;
    fakeHost({
      list_instances: () => (answers[asked++] as (typeof answers)[number]).promise,
      is_installed: () => true,
      modpack_status: ({ instanceId }) => packStatus({ instance_id: instanceId as number }),
    });
    const { result } = renderHook(() => useLauncherData(() => {}));
    let older!: Promise<void>;
    let newer!: Promise<void>;
    act(() => {
      older = result.current.refreshInstances();
      newer = result.current.refreshInstances();
    });
    await act(async () => {
      answers[1]?.resolve([instance({ id: 2, name: "New" })]);
      await newer;
      answers[0]?.resolve([instance({ id: 1, name: "Old" })]);
      await older;
    });
    expect(result.current.instances.map((i) => i.name)).toEqual(["New"]);
    expect(result.current.selectedInstance?.id).toBe(2);
    expect(Object.keys(result.current.installed)).toEqual(["2"]);
    expect(Object.keys(result.current.modpackStatus)).toEqual(["2"]);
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
