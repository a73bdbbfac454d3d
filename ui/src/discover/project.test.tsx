import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { englishTexts } from "../test/i18n";
import { HostFailure } from "../lib/errors/failures";
import { InstancePicker } from "./InstancePicker";
import { ProjectPage } from "./ProjectPage";
import { eventHost, hit } from "./testing";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const PROJECT = {
  id: "P1",
  slug: "sodium",
  title: "Sodium",
  description: "Fast rendering",
  body: "# Hello\n\nSome **text**.",
  categories: ["optimization"],
  additional_categories: ["client-side-only"],
  client_side: "required",
  server_side: "unsupported",
  downloads: 1500,
  followers: 20,
  issues_url: "https://example.test/issues",
  gallery: [],
  game_versions: ["1.20.1", "1.21.1"],
  loaders: ["fabric"],
};

const VERSIONS = [
  { id: "v2", version_number: "0.6.0", version_type: "beta", game_versions: ["1.21.1"], loaders: ["fabric"], date_published: "2024-06-01T00:00:00Z", offline: true },
  { id: "v1", version_number: "0.5.0", version_type: "release", game_versions: ["1.20.1"], loaders: ["fabric"], date_published: "not a date" },
];

const FITS = [
  { id: 1, name: "Fabric 1.21", game: "1.21.1", loader: "fabric", installed: false, status: "ok" },
  { id: 2, name: "Forge box", game: "1.20.1", loader: "forge", installed: false, status: "no_build", reason: { rule: "no_build", loader: "forge", game: "1.20.1", loaders: [], builds: [] } },
  {
    id: 3,
    name: "Vanilla",
    game: "1.21.1",
    loader: "vanilla",
    installed: false,
    status: "unsupported",
    reason: { rule: "loader_needed", loader: "vanilla", game: "1.21.1", loaders: ["fabric", "quilt", "forge", "neoforge"], builds: [] },
  },
  { id: 4, name: "Has it", game: "1.21.1", loader: "fabric", installed: true, status: "ok" },
];

describe("project page without an instance", () => {
  it("installs through the instance picker, which plans the best version for the chosen instance", async () => {
    const host = eventHost({
      modrinth_project: () => PROJECT,
      modrinth_project_versions: () => VERSIONS,
      modrinth_instance_fit: () => FITS,
      modrinth_plan: () => [{ id: "v2", name: "Sodium 0.6.0" }],
      modrinth_install: () => ["sodium.jar"],
    });
    const user = userEvent.setup({ delay: null });
    const onInstalled = vi.fn();
    render(<ProjectPage kind="mod" projectId="P1" onBack={vi.fn()} onInstalled={onInstalled} />);
    expect(await screen.findByRole("heading", { name: "Sodium" })).toBeInTheDocument();
    expect(host.of("modrinth_project_versions")[0]).toEqual({ kind: "mod", project: "P1", loader: "", game: "" });
    expect(screen.getByText("1.5K downloads")).toBeInTheDocument();
    expect(screen.getByText("Client side only")).toBeInTheDocument();
    expect(screen.getByText("Client-side")).toBeInTheDocument();
    expect(screen.queryByRole("tab", { name: /Gallery/ })).toBeNull();

    await user.click(screen.getByRole("tab", { name: "Versions (2)" }));
    await user.click(within(screen.getAllByTestId("version")[0]!).getByRole("button", { name: "Install" }));
    const dialog = within(await screen.findByRole("dialog", { name: "Install project" }));
    await dialog.findByText("Fabric 1.21");
    const row = (name: string) => within(dialog.getByText(name).closest("li")!);
    expect(row("Forge box").getByText("No build of this exists for Forge 1.20.1.")).toBeInTheDocument();
    expect(row("Vanilla").getByText("Vanilla instances cannot load mods. Create one with Fabric, Quilt, Forge or NeoForge.")).toBeInTheDocument();
    expect(row("Forge box").getByRole("button", { name: "Install" })).toBeEnabled();
    expect(row("Vanilla").getByText("Can't")).toBeInTheDocument();
    expect(row("Vanilla").queryByRole("button", { name: "Install" })).toBeNull();
    expect(row("Has it").getByText("Installed")).toBeInTheDocument();
    expect(dialog.getByText("2 compatible instances")).toBeInTheDocument();

    await user.click(row("Fabric 1.21").getByRole("button", { name: "Install" }));
    expect(await dialog.findByText("Installed sodium.jar")).toBeInTheDocument();
    expect(host.of("modrinth_plan")[0]).toEqual({ instanceId: 1, kind: "mod", project: "P1", versionId: null });
    expect(host.of("modrinth_instance_fit")).toHaveLength(2);
    expect(onInstalled).toHaveBeenCalled();

    fireEvent.change(dialog.getByRole("textbox", { name: "Search instances…" }), { target: { value: "FORGE" } });
    expect(dialog.getAllByTestId("fit")).toHaveLength(1);
  });

  it("words every fit reason from its rule, each naming what it found", async () => {
    const reason = (rule: string, extra: Record<string, unknown> = {}) => ({ rule, loader: "fabric", game: "1.20.1", loaders: [], builds: [], ...extra });
    const rows: Array<[Record<string, unknown>, string]> = [
      [reason("no_mods", { loader: "optifine" }), "OptiFine instances cannot load mods."],
      [reason("shader_loader"), "Needs Iris (Fabric or Quilt), Oculus (Forge), or an OptiFine instance to load shaders."],
      [reason("other_loader", { loader: "neoforge" }), "Has a 1.20.1 build, but not for NeoForge."],
      [reason("other_games", { builds: ["1.21", "1.20.4", "1.20.2"] }), "Supports Fabric, but not 1.20.1 — it has builds for 1.21, 1.20.4, 1.20.2."],
      [reason("no_game_build"), "Supports Fabric, but has no build for 1.20.1."],
      [reason("a_later_rule"), "This project does not fit this instance."],
    ];
    eventHost({
      modrinth_instance_fit: () => rows.map(([r], i) => ({ id: i + 1, name: `Box ${i + 1}`, game: "1.20.1", loader: "fabric", installed: false, status: "no_build", reason: r })),
    });
    render(<InstancePicker hit={hit("P1")} kind="mod" onClose={vi.fn()} onInstalled={vi.fn()} />);
    const dialog = within(await screen.findByRole("dialog", { name: "Install project" }));
    await dialog.findByText("Box 1");
    rows.forEach(([, sentence], i) => expect(within(dialog.getByText(`Box ${i + 1}`).closest("li")!).getByText(sentence)).toBeInTheDocument());
  });

  it("offline, lists the player's instances with why the project's fit is unknown, not that there are none", async () => {
    const host = eventHost({
      modrinth_instance_fit: () => {
        throw new HostFailure("reading from Modrinth: no source answered for https://api.modrinth.com/v2/project/P1/version", { kind: "unreachable" });
      },
      list_instances: () => [
        { id: 1, name: "Survival", game: "1.21.1", loader: "fabric" },
        { id: 2, name: "Plain", game: "1.20.1", loader: "vanilla" },
      ],
    });
    const user = userEvent.setup({ delay: null });
    render(<InstancePicker hit={hit("P1")} kind="mod" onClose={vi.fn()} onInstalled={vi.fn()} />);
    const dialog = within(await screen.findByRole("dialog", { name: "Install project" }));
    expect(await dialog.findByText("Survival")).toBeInTheDocument();
    expect(dialog.getByText("Plain")).toBeInTheDocument();
    expect(dialog.queryByText("You have no instances yet. Create one first.")).toBeNull();
    const alert = within(dialog.getByRole("alert"));
    expect(alert.getByText("Couldn't check which of your instances Project P1 fits.")).toBeInTheDocument();
    expect(alert.getByText("Connection problem")).toBeInTheDocument();
    expect(dialog.getAllByRole("button", { name: "Install" })).toHaveLength(2);
    await user.click(alert.getByRole("button", { name: "Retry" }));
    expect(host.of("modrinth_instance_fit")).toHaveLength(2);
  });

  it("in Persian the picker words the fit reasons in Persian, versions kept in their order", async () => {
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage("fa");
    try {
      eventHost({ modrinth_instance_fit: () => [...FITS, { id: 5, name: "Old", game: "1.20.1", loader: "fabric", installed: false, status: "no_build", reason: { rule: "other_games", loader: "fabric", game: "1.20.1", loaders: [] as string[], builds: ["1.21", "1.20.4"] } }] });
      render(<InstancePicker hit={hit("P1")} kind="mod" onClose={vi.fn()} onInstalled={vi.fn()} />);
      const dialog = within(await screen.findByRole("dialog", { name: "نصب پروژه" }));
      const row = (name: string) => within(dialog.getByText(name).closest("li")!);
      const iso = (text: string) => `\u2068${text}\u2069`;
      expect(await dialog.findByText(`نسخه‌ای از این برای ${iso("Forge")} ${iso("1.20.1")} وجود ندارد.`)).toBeInTheDocument();
      expect(row("Vanilla").getByText(`نمونه‌های Vanilla نمی‌توانند ماد بارگذاری کنند. نمونه‌ای با ${iso("Fabric")}، ${iso("Quilt")}، ${iso("Forge")} یا ${iso("NeoForge")} بسازید.`)).toBeInTheDocument();
      expect(row("Old").getByText(`از ${iso("Fabric")} پشتیبانی می‌کند، اما نه از ${iso("1.20.1")}؛ نسخه‌هایش برای ${iso("1.21")}، ${iso("1.20.4")} است.`)).toBeInTheDocument();
      expect(dialog.queryByText(/[A-Za-z]+ instances|No build|Supports/)).toBeNull();
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("a project that cannot load shows the failure page; a blank description says so", async () => {
    eventHost({
      modrinth_project: () => {
        throw "error sending request";
      },
    });
    const { unmount } = render(<ProjectPage kind="mod" projectId="P1" onBack={vi.fn()} onInstalled={vi.fn()} />);
    expect(await screen.findByText("This page needs the project's details, which aren't cached yet.")).toBeInTheDocument();
    unmount();
    eventHost({ modrinth_project: () => ({ ...PROJECT, body: "   " }), modrinth_project_versions: () => [] });
    const user = userEvent.setup({ delay: null });
    render(<ProjectPage kind="mod" projectId="P1" onBack={vi.fn()} onInstalled={vi.fn()} />);
    expect(await screen.findByText("The author hasn't written a description.")).toBeInTheDocument();
    await user.click(screen.getByRole("tab", { name: "Versions (0)" }));
    expect(screen.getByText("This project has no published versions.")).toBeInTheDocument();
  });
});

describe("project page for an instance", () => {
  const instance = { id: 9, name: "Mine", game: "1.21.1", loader: "fabric" };

  it("confirming two dependencies installs the plan and counts the files", async () => {
    const plan = [
      { id: "d1", name: "Fabric API", content_kind: "mod", offline: true },
      { id: "d2", name: "Cloth", content_kind: "mod", offline: false },
      { id: "v", name: "Sodium 1", content_kind: "mod" },
    ];
    const installed: Array<{ project_id: string }> = [];
    const host = eventHost({
      modrinth_project: () => PROJECT,
      modrinth_versions: () => VERSIONS,
      modrinth_installed: () => installed,
      modrinth_plan: () => plan,
      modrinth_install: () => {
        installed.push({ project_id: "P1" });
        return ["a.jar", "b.jar", "c.jar"];
      },
    });
    const user = userEvent.setup({ delay: null });
    render(<ProjectPage kind="mod" projectId="P1" instance={instance} onBack={vi.fn()} onInstalled={vi.fn()} />);
    await user.click(await screen.findByRole("button", { name: "Install" }));
    const bar = within(await screen.findByRole("region", { name: "Installing Sodium" }));
    expect(bar.getByText("2 required dependencies come with it:")).toBeInTheDocument();
    expect(bar.getByText("Fabric API · mod · downloaded")).toBeInTheDocument();
    await user.click(bar.getByRole("button", { name: "Install all 3" }));
    expect(await screen.findByText("Installed 3 files")).toBeInTheDocument();
    expect(host.of("modrinth_install")[0]).toMatchObject({ instanceId: 9, kind: "mod", versions: plan });
    await waitFor(() => expect(screen.getByRole("button", { name: "Installed" })).toBeDisabled());
    expect(host.of("modrinth_versions")[0]).toEqual({ instanceId: 9, kind: "mod", project: "P1" });
  });

  it("in Persian the dependency bar, the figures and the tags read in Persian", async () => {
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage("fa");
    try {
      const plan = [
        { id: "d1", name: "Fabric API", content_kind: "mod", offline: true },
        { id: "d2", name: "Clear Skies", content_kind: "resourcepack", offline: false },
        { id: "v", name: "Sodium 1", content_kind: "mod" },
      ];
      eventHost({ modrinth_project: () => PROJECT, modrinth_versions: () => VERSIONS, modrinth_installed: () => [], modrinth_plan: () => plan });
      const user = userEvent.setup({ delay: null });
      render(<ProjectPage kind="mod" projectId="P1" instance={instance} onBack={vi.fn()} onInstalled={vi.fn()} />);
      expect(await screen.findByText("بهینه‌سازی")).toBeInTheDocument();
      expect(screen.getByText(/۱٫۵ هزار/)).toBeInTheDocument();
      await user.click(await screen.findByRole("button", { name: "نصب" }));
      const bar = within(await screen.findByRole("region", { name: "نصب \u2068Sodium\u2069" }));
      expect(bar.getByText("Fabric API · ماد · دانلودشده")).toBeInTheDocument();
      expect(bar.getByText("Clear Skies · ریسورس‌پک")).toBeInTheDocument();
      expect(bar.getByRole("button", { name: "نصب هر ۳" })).toBeInTheDocument();
      expect(bar.queryByText(/Install all|downloaded|· mod/)).toBeNull();
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("a plan cut short at its cap names the required projects it left out before installing", async () => {
    // Every dependency taken is already installed: the plan is the root alone, yet it must not
    // install without a word.
    const plan = [{ id: "v", name: "Sodium 1", content_kind: "mod", left_out_dependencies: ["d0", "d1"] }];
    const host = eventHost({
      modrinth_project: () => PROJECT,
      modrinth_versions: () => VERSIONS,
      modrinth_installed: () => [],
      modrinth_plan: () => plan,
      modrinth_install: () => ["v.jar"],
    });
    const user = userEvent.setup({ delay: null });
    render(<ProjectPage kind="mod" projectId="P1" instance={instance} onBack={vi.fn()} onInstalled={vi.fn()} />);
    await user.click(await screen.findByRole("button", { name: "Install" }));
    const bar = within(await screen.findByRole("region", { name: "Installing Sodium" }));
    expect(bar.getByRole("alert")).toHaveTextContent(
      "The dependency list is too long to follow to its end: 2 required projects are not included, and the game may not start without them: d0, d1",
    );
    expect(host.of("modrinth_install")).toHaveLength(0);
    await user.click(bar.getByRole("button", { name: "Install all 1" }));
    expect(await screen.findByText("Installed 1 file")).toBeInTheDocument();
  });

  it("names the projects a plan left out by their titles where the plan gives them", async () => {
    const plan = [
      {
        id: "v",
        name: "Sodium 1",
        content_kind: "mod",
        left_out_dependencies: ["AABBCC", "DDEEFF"],
        left_out_names: ["Cloth Config", "Architectury"],
      },
    ];
    eventHost({
      modrinth_project: () => PROJECT,
      modrinth_versions: () => VERSIONS,
      modrinth_installed: () => [],
      modrinth_plan: () => plan,
    });
    const user = userEvent.setup({ delay: null });
    render(<ProjectPage kind="mod" projectId="P1" instance={instance} onBack={vi.fn()} onInstalled={vi.fn()} />);
    await user.click(await screen.findByRole("button", { name: "Install" }));
    const bar = within(await screen.findByRole("region", { name: "Installing Sodium" }));
    expect(bar.getByRole("alert")).toHaveTextContent(
      "The dependency list is too long to follow to its end: 2 required projects are not included, and the game may not start without them: Cloth Config, Architectury",
    );
    expect(bar.getByRole("alert")).not.toHaveTextContent("AABBCC");
  });

  it("with no fitting build says what it was looking for", async () => {
    eventHost({ modrinth_project: () => PROJECT, modrinth_versions: () => [] });
    const user = userEvent.setup({ delay: null });
    render(<ProjectPage kind="mod" projectId="P1" instance={instance} onBack={vi.fn()} onInstalled={vi.fn()} />);
    await user.click(await screen.findByRole("tab", { name: "Versions (0)" }));
    expect(screen.getByText("No build of this fits fabric 1.21.1.")).toBeInTheDocument();
  });

  it("a gallery image opens full size and Escape closes it", async () => {
    eventHost({
      modrinth_project: () => ({ ...PROJECT, gallery: [{ url: "https://img.test/b.png", title: "Second", ordering: 2 }, { url: "https://img.test/a.png", title: "First", ordering: 1 }] }),
      modrinth_project_versions: () => [],
    });
    const user = userEvent.setup({ delay: null });
    render(<ProjectPage kind="mod" projectId="P1" onBack={vi.fn()} onInstalled={vi.fn()} />);
    await user.click(await screen.findByRole("tab", { name: "Gallery (2)" }));
    const captions = screen.getAllByText(/First|Second/).map((e) => e.textContent);
    expect(captions).toEqual(["First", "Second"]);
    await user.click(screen.getByRole("button", { name: "First" }));
    expect(screen.getByRole("button", { name: "Close image" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("button", { name: "Close image" })).toBeNull();
  });
});
