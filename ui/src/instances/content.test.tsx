import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { englishTexts } from "../test/i18n";
import { fakeHost, type Handler } from "../test/host";
import { ContentTab, visibleContent, type ContentEntry, type ProjectDetail } from "./ContentTab";
import { availablePacks, droppedZips, WorldsTab, type WorldPack } from "./WorldsTab";

beforeAll(englishTexts);
afterEach(() => {
  setHost(null);
  vi.restoreAllMocks();
});

const wrap = (node: ReactNode) => <Tooltip.Provider>{node}</Tooltip.Provider>;

const entry = (filename: string, extra: Partial<ContentEntry> = {}): ContentEntry => ({
  kind: "mod",
  filename,
  enabled: !filename.endsWith(".disabled"),
  project_id: null,
  version_id: null,
  version_number: null,
  size: 10,
  ...extra,
});

describe("the visible content list", () => {
  const details = new Map<string, ProjectDetail>([["p-sodium", { title: "Sodium", icon: null }]]);
  const entries = [
    entry("zeta.jar", { size: 5 }),
    entry("sodium-0.5.jar", { project_id: "p-sodium", size: 900 }),
    entry("Alpha.zip.disabled", { kind: "resourcepack", size: 50 }),
  ];
  const names = (list: ContentEntry[]) => list.map((e) => e.filename);

  it.each([
    ["az", "all", "", ["Alpha.zip.disabled", "sodium-0.5.jar", "zeta.jar"]],
    ["za", "all", "", ["zeta.jar", "sodium-0.5.jar", "Alpha.zip.disabled"]],
    ["size", "all", "", ["sodium-0.5.jar", "Alpha.zip.disabled", "zeta.jar"]],
    ["az", "mod", "", ["sodium-0.5.jar", "zeta.jar"]],
    ["az", "all", " SOD ", ["sodium-0.5.jar"]], // the project's title
    ["az", "all", "0.5.JAR", ["sodium-0.5.jar"]], // the file name
    ["az", "all", "alpha", ["Alpha.zip.disabled"]],
  ] as const)("sort %s, filter %s, search %j", (sort, filter, search, want) => {
    expect(names(visibleContent([...entries], details, filter, search, sort, "en"))).toEqual(want);
  });
});

describe("ContentTab", () => {
  function tab(handlers: Record<string, Handler>, loader = "fabric") {
    const host = fakeHost({ modrinth_shader_support: () => true, modrinth_projects: () => [], ...handlers });
    const onBrowse = vi.fn();
    render(wrap(<ContentTab instance={{ id: 3, name: "Pack", game: "1.20.1", loader }} onBrowse={onBrowse} />));
    return { host, onBrowse, user: userEvent.setup() };
  }

  it("a vanilla instance offers resource packs and datapacks only and browses resource packs", async () => {
    const { host, onBrowse, user } = tab({ modrinth_installed: () => [] }, "vanilla");
    await screen.findByText("Nothing installed yet");
    expect(screen.getByText("A vanilla game takes resource packs and datapacks.")).toBeInTheDocument();
    expect(host.of("modrinth_installed").map((a) => a.kind)).toEqual(["resourcepack", "datapack"]);
    expect(screen.getAllByRole("button", { pressed: false }).map((b) => b.textContent)).toEqual(["Resource Packs", "Datapacks"]);
    await user.click(screen.getAllByRole("button", { name: "Browse content" })[0]!);
    expect(onBrowse).toHaveBeenCalledWith("resourcepack");
  });

  it("lists a hand-added disabled mod by its plain name and enables it by its full name", async () => {
    let enabled = false;
    const { host, user } = tab({
      modrinth_installed: (a) =>
        a.kind === "mod" ? [{ filename: enabled ? "x.jar" : "x.jar.disabled", enabled, project_id: null, version_id: null, version_number: null, size: 2048 }] : [],
      modrinth_set_enabled: (a) => {
        enabled = a.enabled === true;
        return null;
      },
    });
    const row = await screen.findByTestId("content-row");
    expect(within(row).getByText("x.jar", { selector: "bdi" }).parentElement).toHaveClass("line-through");
    expect(within(row).getByText("added by hand")).toBeInTheDocument();
    expect(within(row).getByText("2.0 KB")).toBeInTheDocument();
    await user.click(within(row).getByRole("switch"));
    await waitFor(() => expect(host.of("modrinth_set_enabled")).toEqual([{ instanceId: 3, kind: "mod", filename: "x.jar.disabled", enabled: true }]));
    await waitFor(() => expect(within(screen.getByTestId("content-row")).getByRole("switch")).toBeChecked());
    expect(host.of("modrinth_installed").length).toBeGreaterThan(4); // loaded again
  });

  it("a failed removal shows its text and keeps the list; removing asks nothing", async () => {
    const confirm = vi.spyOn(window, "confirm");
    const { user } = tab({
      modrinth_installed: (a) => (a.kind === "mod" ? [{ filename: "a.jar", enabled: true, project_id: "pa", version_id: "v", version_number: "1.0", size: 1 }] : []),
      modrinth_projects: () => [{ id: "pa", title: "Alpha Mod", icon_url: null }],
      modrinth_remove: () => {
        throw "removing a.jar: Permission denied";
      },
    });
    await screen.findByText("Alpha Mod");
    await user.click(screen.getByRole("button", { name: "Remove Alpha Mod" }));
    // What the page was doing, then the failure through the one error path.
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("Could not remove a.jar.");
    expect(alert).toHaveTextContent("removing a.jar: Permission denied");
    expect(confirm).not.toHaveBeenCalled();
    expect(screen.getByText("Alpha Mod")).toBeInTheDocument();
  });

  it.each([
    [false, "fabric", true],
    [true, "fabric", false],
    [false, "vanilla", false],
  ])("shader support %s on %s warns: %s", async (support, loader, warns) => {
    tab({
      modrinth_shader_support: () => support,
      modrinth_installed: (a) => (a.kind === "shader" || a.kind === "resourcepack" ? [{ filename: "s.zip", enabled: true, project_id: null, version_id: null, version_number: null, size: 1 }] : []),
    }, loader);
    await screen.findAllByTestId("content-row");
    expect(screen.queryByText(/Nothing here can load a shader pack/) !== null).toBe(warns);
  });
});

describe("WorldsTab", () => {
  const pack = (filename: string, project_id: string | null = null): WorldPack => ({
    filename,
    enabled: true,
    disabled_by_world: false,
    project_id,
    version_id: null,
    version_number: null,
    size: 1,
  });

  it("offers only the instance's packs the world does not have by name", () => {
    expect(availablePacks([pack("a.zip"), pack("b.zip"), pack("c.zip")], [pack("a.zip"), pack("c.zip.disabled")]).map((p) => p.filename)).toEqual([
      "b.zip",
      "c.zip",
    ]);
    expect(droppedZips(["/x/A.ZIP", "/x/pic.png", "/x/b.zip"])).toEqual(["/x/A.ZIP", "/x/b.zip"]);
    expect(droppedZips(["/x/pic.png"])).toEqual([]);
  });

  function tab(handlers: Record<string, Handler>) {
    const host = fakeHost({
      list_worlds: () => [
        { id: "New World", name: "New World", game: "1.20.1", icon_data_url: null, modified_at: 2, datapack_count: 1, supports_datapacks: true },
        { id: "Old", name: "Old", game: "1.12.2", icon_data_url: null, modified_at: 1, datapack_count: 0, supports_datapacks: false },
      ],
      world_datapacks: () => [{ filename: "p.zip", enabled: true, project_id: null, version_id: null, version_number: null, size: 1 }],
      modrinth_installed: () => [{ filename: "q.zip", enabled: true, project_id: null, version_id: null, version_number: null, size: 1 }],
      ...handlers,
    });
    const onBrowse = vi.fn();
    render(wrap(<WorldsTab instanceId={4} onBrowse={onBrowse} />));
    return { host, onBrowse, user: userEvent.setup() };
  }

  it("an old world is disabled; a chosen world lists its packs, offers the instance's and browses for it", async () => {
    const { host, onBrowse, user } = tab({});
    expect(await screen.findByRole("button", { name: /Old/ })).toBeDisabled();
    expect(screen.getByText(/Datapacks require Minecraft 1.13 or newer/)).toBeInTheDocument();
    expect(screen.getByText(/1 datapack$/)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: /New World/ }));
    expect(await screen.findByTestId("world-pack")).toHaveTextContent("p.zip");
    await user.click(within(screen.getByTestId("available-pack")).getByRole("button", { name: "Add to world" }));
    await waitFor(() => expect(host.of("activate_staged_datapack")).toEqual([{ instanceId: 4, world: "New World", filename: "q.zip" }]));
    await user.click(screen.getAllByRole("button", { name: "Browse datapacks" })[0]!);
    expect(onBrowse).toHaveBeenCalledWith("New World");
  });

  it("a pack the world keeps off reads as off, says the game turns it on, and its switch does nothing", async () => {
    const { user } = tab({
      world_datapacks: () => [
        { filename: "kept-off.zip", enabled: true, disabled_by_world: true, project_id: null, version_id: null, version_number: null, size: 1 },
        { filename: "renamed.zip.disabled", enabled: false, disabled_by_world: true, project_id: null, version_id: null, version_number: null, size: 1 },
        { filename: "on.zip", enabled: true, disabled_by_world: false, project_id: null, version_id: null, version_number: null, size: 1 },
      ],
    });
    await user.click(await screen.findByRole("button", { name: /New World/ }));
    const rows = await screen.findAllByTestId("world-pack");
    expect(rows).toHaveLength(3);
    const [keptOff, renamed, on] = rows as [HTMLElement, HTMLElement, HTMLElement];
    expect(within(keptOff).getByTestId("disabled-by-world")).toHaveTextContent('/datapack enable "file/kept-off.zip"');
    expect(within(keptOff).getByRole("switch")).not.toBeChecked();
    expect(within(keptOff).getByRole("switch")).toBeDisabled();
    // A file the launcher turned off can still be renamed back; the world decides after that.
    expect(within(renamed).getByTestId("disabled-by-world")).toHaveTextContent('"file/renamed.zip"');
    expect(within(renamed).getByRole("switch")).toBeEnabled();
    expect(within(on).queryByTestId("disabled-by-world")).toBeNull();
    expect(within(on).getByRole("switch")).toBeChecked();
  });

  it("removing asks first; declining sends nothing", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    const { host, user } = tab({});
    await user.click(await screen.findByRole("button", { name: /New World/ }));
    const remove = await screen.findByRole("button", { name: "Remove p.zip" });
    await user.click(remove);
    expect(confirm).toHaveBeenCalledWith("Remove p.zip from this world?");
    expect(host.of("remove_world_datapack")).toEqual([]);
    await user.click(remove);
    await waitFor(() => expect(host.of("remove_world_datapack")).toEqual([{ instanceId: 4, world: "New World", filename: "p.zip" }]));
  });

  it("a failed import of the first picked file skips the rest and shows the error", async () => {
    const { host, user } = tab({
      "plugin:dialog|open": () => ["/d/one.zip", "/d/two.zip"],
      import_world_datapack: () => {
        throw "ZIP is neither a datapack nor a world datapack bundle";
      },
    });
    await user.click(await screen.findByRole("button", { name: /New World/ }));
    await user.click(await screen.findByRole("button", { name: "Import ZIP" }));
    expect(await screen.findByText("ZIP is neither a datapack nor a world datapack bundle")).toBeInTheDocument();
    expect(host.of("import_world_datapack").map((a) => a.source)).toEqual(["/d/one.zip"]);
  });
});
