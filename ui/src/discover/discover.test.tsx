import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { HostFailure } from "../lib/errors/failures";
import { englishTexts } from "../test/i18n";
import { deferred } from "../test/host";
import { DiscoverView } from "./DiscoverView";
import { InstanceContentBrowser } from "./InstanceContentBrowser";
import { hitBadges, tagLabel } from "./rules";
import { eventHost, hit, page } from "./testing";

beforeAll(englishTexts);
afterEach(() => {
  vi.useRealTimers();
  setHost(null);
});

const discover = (mode: "content" | "modpack" = "content") =>
  render(<DiscoverView initialMode={mode} onInstalled={vi.fn()} onOpenInstance={vi.fn()} />);

const searchBox = () => screen.getByRole("textbox", { name: /^Search / });
const flush = () => act(async () => {});

async function pick(user: ReturnType<typeof userEvent.setup>, list: string, option: string) {
  await user.click(screen.getByRole("combobox", { name: list }));
  await user.click(await screen.findByRole("option", { name: option }));
}

describe("discover search", () => {
  it("waits 300 ms after the last key of a query and searches at once when the field is cleared", async () => {
    vi.useFakeTimers();
    const host = eventHost({ modrinth_discover: () => page([hit("a")]) });
    discover();
    await flush();
    expect(host.of("modrinth_discover")).toHaveLength(1);
    for (const text of ["s", "so", "sod", "sodi", "sodiu", "sodium"]) {
      fireEvent.change(searchBox(), { target: { value: text } });
      await act(async () => vi.advanceTimersByTimeAsync(100));
    }
    expect(host.of("modrinth_discover")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(host.of("modrinth_discover")).toHaveLength(2);
    expect(host.of("modrinth_discover")[1]).toEqual({
      kind: "mod",
      loader: "",
      game: "",
      query: "sodium",
      index: "relevance",
      categories: [],
      limit: 20,
      offset: 0,
    });
    fireEvent.change(searchBox(), { target: { value: "" } });
    await flush();
    expect(host.of("modrinth_discover")).toHaveLength(3);
    expect(host.of("modrinth_discover")[2]).toMatchObject({ query: "" });
  });

  it("drops the answer of a search that a newer one replaced", async () => {
    vi.useFakeTimers();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first, second];
    eventHost({ modrinth_discover: () => answers.shift()!.promise });
    discover();
    await flush();
    fireEvent.change(searchBox(), { target: { value: "map" } });
    await act(async () => vi.advanceTimersByTimeAsync(300));
    await act(async () => second.resolve(page([hit("new", { title: "Fresh map" })])));
    await act(async () => first.resolve(page([hit("old", { title: "Stale answer" })])));
    expect(screen.getByText("Fresh map")).toBeInTheDocument();
    expect(screen.queryByText("Stale answer")).toBeNull();
  });

  it("pages through 95 hits, shows 81 to 95 on the last page, and a new sort goes back to the first page", async () => {
    const host = eventHost({ modrinth_discover: ({ offset }) => page(Array.from({ length: Number(offset) === 80 ? 15 : 20 }, (_, i) => hit(`p${Number(offset) + i}`)), 95) });
    const user = userEvent.setup({ delay: null });
    discover();
    await screen.findByText("Project p0");
    const pager = within(screen.getAllByTestId("pager")[0]!);
    expect(pager.getByText("1 / 5")).toBeInTheDocument();
    expect(pager.getByRole("button", { name: "First page" })).toBeDisabled();
    await user.click(pager.getByRole("button", { name: "Last page" }));
    await screen.findByText("Project p80");
    expect(screen.getByTestId("rows")).toHaveTextContent("81–95 of 95");
    expect(pager.getByRole("button", { name: "Next page" })).toBeDisabled();
    await user.click(pager.getByRole("button", { name: "Previous page" }));
    await screen.findByText("Project p60");
    expect(host.of("modrinth_discover").map((a) => a.offset)).toEqual([0, 80, 60]);
    await pick(user, "Sort by", "Downloads");
    await waitFor(() => expect(host.of("modrinth_discover").at(-1)).toMatchObject({ index: "downloads", offset: 0 }));
  });

  it("switching from Mods with a loader to Shaders resets loader and categories, hides the loader box and keeps the game version", async () => {
    const host = eventHost({
      modrinth_discover: () => page([hit("a")]),
      modrinth_categories: ({ kind }) => (kind === "mod" ? [{ name: "optimization", project_type: "mod", header: "categories" }] : [{ name: "realistic", project_type: "shader", header: "categories" }]),
      modrinth_loaders: () => ["fabric", "forge"],
      modrinth_game_versions: () => ["1.21.1", "1.20.1"],
    });
    const user = userEvent.setup({ delay: null });
    discover();
    await screen.findByText("Project a");
    await user.click(screen.getByRole("button", { name: "Game version" }));
    await pick(user, "Game version", "1.20.1");
    await user.click(screen.getByRole("button", { name: "Loader" }));
    await pick(user, "Loader", "Fabric");
    await user.click(screen.getByRole("checkbox", { name: "Optimization" }));
    await waitFor(() => expect(host.of("modrinth_discover").at(-1)).toMatchObject({ loader: "fabric", game: "1.20.1", categories: ["optimization"] }));
    expect(screen.getByRole("button", { name: "Clear filters" })).toBeInTheDocument();
    await user.click(screen.getByRole("tab", { name: "Shaders" }));
    await waitFor(() => expect(host.of("modrinth_discover").at(-1)).toMatchObject({ kind: "shader", loader: "", game: "1.20.1", categories: [] }));
    expect(screen.queryByRole("button", { name: "Loader" })).toBeNull();
    expect(await screen.findByRole("checkbox", { name: "Realistic" })).not.toBeChecked();
    expect(searchBox()).toHaveAttribute("placeholder", "Search shaders…");
  });

  it("an unreachable Modrinth shows the view's hint, and failed filter lists offer nothing", async () => {
    eventHost({
      modrinth_discover: () => {
        throw "error sending request for url (https://api.modrinth.com/v2/search)";
      },
      modrinth_categories: () => {
        throw "offline";
      },
    });
    discover();
    expect(await screen.findByText("Can't reach Modrinth right now")).toBeInTheDocument();
    expect(screen.getByText("Content you have already downloaded can still be installed from an instance.")).toBeInTheDocument();
    expect(screen.getByText("No filters available offline.")).toBeInTheDocument();
    expect(screen.queryByText(/error sending request/)).toBeNull();
  });

  it("modpack mode searches modpacks and opens the modpack page with the release filters", async () => {
    const host = eventHost({
      modrinth_modpack_discover: () => page([hit("pack", { title: "Big Pack" })]),
      modrinth_project: () => ({ id: "pack", title: "Big Pack" }),
      modrinth_modpack_versions: () => [],
    });
    const user = userEvent.setup({ delay: null });
    discover("modpack");
    await screen.findByText("Big Pack");
    expect(host.of("modrinth_modpack_discover")[0]).toEqual({ loader: "", game: "", query: "", index: "relevance", categories: [], limit: 20, offset: 0 });
    expect(host.of("modrinth_modpack_categories")).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Choose version" }));
    expect(await screen.findByRole("button", { name: "Back to modpacks" })).toBeInTheDocument();
    expect(host.of("modrinth_modpack_versions")[0]).toEqual({ project: "pack", loader: "", game: "" });
  });

  it("the Tolva tab runs no search and shows the catalogue", async () => {
    const host = eventHost({ modrinth_discover: () => page([]), tolva_modpacks: () => [] });
    const user = userEvent.setup({ delay: null });
    discover();
    await flush();
    await user.click(screen.getByRole("tab", { name: "Tolva modpacks" }));
    expect(await screen.findByText("No Tolva packs have been published yet.")).toBeInTheDocument();
    expect(host.of("modrinth_discover")).toHaveLength(1);
  });
});

describe("result rows", () => {
  it("takes up to three topics from the categories when there are no display categories, then the loaders", () => {
    const h = hit("x", { categories: ["fabric", "optimization", "utility", "forge", "library", "decoration"], display_categories: [] });
    expect(hitBadges(h)).toEqual({ topics: ["optimization", "utility", "library"], loaders: ["fabric", "forge"] });
    expect(hitBadges({ ...h, display_categories: ["magic"] }).topics).toEqual(["magic"]);
  });

  it.each([
    ["fa", "game-mechanics", "سازوکار بازی"],
    ["en", "game-mechanics", "Game mechanics"],
    ["fa", "kitchen-sink", "همه‌چیز در یک بسته"],
    // A tag the tables do not know is shown by its own name, in either language.
    ["fa", "brand-new-tag", "Brand new tag"],
    ["fa", "16x", "16x"],
    ["fa", "constructor", "Constructor"],
  ])("in %s the tag %s reads %s", async (language, name, label) => {
    const { default: i18next } = await import("i18next");
    expect(tagLabel(i18next.getFixedT(language) as never, name)).toBe(label);
  });

  it("shows the environment, badges, figures and author", async () => {
    eventHost({
      modrinth_discover: () =>
        page([hit("x", { title: "Sodium", author: "jelly", client_side: "required", server_side: "unsupported", categories: ["optimization", "fabric"], downloads: 1_234_567, follows: 4321 })]),
    });
    discover();
    const row = within((await screen.findByText("Sodium")).closest("li")!);
    expect(row.getByText("by jelly")).toBeInTheDocument();
    expect(row.getByText("Client")).toBeInTheDocument();
    expect(row.getByText("Optimization")).toBeInTheDocument();
    expect(row.getByText("Fabric")).toBeInTheDocument();
    expect(row.getByText("1.2M")).toBeInTheDocument();
    expect(row.getByText("4.3K")).toBeInTheDocument();
    expect(row.getByRole("button", { name: "Open Sodium" })).toBeInTheDocument();
  });
});

const VANILLA = { id: 3, name: "Plain", game: "1.20.1", loader: "vanilla" };
const FABRIC = { id: 4, name: "Modded", game: "1.21.1", loader: "fabric" };

function browse(instance = FABRIC, world: string | null = null) {
  const onInstalled = vi.fn();
  render(<InstanceContentBrowser instance={instance} initialKind="mod" world={world} onBack={vi.fn()} onOpenProject={vi.fn()} onInstalled={onInstalled} />);
  return { onInstalled };
}

describe("instance content browser", () => {
  it("a vanilla instance offers resource packs and data packs and starts on resource packs", async () => {
    const host = eventHost({ modrinth_search: () => page([]) });
    browse(VANILLA);
    await screen.findByText("Nothing for Vanilla 1.20.1.");
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Resource Packs", "Datapacks"]);
    expect(host.of("modrinth_search")[0]).toEqual({ instanceId: 3, kind: "resourcepack", query: "", index: "relevance", categories: [], limit: 20, offset: 0 });
    expect(screen.getByText("Installing content · Minecraft 1.20.1 · Vanilla")).toBeInTheDocument();
  });

  // A search that failed other than for the connection is said as it is, in Discover and in an
  // instance's browser alike: a network's sign-in page in place of Modrinth's answer is not
  // "can't reach Modrinth"; an unreachable host still is.
  it.each([
    ["discover", "bad_document", "The answer was not what the launcher expected."],
    ["instance", "bad_document", "The answer was not what the launcher expected."],
    ["instance", "unreachable", "Can't reach Modrinth right now"],
  ] as const)("in the %s search, a %s failure reads its own words", async (where, kind, words) => {
    const search = () => {
      throw new HostFailure("searching Modrinth: expected value at line 1 column 1", { kind, subject: "https://api.modrinth.com/v2/search" });
    };
    eventHost({ modrinth_search: search, modrinth_discover: search });
    if (where === "discover") discover();
    else browse();
    expect(await screen.findByText(new RegExp(words.replace(/[.?]/g, "\\$&")))).toBeInTheDocument();
    if (kind !== "unreachable") expect(screen.queryByText("Can't reach Modrinth right now")).toBeNull();
    expect(document.body.textContent).not.toMatch(/expected value|api\.modrinth/);
  });

  it("hiding installed hits can empty the page while the pager still counts them", async () => {
    eventHost({
      modrinth_search: () => page([hit("a"), hit("b")], 45),
      modrinth_installed: () => [{ filename: "a.jar", project_id: "a" }, { filename: "b.jar", project_id: "b" }],
    });
    const user = userEvent.setup({ delay: null });
    browse();
    await screen.findByText("Project a");
    expect(screen.getAllByRole("button", { name: "Installed" })).toHaveLength(2);
    await user.click(screen.getByRole("switch", { name: "Hide content already installed" }));
    expect(screen.getByText("Nothing for Fabric 1.21.1.")).toBeInTheDocument();
    expect(within(screen.getByTestId("pager")).getByText("1 / 3")).toBeInTheDocument();
  });

  it("installs a plan of one at once, and asks before a plan with dependencies", async () => {
    const plans: Record<string, unknown> = {
      solo: [{ id: "v1", name: "Solo 1.0", version_number: "1.0", offline: false, content_kind: "mod" }],
      lib: [
        { id: "d1", name: "Fabric API", version_number: "0.100", offline: true, content_kind: "mod" },
        { id: "d2", name: "", version_number: "2.3", offline: false, content_kind: null },
        { id: "v2", name: "Needs libs", version_number: "1.0", offline: false, content_kind: "mod" },
      ],
    };
    const host = eventHost({
      modrinth_search: () => page([hit("solo", { title: "Solo" }), hit("lib", { title: "Needy" })]),
      modrinth_plan: ({ project }) => plans[String(project)],
      modrinth_install: ({ versions }) => (versions as unknown[]).map((_, i) => `file${i}.jar`),
    });
    const user = userEvent.setup({ delay: null });
    const { onInstalled } = browse();
    await screen.findByText("Solo");
    await user.click(within(screen.getByText("Solo").closest("li")!).getByRole("button", { name: "Install" }));
    expect(await screen.findByText("Installed file0.jar")).toBeInTheDocument();
    expect(host.of("modrinth_plan")[0]).toEqual({ instanceId: 4, kind: "mod", project: "solo", versionId: null });
    expect(host.of("modrinth_install")[0]).toMatchObject({ instanceId: 4, kind: "mod", versions: plans.solo });
    expect(typeof host.of("modrinth_install")[0]!.operationId).toBe("string");
    expect(onInstalled).toHaveBeenCalledTimes(1);

    await user.click(within(screen.getByText("Needy").closest("li")!).getByRole("button", { name: "Install" }));
    const bar = within(await screen.findByRole("region", { name: "Installing Needy" }));
    expect(bar.getByText("2 required dependencies come with it:")).toBeInTheDocument();
    expect(bar.getByText("Fabric API · mod · downloaded")).toBeInTheDocument();
    expect(bar.getByText("2.3 · content")).toBeInTheDocument();
    expect(host.of("modrinth_install")).toHaveLength(1);
    await user.click(bar.getByRole("button", { name: "Install all 3" }));
    expect(await screen.findByText("Installed 3 file(s) for Needy")).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Installing Needy" })).toBeNull();
  });

  it("a failed install names the project; a cancelled one says nothing", async () => {
    const failures = ["no build of solo for fabric 1.21.1", "download cancelled"];
    eventHost({
      modrinth_search: () => page([hit("solo", { title: "Solo" })]),
      modrinth_plan: () => {
        throw failures.shift();
      },
    });
    const user = userEvent.setup({ delay: null });
    browse();
    const install = () => within(screen.getByText("Solo").closest("li")!).getByRole("button", { name: "Install" });
    await screen.findByText("Solo");
    await user.click(install());
    expect(await screen.findByText("Solo: no build of solo for fabric 1.21.1")).toBeInTheDocument();
    await user.click(install());
    await waitFor(() => expect(install()).toBeEnabled());
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("in a world's browser installs data packs into that world and knows them from its list", async () => {
    const host = eventHost({
      modrinth_search: () => page([hit("dp", { title: "Pack" }), hit("have", { title: "Had" })]),
      world_datapacks: () => [{ filename: "had.zip", project_id: "have" }],
      world_datapack_plan: () => [{ id: "v", name: "Pack 1", version_number: "1" }],
      install_world_datapack: () => ["pack.zip"],
    });
    const user = userEvent.setup({ delay: null });
    browse(FABRIC, "My World");
    await screen.findByText("Pack");
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Datapacks"]);
    expect(screen.getByText("Installing datapacks into My World · Minecraft 1.21.1")).toBeInTheDocument();
    expect(within(screen.getByText("Had").closest("li")!).getByRole("button", { name: "Installed" })).toBeDisabled();
    await user.click(within(screen.getByText("Pack").closest("li")!).getByRole("button", { name: "Install" }));
    expect(await screen.findByText("Installed pack.zip")).toBeInTheDocument();
    expect(host.of("world_datapack_plan")[0]).toEqual({ instanceId: 4, world: "My World", project: "dp", versionId: null });
    expect(host.of("install_world_datapack")[0]).toMatchObject({ instanceId: 4, world: "My World" });
    expect(host.of("modrinth_plan")).toHaveLength(0);
  });
});
