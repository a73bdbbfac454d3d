import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/host";
import { HostFailure } from "./errors/failures";
import { useAmended, useCommandQuery, useLatestTurn } from "./useCommandQuery";

afterEach(() => vi.useRealTimers());

/** A query over `key` whose every request is a promise the test settles. */
function scripted() {
  const asked: Array<{ key: string; answer: ReturnType<typeof deferred<string>> }> = [];
  const ask = (key: string) => () => {
    const answer = deferred<string>();
    asked.push({ key, answer });
    return answer.promise;
  };
  return { asked, ask };
}

describe("useCommandQuery", () => {
  it("keeps the newest reply when an older one arrives after it", async () => {
    const { asked, ask } = scripted();
    const view = renderHook(({ key }) => useCommandQuery(ask(key), [key]), { initialProps: { key: "a" } });
    expect(view.result.current).toMatchObject({ loading: true, data: undefined, error: null });
    view.rerender({ key: "b" });
    await act(async () => asked[1]!.answer.resolve("reply b"));
    await act(async () => asked[0]!.answer.resolve("reply a"));
    expect(asked.map((a) => a.key)).toEqual(["a", "b"]);
    expect(view.result.current).toMatchObject({ loading: false, data: "reply b", error: null });
  });

  it.each([
    ["a string", "network down", "network down"],
    ["an Error", new Error("bad answer"), "bad answer"],
  ])("a failure given as %s becomes its text and clears the reply", async (_kind, failure, text) => {
    const { asked, ask } = scripted();
    const view = renderHook(() => useCommandQuery(ask("a"), []));
    await act(async () => asked[0]!.answer.reject(failure));
    expect(view.result.current).toMatchObject({ loading: false, data: undefined, error: text });
  });

  it("a stale failure changes nothing, and reload asks again with the same inputs", async () => {
    const { asked, ask } = scripted();
    const view = renderHook(() => useCommandQuery(ask("a"), []));
    act(() => void view.result.current.reload());
    await act(async () => asked[0]!.answer.reject("too late"));
    expect(view.result.current).toMatchObject({ loading: true, error: null });
    await act(async () => asked[1]!.answer.resolve("fresh"));
    expect(view.result.current).toMatchObject({ loading: false, data: "fresh", error: null });
  });

  it("no request: nothing is sent, nothing loads, and a running request's answer is dropped", async () => {
    const { asked, ask } = scripted();
    const view = renderHook(({ on }) => useCommandQuery(on ? ask("a") : null, [on]), { initialProps: { on: false } });
    expect(view.result.current).toMatchObject({ loading: false, data: undefined });
    view.rerender({ on: true });
    view.rerender({ on: false });
    await act(async () => asked[0]!.answer.resolve("dropped"));
    expect(asked).toHaveLength(1);
    expect(view.result.current).toMatchObject({ loading: false, data: undefined, error: null });
  });

  it("a reply that arrives after the view is gone is dropped", async () => {
    const { asked, ask } = scripted();
    const seen: Array<string | undefined> = [];
    const view = renderHook(() => {
      const query = useCommandQuery(ask("a"), []);
      seen.push(query.data);
      return query;
    });
    view.unmount();
    const renders = seen.length;
    await act(async () => asked[0]!.answer.resolve("late"));
    expect(seen).toHaveLength(renders);
    expect(view.result.current.data).toBeUndefined();
  });

  it.each([
    ["drops the old reply while it asks", false, undefined],
    ["keeps the old reply on screen while it asks", true, ["first"]],
  ])("reload after a write %s, then shows what the command answers now", async (_how, keepOnReload, meanwhile) => {
    const { asked, ask } = scripted();
    const view = renderHook(({ key }) => useCommandQuery(ask(key), [key], { keepOnReload }), { initialProps: { key: "a" } });
    await act(async () => asked[0]!.answer.resolve("first"));
    act(() => void view.result.current.reload());
    expect(view.result.current).toMatchObject({ loading: true, data: meanwhile?.[0] });
    await act(async () => asked[1]!.answer.resolve("written"));
    expect(view.result.current).toMatchObject({ loading: false, data: "written", error: null });
    // New inputs are another question: the old answer never stands in for it.
    view.rerender({ key: "b" });
    expect(view.result.current).toMatchObject({ loading: true, data: undefined });
  });

  it("a reload's promise settles once its own answer is shown, not on an older one, and when the view goes", async () => {
    const { asked, ask } = scripted();
    const view = renderHook(() => useCommandQuery(ask("a"), [], { keepOnReload: true }));
    let settled = false;
    act(() => void view.result.current.reload().then(() => (settled = true)));
    await act(async () => asked[0]!.answer.resolve("before the write"));
    expect(settled).toBe(false);
    await act(async () => asked[1]!.answer.resolve("after the write"));
    expect(settled).toBe(true);
    expect(view.result.current.data).toBe("after the write");

    let gone = false;
    act(() => void view.result.current.reload().then(() => (gone = true)));
    view.unmount();
    await act(async () => {});
    expect(gone).toBe(true);
  });

  it.each([
    ["a reload with keepOnReload keeps a failure on screen", { keepOnReload: true }, "reload", "down"],
    ["a reload without it clears the failure", {}, "reload", null],
    ["new inputs with keepOnChange keep the last failure", { keepOnChange: true }, "inputs", "down"],
    ["new inputs without it clear the failure", { keepOnReload: true }, "inputs", null],
  ] as const)("%s until the new answer", async (_how, options, change, meanwhile) => {
    const { asked, ask } = scripted();
    const view = renderHook(({ key }) => useCommandQuery(ask(key), [key], options), { initialProps: { key: "a" } });
    await act(async () => asked[0]!.answer.reject("down"));
    if (change === "reload") act(() => void view.result.current.reload());
    else view.rerender({ key: "b" });
    expect(view.result.current).toMatchObject({ loading: true, error: meanwhile });
    await act(async () => asked[1]!.answer.resolve("up"));
    expect(view.result.current).toMatchObject({ loading: false, data: "up", error: null });
  });

  it("with keepOnChange, new inputs show the last answer until theirs, and an older answer still never wins", async () => {
    const { asked, ask } = scripted();
    const view = renderHook(({ key }) => useCommandQuery(ask(key), [key], { keepOnChange: true }), { initialProps: { key: "a" } });
    await act(async () => asked[0]!.answer.resolve("page a"));
    view.rerender({ key: "b" });
    view.rerender({ key: "c" });
    expect(view.result.current).toMatchObject({ loading: true, data: "page a" });
    await act(async () => asked[2]!.answer.resolve("page c"));
    await act(async () => asked[1]!.answer.resolve("page b"));
    expect(view.result.current).toMatchObject({ loading: false, data: "page c" });
  });

  it("a host failure stays the same object, with its kind and entry", async () => {
    const { asked, ask } = scripted();
    const failure = new HostFailure("disk is full", { kind: "disk_full", required: 10, available: 2 });
    const view = renderHook(() => useCommandQuery(ask("a"), []));
    await act(async () => asked[0]!.answer.reject(failure));
    expect(view.result.current.error).toBe(failure);
    expect(view.result.current.error).toMatchObject({ kind: "disk_full", required: 10, available: 2 });
  });

  it("with a delay, inputs typed over before it ends are never sent", async () => {
    vi.useFakeTimers();
    const { asked, ask } = scripted();
    const view = renderHook(({ key }) => useCommandQuery(ask(key), [key], { delayMs: 300 }), { initialProps: { key: "s" } });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    view.rerender({ key: "sh" });
    await act(async () => vi.advanceTimersByTimeAsync(100));
    view.rerender({ key: "sha" });
    expect(view.result.current.loading).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(asked.map((a) => a.key)).toEqual(["sha"]);
  });

  it("with a refresh, asks again on the clock and keeps the reply on screen until the next one", async () => {
    vi.useFakeTimers();
    const { asked, ask } = scripted();
    const view = renderHook(() => useCommandQuery(ask("status"), [], { refreshMs: 1000 }));
    await act(async () => asked[0]!.answer.resolve("up"));
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(asked).toHaveLength(2);
    expect(view.result.current).toMatchObject({ loading: false, data: "up" });
    await act(async () => asked[1]!.answer.resolve("down"));
    expect(view.result.current.data).toBe("down");
    view.unmount();
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(asked).toHaveLength(2);
  });
});

describe("useLatestTurn", () => {
  it("only the newest turn is current, until it is dropped; the object stays the same across renders", () => {
    const view = renderHook(() => useLatestTurn());
    const first = view.result.current;
    const a = first.begin();
    const b = first.begin();
    expect([a(), b()]).toEqual([false, true]);
    first.drop();
    expect(b()).toBe(false);
    view.rerender();
    expect(view.result.current).toBe(first);
  });
});

describe("useAmended", () => {
  it("lays changes over the reply they were made to, until another reply replaces both", () => {
    const first = ["a"];
    const view = renderHook(({ reply }) => useAmended(reply), { initialProps: { reply: first } });
    act(() => view.result.current[1]((list) => [...list, "b"]));
    act(() => view.result.current[1]((list) => [...list, "c"]));
    expect(view.result.current[0]).toEqual(["a", "b", "c"]);
    view.rerender({ reply: first });
    expect(view.result.current[0]).toEqual(["a", "b", "c"]);
    view.rerender({ reply: ["fresh"] });
    expect(view.result.current[0]).toEqual(["fresh"]);
  });
});
