import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Tooltip } from "radix-ui";
import { englishTexts } from "../test/i18n";
import type { Host } from "../lib/bridge/host";
import { setHost } from "../lib/bridge/host-select";
import { DownloadTaskStore, STORAGE_KEY } from "./store";
import { counterLine, DownloadTaskManager, failedLine, statusLine } from "./TaskManager";

beforeAll(englishTexts);
afterEach(() => setHost(null));

function storeWith(tasks: unknown[]) {
  let ids = 0;
  const data = new Map([[STORAGE_KEY, JSON.stringify(tasks)]]);
  const store = new DownloadTaskStore({
    storage: { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) },
    now: () => 5_000,
    requestFrame: null,
    newId: () => `new-${++ids}`,
  });
  store.load();
  return store;
}

function host(cancel: () => Promise<unknown>) {
  const h: Host = { kind: "http", invoke: (cmd) => (cmd === "download_cancel" ? cancel() : Promise.resolve(null)), listen: async () => () => {} };
  setHost(h);
}

function show(store: DownloadTaskStore, onOpen = vi.fn()) {
  render(
    <Tooltip.Provider>
      <DownloadTaskManager store={store} onOpenInstance={onOpen} />
    </Tooltip.Provider>,
  );
  return onOpen;
}

const task = (id: string, status: string, extra: object = {}) => ({ id, title: `Task ${id}`, kind: "instance", status, startedAt: 1, ...extra });

describe("DownloadTaskManager", () => {
  it("lists groups in order, and a task interrupted by a restart offers its error for copying", () => {
    // "canceling" and "active" tasks of the earlier run both come back as interrupted.
    const store = storeWith([task("a", "canceling"), task("b", "complete", { instanceId: 9 }), task("c", "failed", { error: "boom" }), task("d", "active")]);
    const onOpen = show(store);
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    const headings = screen
      .getAllByRole("button", { expanded: true })
      .map((b) => b.textContent)
      .filter((text) => text);
    expect(headings).toEqual(["Needs attention", "Complete"]);
    const interrupted = screen.getByText("Task a").closest("li")!;
    expect(interrupted).toHaveTextContent("Interrupted when the launcher closed");
    expect(within(interrupted).getByRole("button", { name: "Copy error details" })).toBeInTheDocument();
    const failed = screen.getByText("Task c").closest("li")!;
    expect(failed).toHaveTextContent("boom");
    fireEvent.click(within(screen.getByText("Task b").closest("li")!).getByRole("button", { name: "Open instance" }));
    expect(onOpen).toHaveBeenCalledWith(9);
  });

  it("the open list is a dialog named by its heading", () => {
    show(storeWith([task("b", "complete")]));
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    expect(screen.getByRole("dialog", { name: "Download tasks" })).toHaveTextContent("Task b");
  });

  it("shows live progress of the running task", () => {
    const store = storeWith([]);
    show(store);
    act(() => void store.start("Minecraft 1.21.4", "instance"));
    act(() =>
      store.progress({ operation_id: "new-1", phase: "download", done: 40, total: 100, bytes: 536870912, total_bytes: 1073741824, failed: 0, current: "" }),
    );
    expect(screen.getByRole("button", { name: "Download tasks" })).toHaveTextContent("Minecraft 1.21.4");
    expect(screen.getByLabelText("1 active tasks")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    expect(screen.getByRole("progressbar", { name: "Minecraft 1.21.4" })).toHaveAttribute("aria-valuenow", "50");
    expect(screen.getByText("Downloading 40 of 100 files")).toBeInTheDocument();
    expect(screen.getByText("512 MB / 1.0 GB")).toBeInTheDocument();
    act(() => store.progress({ operation_id: "new-1", phase: "processors", done: 1, total: 4, bytes: 0, total_bytes: 0, failed: 0, current: "" }));
    expect(screen.getByText("Preparing the loader")).toBeInTheDocument();
    // Every line that may be cut takes its own text's direction, so the ellipsis falls at the end
    // of the reading: the title in the title bar, the status line and the counters of the row.
    const row = screen.getByRole("progressbar").closest("li")!;
    const cut = [
      within(screen.getByRole("button", { name: "Download tasks" })).getByText("Minecraft 1.21.4"),
      within(row).getByTestId("task-line"),
      within(row).getByTestId("task-counter"),
    ];
    for (const line of cut) {
      expect(line).toHaveClass("truncate");
      expect(line).toHaveAttribute("dir", "auto");
    }
  });

  it("a cancel that fails from the row says so; from the title bar it goes back quietly", async () => {
    const store = storeWith([]);
    act(() => void store.start("Pack", "modpack"));
    host(() => Promise.reject("download operation id is missing"));
    show(store);
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Cancel installation" })[0]!));
    expect(store.snapshot()[0]?.status).toBe("active");
    expect(screen.queryByText(/Could not cancel/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    const row = screen.getByText("Pack", { selector: "p" }).closest("li")!;
    await act(async () => fireEvent.click(within(row).getByRole("button", { name: "Cancel installation" })));
    expect(row).toHaveTextContent("Could not cancel: download operation id is missing");
    expect(store.snapshot()[0]?.status).toBe("active");
  });

  it("a successful cancel leaves the task canceling until its command ends", async () => {
    const store = storeWith([]);
    act(() => void store.start("Pack", "modpack"));
    host(() => Promise.resolve(null));
    show(store);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel installation" })));
    expect(store.snapshot()[0]?.status).toBe("canceling");
    expect(screen.queryByRole("button", { name: "Cancel installation" })).toBeNull();
  });

  it("a task whose command takes no operation id offers no cancel", () => {
    const store = storeWith([]);
    act(() => void store.start("1 content files", "content", { cancellable: false }));
    show(store);
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    expect(screen.getByRole("progressbar", { name: "1 content files" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Cancel installation" })).toBeNull();
  });

  it("says when there is nothing, and Clear all removes the finished tasks", () => {
    const empty = storeWith([]);
    show(empty);
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    expect(screen.getByText("No download tasks yet")).toBeInTheDocument();
    act(() => {
      const id = empty.start("Done", "instance");
      empty.finish(id, null, null);
    });
    fireEvent.click(screen.getByRole("button", { name: "Clear all" }));
    expect(empty.snapshot()).toEqual([]);
    expect(screen.getByText("No download tasks yet")).toBeInTheDocument();
  });
});

describe("the counter line of a download", () => {
  it("a stalled download shows that it waits, never 0 B/s; a moving one shows its speed", async () => {
    const { default: i18next } = await import("i18next");
    const t = i18next.t.bind(i18next);
    const progress = { phase: "download", bytes: 1024, total_bytes: 4096, done: 1, total: 4 };
    const at = (bytesPerSecond: number) => counterLine(t, "en", { ...task("a", "running"), progress, bytesPerSecond } as never);
    expect(at(0.3)).toBe("1.0 KB / 4.0 KB · Waiting for the server…");
    expect(at(2048)).toBe("1.0 KB / 4.0 KB · 2.0 KB/s");
  });

  it("a server's pause is shown with its time left, whatever the speed", async () => {
    const { default: i18next } = await import("i18next");
    const t = i18next.t.bind(i18next);
    const progress = { phase: "download", bytes: 1024, total_bytes: 4096, done: 1, total: 4, waiting_seconds: 12 };
    const line = counterLine(t, "en", { ...task("a", "running"), progress } as never);
    expect(line).toBe("1.0 KB / 4.0 KB · The server asked us to wait · trying again in 12 s");
  });

  it("the row's own line says the service asked to wait while its pause runs, in either language", async () => {
    const { default: i18next } = await import("i18next");
    const waiting = { phase: "download", bytes: 1024, total_bytes: 4096, done: 1, total: 4, waiting_seconds: 12 };
    const moving = { ...waiting, waiting_seconds: undefined };
    const cases: Array<[string, object, string]> = [
      ["en", waiting, "The service asked us to wait before downloading more"],
      ["fa", waiting, "سرویس خواست پیش از دانلود بیشتر کمی صبر کنیم"],
      ["en", moving, "Downloading 1 of 4 files"],
    ];
    for (const [language, progress, expected] of cases) {
      const t = i18next.getFixedT(language);
      expect(statusLine(t as never, { ...task("a", "running"), progress } as never), language).toBe(expected);
    }
  });
});

describe("a task before its set counts anything", () => {
  it("says the service asked to wait while a document's pause runs, and that it is starting otherwise", async () => {
    const { default: i18next } = await import("i18next");
    const first = { phase: "download", bytes: 0, total_bytes: 0, done: 0, total: 0, failed: 0, current: "" };
    const cases: Array<[string, object, string, string]> = [
      ["en", { ...first, waiting_seconds: 7 }, "The service asked us to wait before downloading more", "The server asked us to wait · trying again in 7 s"],
      ["fa", { ...first, waiting_seconds: 7 }, "سرویس خواست پیش از دانلود بیشتر کمی صبر کنیم", "سرور خواست کمی صبر کنیم · تلاش دوباره تا ۷ ثانیه دیگر"],
      ["en", first, "Starting installation…", "Starting installation…"],
    ];
    for (const [language, progress, status, counter] of cases) {
      const t = i18next.getFixedT(language);
      // A rate sampled before the wait says nothing now.
      const row = { ...task("a", "running"), progress, bytesPerSecond: 0 } as never;
      expect(statusLine(t as never, row), language).toBe(status);
      expect(counterLine(t as never, language, row), language).toBe(counter);
    }
  });
});

describe("a failed task", () => {
  const file = (name: string) =>
    `http://127.0.0.1:1/libs/${name}: all sources failed for http://127.0.0.1:1/libs/${name}: http://127.0.0.1:1/libs/${name}: HTTP 404 Not Found`;
  const sodium = "http://127.0.0.1:1/cdn/data/AA/versions/1/sodium.jar";
  const lithium = "http://127.0.0.1:1/cdn/data/BB/versions/2/lithium.jar";
  const parts = { [sodium]: "Sodium 0.6.0", [lithium]: "Lithium 0.12" };
  const failing = (error: string, extra: object = {}) => ({ ...task("x", "failed"), title: "Minecraft 1.20.1", error, ...extra }) as never;

  it("names what failed as the player knows it, never an address or a path segment, and says what to do", async () => {
    const { default: i18next } = await import("i18next");
    const t = i18next.t.bind(i18next) as never;
    const cases: Array<[string, object, string]> = [
      // The game's own files have no names of their own: they are files of the version.
      [file("art-1.0.jar"), {}, "Could not download 1 file of Minecraft 1.20.1. The download server did not send the files; try again later."],
      [
        [1, 2, 3, 4].map((n) => file(`f${n}.jar`)).join("\n"),
        {},
        "Could not download 4 files of Minecraft 1.20.1. The download server did not send the files; try again later.",
      ],
      // A profile's "json" segment is not a file's name.
      [`${file("profile/json")}`, {}, "Could not download 1 file of Minecraft 1.20.1. The download server did not send the files; try again later."],
      [
        "network: http://resources.invalid could not be reached (Could not resolve host: resources.invalid); nothing was fetched from it",
        {},
        "Could not download Minecraft 1.20.1. Check your connection and try again.",
      ],
      ["disk: DISK_FULL:100:10", {}, "Could not download Minecraft 1.20.1. Free some disk space and try again."],
      [`${sodium}: hash mismatch: expected 1a2b, got 3c4d`, { parts }, "Could not download Sodium 0.6.0. A file arrived damaged; try again."],
      [`${sodium}: HTTP 503\n${lithium}: HTTP 503`, { parts }, "Could not download Sodium 0.6.0 and Lithium 0.12. The download server did not send the files; try again later."],
      // A content install that failed as a whole names its first failed file's project.
      [`1 of 2 downloads failed, first: ${lithium}: operation timed out`, { parts }, "Could not download Lithium 0.12. Check your connection and try again."],
    ];
    for (const [error, extra, line] of cases) {
      const shown = failedLine(t, "en", failing(error, extra));
      expect(shown, error).toBe(line);
      expect(shown, error).not.toMatch(/https?:|127\.0\.0\.1|\.jar|json|404|503/);
    }
    expect(failedLine(t, "en", failing(""))).toBe("Installation failed");
  });

  it("in Persian, a task titled by the page and its failure read in Persian", async () => {
    const { default: i18next } = await import("i18next");
    const fa = i18next.getFixedT("fa") as never;
    const line = failedLine(fa, "fa", failing(`${file("a.jar")}\n${file("b.jar")}`, { titleText: { key: "tasks.minecraft", values: { version: "1.20.1" } } }));
    expect(line).toBe("۲ فایل از ماینکرفت 1.20.1 دانلود نشد. سرور دانلود فایل‌ها را نفرستاد؛ کمی بعد دوباره تلاش کنید.");
    expect(failedLine(fa, "fa", failing(`${sodium}: x\n${lithium}: y`, { parts }))).toBe("Sodium 0.6.0 و Lithium 0.12 دانلود نشد. سرور دانلود فایل‌ها را نفرستاد؛ کمی بعد دوباره تلاش کنید.");
  });

  it("shows that line in its row, with every failure behind the copy button", () => {
    const error = "http://127.0.0.1:1/client/client.jar: all sources failed for http://127.0.0.1:1/client/client.jar: HTTP 404 Not Found";
    const store = storeWith([task("f", "failed", { error })]);
    show(store);
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    const row = screen.getByText("Task f").closest("li")!;
    expect(within(row).getByTestId("task-line")).toHaveTextContent("Could not download 1 file of Task f.");
    expect(row.textContent).not.toContain("client.jar");
    expect(within(row).getByRole("button", { name: "Copy error details" })).toBeInTheDocument();
    // Started in an earlier run: nothing is left to start it again with.
    expect(within(row).queryByRole("button", { name: "Retry" })).toBeNull();
  });

  it("Retry starts the operation again where it can be, and the old row makes way for the new attempt", () => {
    const store = storeWith([]);
    const again = vi.fn();
    act(() => {
      store.finish(store.start("Sodium 0.6.0", "content", { retry: again }), "boom", null);
      store.finish(store.start("Server content", "content"), "boom", null);
    });
    show(store);
    fireEvent.click(screen.getByRole("button", { name: "Download tasks" }));
    expect(within(screen.getByText("Server content").closest("li")!).queryByRole("button", { name: "Retry" })).toBeNull();
    fireEvent.click(within(screen.getByText("Sodium 0.6.0").closest("li")!).getByRole("button", { name: "Retry" }));
    expect(again).toHaveBeenCalledTimes(1);
    expect(store.snapshot().map((t) => t.title)).toEqual(["Server content"]);
    // A task that completed has nothing to retry.
    let done = "";
    act(() => {
      done = store.start("Done", "instance", { retry: again });
      store.finish(done, null, null);
    });
    expect(store.canRetry(done)).toBe(false);
  });
});
