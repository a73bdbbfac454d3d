import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { FileEntry, Instance } from "../lib/bridge/types";
import { formatTimestamp } from "../lib/format";
import { HostFailure } from "../lib/errors/failures";
import { englishTexts } from "../test/i18n";
import { deferred, fakeHost, type Handler } from "../test/host";
import { instance, packStatus } from "../test/records";
import { FilesTab } from "./FilesTab";
import { clearProjectIcons, InstanceIcon } from "./InstanceIcon";
import { InstancePage } from "./InstancePage";
import { InstanceCard, InstancesView, LAYOUT_KEY, storedLayout, versionLine } from "./InstancesView";
import { LogsTab } from "./LogsTab";

beforeAll(englishTexts);
beforeEach(clearProjectIcons);
afterEach(() => setHost(null));

const wrap = (node: ReactNode) => <Tooltip.Provider>{node}</Tooltip.Provider>;


const file = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({ name, is_dir: false, size: 1536, items: null, modified: null, created: null, ...extra });
const folder = (name: string, items: number | null = 2): FileEntry => ({ name, is_dir: true, size: 0, items, modified: null, created: null });

describe("layout preference", () => {
  it.each([
    ["grid", "grid"],
    ["list", "list"],
    ["tiles", "list"],
    [null, "list"],
  ])("stored %j shows %s", (value, want) => expect(storedLayout({ getItem: () => value })).toBe(want));

  it("a storage that throws shows the list", () => {
    expect(
      storedLayout({
        getItem: () => {
          throw new Error("denied");
        },
      }),
    ).toBe("list");
  });

  it("a toggle is stored and survives a new view", () => {
    fakeHost();
    const props = { instances: [instance()], modpackStatus: {}, installed: { 1: true }, busyInstance: null, disabled: false, onOpen: vi.fn(), onCreate: vi.fn(), onImportShare: vi.fn(), onPlay: vi.fn(), onForget: vi.fn() };
    const first = render(wrap(<InstancesView {...props} />));
    expect(screen.getByRole("button", { name: "List" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "Grid" }));
    expect(localStorage.getItem(LAYOUT_KEY)).toBe("grid");
    first.unmount();
    render(wrap(<InstancesView {...props} />));
    expect(screen.getByRole("button", { name: "Grid" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByText("1 instance")).toBeInTheDocument();
  });
});

describe("InstanceCard", () => {
  const card = (extra: Partial<Parameters<typeof InstanceCard>[0]> = {}) => {
    fakeHost();
    const onOpen = vi.fn();
    const onPlay = vi.fn();
    const onForget = vi.fn();
    render(
      wrap(
        <ul>
          <InstanceCard layout="list" instance={instance()} modpackStatus={null} installed={true} busy={false} disabled={false} onOpen={onOpen} onPlay={onPlay} onForget={onForget} {...extra} />
        </ul>,
      ),
    );
    return { onOpen, onPlay, onForget };
  };

  it.each([
    [{ installed: undefined }, "Checking…", true],
    [{ installed: true }, "Play", false],
    [{ installed: false }, "Install and play", false],
    [{ busy: true }, "Working…", true],
    [{ disabled: true }, "Play", true],
  ])("%j shows %s (disabled %s)", (extra, label, disabled) => {
    card(extra);
    const button = screen.getByRole("button", { name: label });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("Play and delete do not open the page; the main area does", () => {
    const { onOpen, onPlay, onForget } = card();
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(onOpen).not.toHaveBeenCalled();
    expect([onPlay.mock.calls.length, onForget.mock.calls.length]).toEqual([1, 1]);
    fireEvent.click(screen.getByRole("button", { name: /Survival/ }));
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Fabric 1.21.4 · 0.16.9")).toBeInTheDocument();
  });

  it("while a game is busy, delete is disabled too", () => {
    card({ disabled: true });
    expect(screen.getByRole("button", { name: "Delete" })).toBeDisabled();
  });

  it("the version line leaves out a missing loader version", () => {
    expect(versionLine({ loader: "vanilla", game: "1.20.1", loader_version: null })).toBe("Vanilla 1.20.1");
  });
});

describe("InstanceIcon", () => {
  const status = packStatus({ provider: "modrinth", project_id: "cozy" });

  it.each([
    [{ custom_icon_data_url: "data:image/png;base64,AA", icon_url: "https://cdn/x.png" }, "data:image/png;base64,AA"],
    [{ icon_url: "https://cdn/x.png" }, "https://cdn/x.png"],
  ])("prefers the instance's own picture %j", (extra, src) => {
    const host = fakeHost({ modrinth_project: () => ({ icon_url: "https://cdn/pack.png" }) });
    const { container } = render(<InstanceIcon instance={instance(extra)} modpackStatus={status} />);
    expect(container.querySelector("img")).toHaveAttribute("src", src);
    expect(host.of("modrinth_project")).toEqual([]);
  });

  it("asks for a Modrinth pack's icon once, then every later display uses the cache", async () => {
    const host = fakeHost({ modrinth_project: () => ({ icon_url: "https://cdn/pack.png" }) });
    const first = render(<InstanceIcon instance={instance()} modpackStatus={status} />);
    await waitFor(() => expect(first.container.querySelector("img")).toHaveAttribute("src", "https://cdn/pack.png"));
    first.unmount();
    const again = render(<InstanceIcon instance={instance({ id: 2 })} modpackStatus={status} />);
    expect(again.container.querySelector("img")).toHaveAttribute("src", "https://cdn/pack.png");
    expect(host.of("modrinth_project")).toEqual([{ project: "cozy" }]);
  });

  it("a failed request is not cached and leaves the loader badge", async () => {
    let fail = true;
    const host = fakeHost({
      modrinth_project: () => {
        if (fail) throw "offline";
        return { icon_url: "https://cdn/pack.png" };
      },
    });
    const first = render(<InstanceIcon instance={instance()} modpackStatus={status} />);
    await waitFor(() => expect(host.of("modrinth_project")).toHaveLength(1));
    expect(screen.getByRole("img", { name: "Fabric" })).toBeInTheDocument();
    first.unmount();
    fail = false;
    render(<InstanceIcon instance={instance()} modpackStatus={status} />);
    await waitFor(() => expect(host.of("modrinth_project")).toHaveLength(2));
  });

  it("a picture that does not load falls back to the badge; a non-Modrinth pack asks nothing", () => {
    const host = fakeHost();
    const { container } = render(<InstanceIcon instance={instance({ icon_url: "https://cdn/broken.png", loader: "vanilla" })} modpackStatus={packStatus({ provider: "tolva", project_id: "tolva:3" })} />);
    fireEvent.error(container.querySelector("img")!);
    expect(screen.getByRole("img", { name: "Vanilla" })).toBeInTheDocument();
    expect(host.of("modrinth_project")).toEqual([]);
  });
});

describe("InstancePage", () => {
  // Returns once the page's first answers (its files, its pack) have landed, inside act.
  async function page(handlers: Record<string, Handler> = {}, extra: Partial<Instance> = {}, launchNote: string | null = null) {
    const host = fakeHost({ modpack_status: () => null, instance_files: () => [], ...handlers });
    const onIconChanged = vi.fn();
    render(
      wrap(
        <InstancePage
          instance={instance(extra)}
          installed={true}
          busy={false}
          disabled={false}
          launchNote={launchNote}
          onBack={vi.fn()}
          onPlay={vi.fn()}
          onForget={vi.fn()}
          onIconChanged={onIconChanged}
        />,
      ),
    );
    await act(async () => {});
    return { host, onIconChanged, user: userEvent.setup({ delay: null }) };
  }

  it("a never-played instance says so", async () => {
    await page();
    expect(screen.getByTestId("last-played")).toHaveTextContent("Never played");
  });

  it("shows the time it was last played and the launch note as a sentence", async () => {
    await page({}, { last_played: 1_733_000_000 }, "fell_back_offline");
    expect(screen.getByTestId("last-played")).toHaveTextContent(formatTimestamp(1_733_000_000, "en"));
    expect(screen.getByTestId("launch-note")).toHaveTextContent("Microsoft could not be reached, so the game started offline");
  });

  it("a launch state the page does not know is not shown raw", async () => {
    await page({}, {}, "some_new_state");
    expect(screen.queryByTestId("launch-note")).toBeNull();
  });

  it("shows the four tabs in their order, Content first", async () => {
    await page();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Content", "Files", "Worlds", "Logs"]);
    expect(screen.getByRole("tab", { name: "Content" })).toHaveAttribute("aria-selected", "true");
  });

  it("a modpack instance carries the pack's chip", async () => {
    await page({ modpack_status: () => ({ provider: "modrinth", project_id: "p", version_id: "v2.1", name: "Cozy Pack" }) });
    expect(await screen.findByText("Cozy Pack")).toBeInTheDocument();
    expect(screen.getByText("· v2.1")).toBeInTheDocument();
  });

  it("changes the icon from a chosen image, and a cancelled dialog does nothing", async () => {
    const answers: unknown[] = [null, "/home/p/icon.png"];
    const { host, onIconChanged, user } = await page({ "plugin:dialog|open": () => answers.shift(), set_instance_icon: () => instance() });
    await user.click(screen.getByRole("button", { name: "Change icon" }));
    await waitFor(() => expect(host.of("plugin:dialog|open")).toHaveLength(1));
    expect(host.of("set_instance_icon")).toEqual([]);
    expect(host.of("plugin:dialog|open")[0]).toMatchObject({ filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp"] }] });
    await user.click(screen.getByRole("button", { name: "Change icon" }));
    await waitFor(() => expect(onIconChanged).toHaveBeenCalledTimes(1));
    expect(host.of("set_instance_icon")).toEqual([{ id: 1, imagePath: "/home/p/icon.png" }]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a refused image shows the back end's text; restore is offered only for a custom icon", async () => {
    const pending = deferred<Instance>();
    const { host, user } = await page({ "plugin:dialog|open": () => "/big.png", set_instance_icon: () => pending.promise }, { custom_icon_data_url: "data:image/png;base64,AA" });
    await user.click(screen.getByRole("button", { name: "Change icon" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Restore default icon" })).toBeDisabled());
    await act(async () => pending.reject("Choose a PNG, JPEG, or WebP image smaller than 512 KB."));
    expect(screen.getByRole("alert")).toHaveTextContent("Choose a PNG, JPEG, or WebP image smaller than 512 KB.");
    expect(host.of("set_instance_icon")).toEqual([{ id: 1, imagePath: "/big.png" }]);
  });

  it("restore sends no path", async () => {
    const { host, user } = await page({ set_instance_icon: () => instance() }, { custom_icon_data_url: "data:image/png;base64,AA" });
    await user.click(screen.getByRole("button", { name: "Restore default icon" }));
    await waitFor(() => expect(host.of("set_instance_icon")).toEqual([{ id: 1, imagePath: null }]));
  });

  it("without a custom icon there is nothing to restore", async () => {
    await page();
    expect(screen.queryByRole("button", { name: "Restore default icon" })).toBeNull();
  });
});

describe("FilesTab", () => {
  const TREE: Record<string, FileEntry[]> = {
    "": [folder("config", 1), folder("saves", null), file("options.txt")],
    config: [folder("mod", 1)],
    "config/mod": [file("settings.json")],
    saves: [],
  };

  function files(handlers: Record<string, Handler> = {}) {
    const host = fakeHost({
      instance_files: ({ path }) => {
        const entries = TREE[String(path)];
        if (!entries) throw `reading ${path}: No such file or directory (os error 2)`;
        return entries;
      },
      ...handlers,
    });
    render(wrap(<FilesTab instanceId={1} root="" />));
    return { host, user: userEvent.setup({ delay: null }) };
  }

  it("enters folders with two breadcrumb parts; the first part and home go back", async () => {
    const { host, user } = files();
    await user.click(await screen.findByRole("button", { name: "config" }));
    await user.click(await screen.findByRole("button", { name: "mod" }));
    expect(await screen.findByText("settings.json")).toBeInTheDocument();
    const crumbs = within(screen.getByRole("navigation"));
    expect(crumbs.getAllByRole("button").map((b) => b.textContent)).toEqual(["", "config", "mod"]);
    await user.click(crumbs.getByRole("button", { name: "config" }));
    expect(await screen.findByRole("button", { name: "mod" })).toBeInTheDocument();
    await user.click(crumbs.getByRole("button", { name: "Instance folder" }));
    expect(await screen.findByText("options.txt")).toBeInTheDocument();
    expect(host.of("instance_files").map((a) => a.path)).toEqual(["", "config", "config/mod", "config", ""]);
  });

  it("shows folder counts (0 without one) and file sizes", async () => {
    files();
    const saves = (await screen.findByRole("button", { name: "saves" })).closest("tr")!;
    expect(saves).toHaveTextContent("0 items");
    expect(screen.getByText("options.txt").closest("tr")).toHaveTextContent("1.5 KB");
    expect(screen.getByRole("button", { name: "config" }).closest("tr")).toHaveTextContent("1 item");
    expect(screen.getByRole("button", { name: "config" }).closest("tr")).not.toHaveTextContent("1 items");
  });

  it("a search with no match and an empty folder say different things", async () => {
    const { user } = files();
    await screen.findByText("options.txt");
    await user.type(screen.getByRole("textbox", { name: "Search this folder" }), "  OPTIONS ");
    expect(screen.getByText("options.txt")).toBeInTheDocument();
    await user.clear(screen.getByRole("textbox", { name: "Search this folder" }));
    await user.type(screen.getByRole("textbox", { name: "Search this folder" }), "zzz");
    expect(screen.getByText("Nothing matches.")).toBeInTheDocument();
    await user.clear(screen.getByRole("textbox", { name: "Search this folder" }));
    await user.click(screen.getByRole("button", { name: "saves" }));
    expect(await screen.findByText("This folder is empty.")).toBeInTheDocument();
  });

  it("a failed listing shows its text over an empty table, and the breadcrumbs still work", async () => {
    const { user } = files({
      instance_files: ({ path }) => {
        if (path === "config") throw "reading config: Permission denied (os error 13)";
        return TREE[String(path)] ?? [];
      },
    });
    await user.click(await screen.findByRole("button", { name: "config" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("reading config: Permission denied (os error 13)");
    expect(screen.getByText("This folder is empty.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Instance folder" }));
    expect(await screen.findByText("options.txt")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("opens the current folder in the file manager", async () => {
    const { host, user } = files();
    await user.click(await screen.findByRole("button", { name: "config" }));
    await user.click(screen.getByRole("button", { name: "Open folder" }));
    await waitFor(() => expect(host.of("open_instance_path")).toEqual([{ id: 1, path: "config" }]));
  });
});

describe("LogsTab", () => {
  it("an instance that never ran, or whose listing fails, has no logs", async () => {
    fakeHost({
      instance_files: () => {
        throw "reading logs: No such file or directory (os error 2)";
      },
    });
    render(wrap(<LogsTab instanceId={1} />));
    expect(await screen.findByText("No logs yet — they appear once the game has run.")).toBeInTheDocument();
  });

  it("a logs folder with only folders lists no file and asks for a pick", async () => {
    fakeHost({ instance_files: () => [folder("old")] });
    render(wrap(<LogsTab instanceId={1} />));
    expect(await screen.findByText("Pick a log.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "old" })).toBeNull();
  });

  // A log deleted after the list was read is the player's own file gone: the page's sentence,
  // with the back end's text only behind Details and no Retry.
  it("a log that vanished since it was listed reads as a sentence", async () => {
    fakeHost({
      instance_files: () => [file("latest.log")],
      instance_file_tail: () => {
        throw new HostFailure("reading logs/latest.log: No such file or directory", {
          kind: "file_unavailable",
          entry: { id: "instance_file_unavailable", params: { path: "logs/latest.log" } },
        });
      },
    });
    render(wrap(<LogsTab instanceId={1} />));
    fireEvent.click(await screen.findByRole("button", { name: "latest.log" }));
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("This file could not be read");
    expect(alert).not.toHaveTextContent("No such file");
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  it("shows the end of the picked log, or the failure in its place", async () => {
    const host = fakeHost({
      instance_files: () => [file("latest.log"), file("crash.log")],
      instance_file_tail: ({ path }) => {
        if (path === "logs/crash.log") throw "logs/crash.log is not a file";
        return "[main/INFO]: hello";
      },
    });
    render(wrap(<LogsTab instanceId={1} />));
    fireEvent.click(await screen.findByRole("button", { name: "latest.log" }));
    expect(await screen.findByTestId("log-text")).toHaveTextContent("[main/INFO]: hello");
    expect(screen.getByRole("button", { name: "latest.log" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "crash.log" }));
    expect(await screen.findByText("logs/crash.log is not a file")).toBeInTheDocument();
    expect(host.of("instance_file_tail")).toEqual([
      { id: 1, path: "logs/latest.log" },
      { id: 1, path: "logs/crash.log" },
    ]);
  });
});
