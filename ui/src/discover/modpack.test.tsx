import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { englishTexts } from "../test/i18n";
import { deferred, type Handler } from "../test/host";
import { ModpackPage } from "./ModpackPage";
import { compareReleases, isInstallableRelease, progressFileName, reviewPercent, reviewStageKey } from "./rules";
import { eventHost } from "./testing";
import type { ModrinthVersion } from "./types";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const mrpack = (name = "pack.mrpack", primary = false) => ({ filename: name, primary, url: `https://cdn.test/${name}`, size: 10, hashes: { sha1: null, sha512: null } });

function release(id: string, date: string, extra: Partial<ModrinthVersion> = {}): ModrinthVersion {
  return {
    id,
    name: `Pack ${id}`,
    version_number: id,
    version_type: "release",
    game_versions: ["1.20.1"],
    loaders: ["fabric"],
    date_published: date,
    status: "listed",
    files: [mrpack()],
    project_id: "pack",
    dependencies: [],
    changelog: null,
    featured: false,
    environment: "",
    offline: false,
    content_kind: null,
    ...extra,
  };
}

const RELEASES = [
  release("r1", "2024-01-01T00:00:00Z"),
  release("b2", "2024-03-01T00:00:00Z", { version_type: "beta" }),
  release("r3", "2024-02-01T00:00:00Z"),
  release("n4", "2024-04-01T00:00:00Z", { game_versions: ["1.21.1"] }),
  release("x5", "2024-05-01T00:00:00Z", { game_versions: ["1.20.1"], files: [mrpack("a.mrpack"), mrpack("b.mrpack")] }),
];

const INSPECTION = {
  name: "Big Pack",
  minecraft: "1.20.1",
  loader: "fabric",
  loader_version: "0.16.9",
  files: [{ path: "mods/a.jar" }, { path: "mods/b.jar" }],
  optional_files: [{ path: "mods/extra.jar" }],
  warnings: ["Pack overrides include options.txt"],
};

function open(handlers: Record<string, Handler> = {}, game = "1.20.1") {
  const host = eventHost({
    modrinth_project: () => ({ id: "PK", slug: "big-pack", title: "Big Pack", description: "A pack", downloads: 10, followers: 2, game_versions: ["1.20.1"], loaders: ["fabric"] }),
    modrinth_modpack_versions: () => RELEASES,
    list_instances: () => [],
    modpack_prepare_remote: () => INSPECTION,
    modpack_install_remote: ({ name }) => ({ instance: { id: 42, name }, pack: {}, cached: 0, fetched: 1, bytes: 1 }),
    ...handlers,
  });
  const onInstalled = vi.fn();
  const onOpenInstance = vi.fn();
  const view = render(<ModpackPage projectId="PK" initialGame={game} initialLoader="__any__" onBack={vi.fn()} onInstalled={onInstalled} onOpenInstance={onOpenInstance} />);
  return { host, onInstalled, onOpenInstance, view, user: userEvent.setup({ delay: null }) };
}

const selectedRow = () => screen.getAllByTestId("release").find((b) => b.getAttribute("aria-pressed") === "true");
const sidebar = () => within(screen.getByRole("complementary", { name: "Selected release" }));

describe("review helpers", () => {
  it.each([
    [release("a", "", { files: [mrpack()] }), true],
    [release("a", "", { files: [mrpack("a.MRPACK"), mrpack("b.mrpack", true)] }), true],
    [release("a", "", { files: [mrpack("a.mrpack"), mrpack("b.mrpack")] }), false],
    [release("a", "", { files: [mrpack("server.zip")] }), false],
    [release("a", "", { status: "archived" }), false],
    [release("a", "", { status: "draft" }), false],
  ])("installable release %#", (v, expected) => expect(isInstallableRelease(v)).toBe(expected));

  it("orders by date, newest first, unreadable dates last, equal dates by the larger id", () => {
    const list = [release("a", "bad"), release("b", "2024-01-01T00:00:00Z"), release("c", "2024-01-01T00:00:00Z"), release("d", "2025-01-01T00:00:00Z")];
    expect(list.sort(compareReleases).map((v) => v.id)).toEqual(["d", "c", "b", "a"]);
  });

  it("stage texts, percentages and file names", () => {
    const p = (extra: object) => ({ operation_id: "x", stage: "downloading", done: 0, total: 0, bytes: 0, total_bytes: 0, current: "", ...extra });
    expect(reviewStageKey(null)).toBe("modpack.reviewStageResolving");
    expect(reviewStageKey(p({ stage: "inspecting" }))).toBe("modpack.reviewStageInspecting");
    expect(reviewStageKey(p({}))).toBe("modpack.reviewStageDownloading");
    expect(reviewPercent(p({ bytes: 50, total_bytes: 200, done: 9, total: 10 }))).toBe(25);
    expect(reviewPercent(p({ done: 3, total: 4 }))).toBe(75);
    expect(reviewPercent(p({ bytes: 500, total_bytes: 200 }))).toBe(100);
    expect(reviewPercent(p({}))).toBeNull();
    expect(progressFileName("C:\\packs\\big.mrpack")).toBe("big.mrpack");
    expect(progressFileName("dir/")).toBe("dir/");
    expect(progressFileName("Modrinth release metadata")).toBe("Modrinth release metadata");
  });
});

describe("modpack page", () => {
  it("while the service's pause holds the read up, the loading line says so, in either language, and goes back when it is over", async () => {
    const { default: i18next } = await import("i18next");
    const project = deferred<unknown>();
    const { host } = open({ modrinth_project: () => project.promise });
    expect(await screen.findByText("Loading modpack…")).toBeInTheDocument();
    act(() => host.emit("modrinth:wait", { seconds: 3 }));
    expect(await screen.findByText("The server asked us to wait · trying again in 3 s")).toBeInTheDocument();
    await act(() => i18next.changeLanguage("fa"));
    expect(await screen.findByText("سرور خواست کمی صبر کنیم · تلاش دوباره تا ۳ ثانیه دیگر")).toBeInTheDocument();
    await act(() => i18next.changeLanguage("en"));
    act(() => host.emit("modrinth:wait", { seconds: 0 }));
    expect(await screen.findByText("Loading modpack…")).toBeInTheDocument();
    expect(screen.queryByText(/asked us to wait/)).toBeNull();
  });

  it("with the game filter 1.20.1 selects the newest installable release of the release channel, not a newer beta", async () => {
    const { host } = open();
    await waitFor(() => expect(selectedRow()).toBeDefined());
    expect(selectedRow()).toHaveTextContent("Pack r3");
    expect(within(selectedRow()!).getByText("Recommended")).toBeInTheDocument();
    const broken = screen.getAllByTestId("release").find((b) => b.textContent?.includes("Pack x5"))!;
    expect(broken).toBeDisabled();
    expect(within(broken).getByText("This release is unavailable and cannot be installed.")).toBeInTheDocument();
    expect(host.events()[0]).toEqual(["modpack_project_opened", { project_id: "PK", game: "1.20.1", loader: "any" }]);
  });

  it("a filter that hides the selection clears it with a notice; choosing another release hides the notice", async () => {
    const { user } = open();
    await waitFor(() => expect(selectedRow()).toHaveTextContent("Pack r3"));
    fireEvent.change(screen.getByRole("textbox", { name: "Search releases…" }), { target: { value: "b2" } });
    expect(await screen.findByText("The previously selected release is hidden by the current filters. Choose another release.")).toBeInTheDocument();
    expect(sidebar().getByText("Choose a release to review it here.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: /Pack b2/ }));
    expect(screen.queryByText(/previously selected release is hidden/)).toBeNull();
    expect(sidebar().getByText("Pack b2")).toBeInTheDocument();
  });

  it("reviews in the dialog, hears only its own review's progress, and cancelling keeps the dialog at the preparing step", async () => {
    const first = deferred<unknown>();
    const reviews = [first.promise, Promise.resolve(INSPECTION)];
    const { host, user } = open({
      modpack_prepare_remote: () => reviews.shift(),
      modpack_prepare_cancel: () => {
        first.reject("modpack review cancelled");
        return null;
      },
    });
    await waitFor(() => expect(selectedRow()).toBeDefined());
    await user.click(sidebar().getByRole("button", { name: "Install this version…" }));
    const dialog = within(await screen.findByRole("dialog"));
    const firstId = String(host.of("modpack_prepare_remote")[0]!.operationId);
    expect(firstId).toMatch(/^modpack-review-\d+-[0-9a-z]+$/);
    expect(host.of("modpack_prepare_remote")[0]).toMatchObject({ project: "PK", versionId: "r3", provider: null, archiveUrl: null });
    expect(dialog.getByTestId("step")).toHaveTextContent("Step 1 of 2 · Preparing");
    expect(dialog.getByText("Checking release details…")).toBeInTheDocument();
    await waitFor(() => expect(host.listening("modpack:review-progress")).toBe(1));
    act(() => host.emit("modpack:review-progress", { operation_id: "connect-review", stage: "inspecting", done: 0, total: 0, bytes: 0, total_bytes: 0, current: "" }));
    expect(dialog.getByText("Checking release details…")).toBeInTheDocument();
    act(() =>
      host.emit("modpack:review-progress", { operation_id: firstId, stage: "downloading", done: 0, total: 1, bytes: 1048576, total_bytes: 4194304, current: "packs/big.mrpack" }),
    );
    expect(dialog.getByText("Downloading modpack archive…")).toBeInTheDocument();
    expect(dialog.getByText("1.0 MB / 4.0 MB")).toBeInTheDocument();
    expect(dialog.getByRole("progressbar", { name: "Preparing installation details…" })).toHaveAttribute("aria-valuenow", "25");
    expect(dialog.getByText("big.mrpack")).toBeInTheDocument();
    expect(dialog.queryByRole("button", { name: "Close" })).toBeNull();

    await user.click(dialog.getByRole("button", { name: "Cancel review" }));
    expect(host.of("modpack_prepare_cancel")).toEqual([{ operationId: firstId }]);
    await waitFor(() => expect(dialog.getByRole("button", { name: "Try again" })).toBeInTheDocument());
    expect(dialog.getByTestId("step")).toHaveTextContent("Step 1 of 2 · Preparing");
    expect(dialog.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    expect(dialog.queryByRole("alert")).toBeNull();

    await user.click(dialog.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(dialog.getByTestId("step")).toHaveTextContent("Step 1 of 2 · Review installation"));
    expect(host.of("modpack_prepare_remote")[1]!.operationId).not.toBe(firstId);
  });

  it("installs the reviewed release with the chosen optional files and a name that must not be empty", async () => {
    const { host, user, onInstalled, onOpenInstance } = open();
    await waitFor(() => expect(selectedRow()).toBeDefined());
    await user.click(sidebar().getByRole("button", { name: "Install this version…" }));
    const dialog = within(await screen.findByRole("dialog"));
    await dialog.findByText("Required files: 2");
    expect(dialog.getByText("Minecraft 1.20.1 · Fabric 0.16.9")).toBeInTheDocument();
    expect(dialog.getByText("Pack overrides include options.txt")).toBeInTheDocument();
    const nameField = dialog.getByRole("textbox", { name: "New instance name" });
    expect(nameField).toHaveValue("Big Pack");
    fireEvent.change(nameField, { target: { value: "  " } });
    expect(dialog.getByRole("button", { name: "Install this release" })).toBeDisabled();
    fireEvent.change(nameField, { target: { value: " My Pack " } });
    await user.click(dialog.getByRole("checkbox", { name: "mods/extra.jar" }));
    await user.click(dialog.getByRole("button", { name: "Install this release" }));
    expect(await dialog.findByText("Instance created successfully.")).toBeInTheDocument();
    expect(dialog.getByTestId("step")).toHaveTextContent("Installation complete");
    expect(host.of("modpack_install_remote")[0]).toMatchObject({ project: "PK", versionId: "r3", name: "My Pack", optionalPaths: ["mods/extra.jar"] });
    expect(onInstalled).toHaveBeenCalledTimes(1);
    expect(host.events().map(([n]) => n)).toEqual([
      "modpack_project_opened",
      "modpack_preview_started",
      "modpack_preview_completed",
      "modpack_install_started",
      "modpack_install_completed",
    ]);
    expect(host.events()[2]![1]).toMatchObject({ source: "discover", project_id: "PK", version_id: "r3", game: "1.20.1", loader: "fabric", required_files: 2, optional_files: 1 });
    await user.click(dialog.getByRole("button", { name: "Open instance" }));
    expect(onOpenInstance).toHaveBeenCalledWith(expect.objectContaining({ id: 42 }));
    expect(sidebar().getByRole("button", { name: /Open instance · My Pack/ })).toBeInTheDocument();
  });

  it("a cancelled install reads Installation canceled; another failure shows its text and is recorded", async () => {
    const failures = ["modpack installation cancelled", "This release is unavailable. Choose another release."];
    const { host, user } = open({
      modpack_install_remote: () => {
        throw failures.shift();
      },
    });
    await waitFor(() => expect(selectedRow()).toBeDefined());
    await user.click(sidebar().getByRole("button", { name: "Install this version…" }));
    const dialog = within(await screen.findByRole("dialog"));
    await user.click(await dialog.findByRole("button", { name: "Install this release" }));
    expect(await dialog.findByRole("alert")).toHaveTextContent("Installation canceled");
    expect(host.events().some(([n]) => n === "modpack_install_failed")).toBe(false);
    await user.click(dialog.getByRole("button", { name: "Install this release" }));
    await waitFor(() => expect(dialog.getByRole("alert")).toHaveTextContent("This release is unavailable. Choose another release."));
    expect(host.events().find(([n]) => n === "modpack_install_failed")![1]).toMatchObject({ category: "other" });
  });

  it("leaving the page during a review cancels it in the back end", async () => {
    const hold = deferred<unknown>();
    const { host, user, view } = open({ modpack_prepare_remote: () => hold.promise });
    await waitFor(() => expect(selectedRow()).toBeDefined());
    await user.click(sidebar().getByRole("button", { name: "Install this version…" }));
    await waitFor(() => expect(host.of("modpack_prepare_remote")).toHaveLength(1));
    view.unmount();
    expect(host.of("modpack_prepare_cancel")).toEqual([{ operationId: host.of("modpack_prepare_remote")[0]!.operationId }]);
  });

  it("a project that fails to load offers to try again", async () => {
    let fail = true;
    const { user } = open({
      modrinth_project: () => {
        if (fail) throw "error sending request";
        return { id: "PK", title: "Big Pack" };
      },
    });
    expect(await screen.findByText("Could not load this modpack")).toBeInTheDocument();
    expect(screen.getByText("error sending request")).toBeInTheDocument();
    fail = false;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { name: "Big Pack" })).toBeInTheDocument();
  });
});
