import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { UpdaterProgress } from "../lib/bridge/shell";
import { UpdateStore } from "../lib/update/store";
import { deferred, fakeHost } from "../test/host";
import { englishTexts } from "../test/i18n";
import { UpdatePrompt, type Updater } from "./UpdatePrompt";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const found = { version: "0.5.0", currentVersion: "0.4.18", notes: "## Better\n- faster joins", date: null };

function updater(overrides: Partial<Updater> = {}) {
  const install = deferred<void>();
  let report: ((p: UpdaterProgress) => void) | null = null;
  const u: Updater = {
    check: vi.fn(async () => found),
    downloadAndInstall: vi.fn((onProgress) => {
      report = onProgress;
      return install.promise;
    }),
    restart: vi.fn(async () => {}),
    ...overrides,
  };
  return { u, install, progress: (p: UpdaterProgress) => act(() => report?.(p)) };
}

describe("update prompt", () => {
  it("shows the found update, downloads with progress, cannot be closed meanwhile, then restarts", async () => {
    const host = fakeHost();
    const store = new UpdateStore();
    const { u, install, progress } = updater();
    render(
      <Tooltip.Provider>
        <UpdatePrompt store={store} updater={u} />
      </Tooltip.Provider>,
    );
    expect(await screen.findByText("Tolva Launcher 0.5.0 is here")).toBeInTheDocument();
    expect(screen.getByText("You have 0.4.18.")).toBeInTheDocument();
    // The notes' renderer loads on first use.
    expect(await screen.findByText("faster joins")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    progress({ event: "started", contentLength: 2048 });
    progress({ event: "progress", chunkLength: 1024 });
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "50");
    expect(screen.getByText("1.0 KB / 2.0 KB")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Later" })).toBeDisabled();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(store.snapshot().open).toBe(true);
    progress({ event: "finished" });
    await act(async () => install.resolve());
    await waitFor(() => expect(u.restart).toHaveBeenCalled());
    expect(host.events().map(([name]) => name)).toEqual(["update_available", "update_started", "update_completed"]);
  });

  it("a failed install shows its text and offers to try again", async () => {
    fakeHost();
    const store = new UpdateStore();
    const { u, install } = updater();
    render(<UpdatePrompt store={store} updater={u} />);
    fireEvent.click(await screen.findByRole("button", { name: "Update" }));
    await act(async () => install.reject("signature mismatch"));
    expect(screen.getByRole("alert")).toHaveTextContent("signature mismatch");
    expect(screen.getByRole("button", { name: "Try again" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(store.snapshot()).toMatchObject({ open: false, update: found });
  });

  it("no update and a failing check show nothing", async () => {
    fakeHost();
    const store = new UpdateStore();
    render(<UpdatePrompt store={store} updater={updater({ check: vi.fn(async () => Promise.reject("offline")) }).u} />);
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(store.snapshot().update).toBeNull();
  });
});
