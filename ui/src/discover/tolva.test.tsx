import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { englishTexts } from "../test/i18n";
import { deferred, type Handler } from "../test/host";
import { TolvaPackList } from "./TolvaPacks";
import { eventHost } from "./testing";
import type { TolvaPack, TolvaRelease } from "./types";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const rel = (id: number, mc: string, extra: Partial<TolvaRelease> = {}): TolvaRelease => ({
  id,
  version: `v${id}`,
  changelog: `Changes of ${id}`,
  archiveUrl: `https://dl.tolva.test/modpacks/${id}.mrpack`,
  archiveFilename: `${id}.mrpack`,
  archiveSha1: "a".repeat(40),
  archiveSize: 52428800,
  minecraftVersion: mc,
  loader: "fabric",
  loaderVersion: "0.16.9",
  embeddedFiles: 0,
  unpackedSize: 0,
  minimumMemory: 6144,
  ...extra,
});

const PACKS: TolvaPack[] = [
  {
    id: 7,
    slug: "skyblock-plus",
    name: "Skyblock Plus",
    summary: "Islands in the sky",
    description: "## About\n\nFloating.",
    iconUrl: "https://cdn.tolva.test/i.png",
    coverUrl: null,
    authors: ["Ana", "Bo"],
    categories: ["adventure"],
    upstream: { provider: "modrinth", projectId: "sky", url: "https://modrinth.com/modpack/sky" },
    releases: [rel(11, "1.20.1"), rel(10, "1.20.1"), rel(9, "1.19.2"), rel(8, "1.18.2")],
  },
  { id: 8, slug: "empty-one", name: "Empty One", summary: null, description: null, iconUrl: null, coverUrl: null, authors: [], categories: ["tech"], upstream: null, releases: [] },
];

function open(handlers: Record<string, Handler> = {}) {
  const host = eventHost({ tolva_modpacks: () => PACKS, list_instances: () => [], ...handlers });
  const onOpenInstance = vi.fn();
  const onInstalled = vi.fn();
  const view = render(<TolvaPackList onInstalled={onInstalled} onOpenInstance={onOpenInstance} />);
  return { host, view, onOpenInstance, onInstalled, user: userEvent.setup({ delay: null }) };
}

const card = (name: string) => within(screen.getByText(name).closest("li")!);

describe("Tolva catalogue", () => {
  it("lists packs with their first three game versions and finds them by category", async () => {
    open();
    await screen.findByText("Skyblock Plus");
    expect(
      card("Skyblock Plus")
        .getAllByText(/^1\.\d+/)
        .map((e) => e.textContent),
    ).toEqual(["1.20.1", "1.19.2", "1.18.2"]);
    expect(card("Skyblock Plus").getByText("Mods included")).toBeInTheDocument();
    fireEvent.change(screen.getByRole("textbox", { name: "Search Tolva modpacks" }), { target: { value: "  TECH " } });
    expect(screen.getAllByTestId("pack")).toHaveLength(1);
    expect(screen.getByText("Empty One")).toBeInTheDocument();
    fireEvent.change(screen.getByRole("textbox", { name: "Search Tolva modpacks" }), { target: { value: "zzz" } });
    expect(screen.getByText("No packs match this search.")).toBeInTheDocument();
  });

  it("a catalogue failure shows its text and Refresh tries again", async () => {
    let fail = true;
    const { user } = open({
      tolva_modpacks: () => {
        if (fail) throw "reading the Tolva modpack catalog: connection refused";
        return [];
      },
    });
    expect(await screen.findByText("The Tolva catalog could not be loaded. Try again.")).toBeInTheDocument();
    expect(screen.getByText("reading the Tolva modpack catalog: connection refused")).toBeInTheDocument();
    fail = false;
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("No Tolva packs have been published yet.")).toBeInTheDocument();
  });

  it("a pack without releases has an empty release menu and a disabled main button", async () => {
    const { user } = open();
    await user.click((await screen.findAllByRole("button", { name: "Choose a release" }))[1]!);
    expect(screen.getByRole("button", { name: "Review & install" })).toBeDisabled();
  });

  it("reviews with the archive identity, then installs with no optional paths", async () => {
    const { host, user, onInstalled, onOpenInstance } = open({
      modpack_prepare_remote: () => ({ files: [], optional_files: [{ path: "mods/opt.jar" }] }),
      modpack_install_remote: ({ name }) => ({ instance: { id: 55, name } }),
    });
    await user.click((await screen.findAllByRole("button", { name: "Choose a release" }))[0]!);
    expect(screen.getByText("Prepared by Tolva · Ana, Bo")).toBeInTheDocument();
    expect(screen.getByText("6.0 GB")).toBeInTheDocument();
    expect(screen.getByText("50 MB")).toBeInTheDocument();
    expect(screen.getByText("Fabric 0.16.9")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Original project on Modrinth" }));
    expect(host.of("open_url")).toEqual([{ url: "https://modrinth.com/modpack/sky" }]);

    await user.click(screen.getByRole("button", { name: "Review & install" }));
    expect(await screen.findByText("The archive is verified and ready to install.")).toBeInTheDocument();
    const review = host.of("modpack_prepare_remote")[0]!;
    expect(review).toMatchObject({
      provider: "tolva",
      project: "tolva:7",
      versionId: "11",
      releaseLabel: "v11",
      iconUrl: "https://cdn.tolva.test/i.png",
      archiveUrl: "https://dl.tolva.test/modpacks/11.mrpack",
      archiveFilename: "11.mrpack",
      archiveSha1: "a".repeat(40),
      archiveSize: 52428800,
    });
    expect(String(review.operationId)).toMatch(/^modpack-review-/);
    expect(screen.queryByText("mods/opt.jar")).toBeNull();
    fireEvent.change(screen.getByRole("textbox", { name: "Instance name" }), { target: { value: "" } });
    await user.click(screen.getByRole("button", { name: "Install pack" }));
    await waitFor(() => expect(onInstalled).toHaveBeenCalled());
    expect(host.of("modpack_install_remote")[0]).toMatchObject({ project: "tolva:7", versionId: "11", name: "Skyblock Plus", optionalPaths: [], provider: "tolva" });
    await user.click(screen.getByRole("button", { name: "Open instance" }));
    expect(onOpenInstance).toHaveBeenCalledWith(expect.objectContaining({ id: 55 }));
  });

  it("offers an unchanged instance of the selected release, not a changed one", async () => {
    const statuses: Record<number, object> = {
      1: { provider: "tolva", project_id: "tolva:7", version_id: "11", status: "ready", modified: true },
      2: { provider: "tolva", project_id: "tolva:7", version_id: "10", status: "ready", modified: false },
    };
    const { user } = open({
      list_instances: () => [
        { id: 1, name: "Changed" },
        { id: 2, name: "Clean" },
      ],
      modpack_status: ({ instanceId }) => statuses[Number(instanceId)] ?? null,
    });
    await user.click((await screen.findAllByRole("button", { name: "Choose a release" }))[0]!);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Open instance" })).toBeNull());
    await user.click(screen.getByRole("combobox", { name: "Release" }));
    await user.click(await screen.findByRole("option", { name: "v10 · 1.20.1 · Fabric" }));
    expect(await screen.findByRole("button", { name: "Open instance" })).toBeInTheDocument();
  });

  it("its cancel button and leaving the detail during the archive download both cancel the review", async () => {
    const hold = deferred<unknown>();
    const { host, user, view } = open({ modpack_prepare_remote: () => hold.promise });
    await user.click((await screen.findAllByRole("button", { name: "Choose a release" }))[0]!);
    await user.click(screen.getByRole("button", { name: "Review & install" }));
    const id = String(host.of("modpack_prepare_remote")[0]!.operationId);
    await waitFor(() => expect(host.listening("modpack:review-progress")).toBe(1));
    act(() => host.emit("modpack:review-progress", { operation_id: id, stage: "downloading", done: 0, total: 1, bytes: 0, total_bytes: 0, current: "x" }));
    expect(await screen.findByText("Downloading modpack archive…")).toBeInTheDocument();
    expect(screen.getByText("0 B / 50 MB")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Back to Tolva modpacks" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Cancel installation" }));
    expect(host.of("modpack_prepare_cancel")).toEqual([{ operationId: id }]);
    await user.click(screen.getByRole("button", { name: "Review & install" }));
    const second = String(host.of("modpack_prepare_remote")[1]!.operationId);
    // Switching the discover tab away removes the detail while its review runs.
    view.unmount();
    expect(host.of("modpack_prepare_cancel").at(-1)).toEqual({ operationId: second });
  });
});
