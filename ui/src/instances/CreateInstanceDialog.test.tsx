import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { GameVersion } from "../lib/bridge/types";
import { features } from "../lib/features";
import { englishTexts } from "../test/i18n";
import { deferred, fakeHost, type Handler } from "../test/host";
import { createStart, defaultName, offeredVersions } from "./create";
import { CreateInstanceDialog } from "./CreateInstanceDialog";
import { HostFailure } from "../lib/errors/failures";
import { enFailures } from "../i18n/locales/en.failures";
import { faFailures } from "../i18n/locales/fa.failures";

beforeAll(englishTexts);
afterEach(() => {
  setHost(null);
  features.modpacks = false;
});

const VERSIONS: GameVersion[] = [
  { id: "1.21.4", type: "release", released: "" },
  { id: "24w46a", type: "snapshot", released: "" },
  { id: "1.21.3", type: "release", released: "" },
  { id: "1.20.1", type: "release", released: "" },
];

const BUILDS: Record<string, string[]> = { forge: ["47.3.0", "47.2.0"], fabric: ["0.16.9", "0.16.8"], quilt: ["0.27.1"] };

function open(handlers: Record<string, Handler> = {}, props: { presetGame?: string | null; presetLoader?: string | null } = {}) {
  const host = fakeHost({
    loader_game_versions: () => ["1.21.4", "1.21.3", "1.20.1"],
    list_loaders: ({ kind }) => BUILDS[String(kind)] ?? [],
    create_instance: (args) => ({ id: 7, name: args.name, game: args.game, loader: args.loader }),
    ...handlers,
  });
  const onCreated = vi.fn();
  const onOpenChange = vi.fn();
  render(
    <CreateInstanceDialog
      open
      versions={VERSIONS}
      presetGame={props.presetGame ?? null}
      presetLoader={props.presetLoader ?? null}
      onOpenChange={onOpenChange}
      onCreated={onCreated}
      onJoinShare={vi.fn()}
      onBrowseModpacks={vi.fn()}
    />,
  );
  return { host, onCreated, onOpenChange, user: userEvent.setup({ delay: null }) };
}

async function pick(user: ReturnType<typeof userEvent.setup>, list: string, option: string) {
  await user.click(screen.getByRole("combobox", { name: list }));
  await user.click(await screen.findByRole("option", { name: option }));
}

const submit = () => screen.getByRole("button", { name: "Create instance" });

describe("create-instance rules", () => {
  it.each([
    [true, null, ["1.21.4", "1.21.3", "1.20.1"]],
    [false, null, ["1.21.4", "24w46a", "1.21.3", "1.20.1"]],
    [true, [], ["1.21.4", "1.21.3", "1.20.1"]],
    [false, ["1.20.1", "24w46a"], ["24w46a", "1.20.1"]],
  ])("releases only %s with support %j offers %j", (releasesOnly, supported, want) => {
    expect(offeredVersions(VERSIONS, releasesOnly, supported).map((v) => v.id)).toEqual(want);
  });

  it.each([
    [null, null, { step: "choose", loader: "vanilla", releasesOnly: true, game: "1.21.4" }],
    ["24w46a", "fabric", { step: "custom", loader: "fabric", releasesOnly: false, game: "24w46a" }],
    ["1.20.1", null, { step: "custom", loader: "vanilla", releasesOnly: true, game: "1.20.1" }],
    ["9.9", null, { step: "custom", loader: "vanilla", releasesOnly: false, game: "9.9" }],
  ])("opening with preset %s / %s", (game, loader, want) => {
    expect(createStart(VERSIONS, game, loader)).toEqual(want);
  });

  it("names a blank instance after its loader and version", () => {
    expect(defaultName("forge", "1.20.1")).toBe("Forge 1.20.1");
    expect(defaultName("vanilla", "1.21.4")).toBe("Vanilla 1.21.4");
  });
});

describe("CreateInstanceDialog", () => {
  it("goes from the choose step to the custom step and creates a blank-named Forge instance under its default name", async () => {
    const { host, onCreated, onOpenChange, user } = open({ loader_game_versions: () => ["1.20.1"] });
    expect(screen.getByRole("heading", { name: "New instance" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: /Custom setup/ }));
    expect(screen.getByRole("combobox", { name: "Game version" })).toHaveTextContent("1.21.4");
    await pick(user, "Loader", "Forge");
    // The only supported version replaces the one that was chosen.
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Game version" })).toHaveTextContent("1.20.1"));
    expect(screen.getByText("(1 supported by Forge)")).toBeInTheDocument();
    expect(await screen.findByRole("combobox", { name: "Forge version" })).toHaveTextContent("47.3.0 (newest)");
    expect(screen.getByText("(2 available)")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Forge 1.20.1")).toBeInTheDocument();
    await user.click(submit());
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(host.of("create_instance")).toEqual([{ name: "Forge 1.20.1", game: "1.20.1", loader: "forge", loaderVersion: "47.3.0" }]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(host.events()).toContainEqual(["instance_create_started", { source: "manual", loader: "forge", game: "1.20.1" }]);
    expect(host.of("list_loaders")).toEqual([{ kind: "forge", game: "1.20.1" }]);
  });

  it("a preset snapshot opens the custom step with releases only off, so the preset stays offered", async () => {
    open({}, { presetGame: "24w46a" });
    expect(screen.getByRole("heading", { name: "Custom setup" })).toBeInTheDocument();
    expect(screen.getByRole("checkbox")).not.toBeChecked();
    expect(screen.getByRole("combobox", { name: "Game version" })).toHaveTextContent("24w46a (snapshot)");
  });

  it("shows the support check while it runs and drops the answer for a loader that is no longer chosen", async () => {
    const fabric = deferred<string[]>();
    const quilt = deferred<string[]>();
    const { user } = open({ loader_game_versions: ({ loader }) => (loader === "fabric" ? fabric.promise : quilt.promise) });
    await user.click(screen.getByRole("button", { name: /Custom setup/ }));
    await pick(user, "Loader", "Fabric");
    expect(screen.getByText("Checking which versions Fabric supports…")).toBeInTheDocument();
    await pick(user, "Loader", "Quilt");
    await act(async () => quilt.resolve(["1.21.4", "1.21.3"]));
    expect(await screen.findByText("(2 supported by Quilt)")).toBeInTheDocument();
    await act(async () => fabric.resolve(["1.20.1"]));
    expect(screen.getByText("(2 supported by Quilt)")).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Game version" })).toHaveTextContent("1.21.4");
  });

  it("drops builds listed for an earlier game version", async () => {
    const early = deferred<string[]>();
    const { user, host } = open({ list_loaders: ({ game }) => (game === "1.21.4" ? early.promise : ["0.16.1"]) });
    await user.click(screen.getByRole("button", { name: /Custom setup/ }));
    await pick(user, "Loader", "Fabric");
    expect(await screen.findByText("Looking up builds for 1.21.4…")).toBeInTheDocument();
    await pick(user, "Game version", "1.20.1");
    expect(await screen.findByRole("combobox", { name: "Fabric version" })).toHaveTextContent("0.16.1 (newest)");
    await act(async () => early.resolve(["0.16.9"]));
    expect(screen.getByRole("combobox", { name: "Fabric version" })).toHaveTextContent("0.16.1 (newest)");
    await user.click(submit());
    await waitFor(() => expect(host.of("create_instance")).toHaveLength(1));
    expect(host.of("create_instance")[0]).toMatchObject({ game: "1.20.1", loaderVersion: "0.16.1" });
  });

  it.each([
    ["no build", () => [], "NeoForge has no build for 1.21.4 yet."],
    [
      "a failed listing",
      () => {
        throw "listing neoforge builds for 1.21.4: connection refused";
      },
      "Could not list the NeoForge builds: listing neoforge builds for 1.21.4: connection refused",
    ],
  ])("%s keeps Create disabled", async (_name, handler, text) => {
    const { user } = open({ list_loaders: handler });
    await user.click(screen.getByRole("button", { name: /Custom setup/ }));
    await pick(user, "Loader", "NeoForge");
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(submit()).toBeDisabled();
  });

  it("a support check that fails offers every version", async () => {
    const { user } = open({
      loader_game_versions: () => {
        throw "fabric did not answer in time";
      },
    });
    await user.click(screen.getByRole("button", { name: /Custom setup/ }));
    await user.click(screen.getByRole("checkbox"));
    await pick(user, "Loader", "Fabric");
    await user.click(await screen.findByRole("combobox", { name: "Game version" }));
    expect((await screen.findAllByRole("option")).map((o) => o.textContent)).toEqual(["1.21.4", "24w46a (snapshot)", "1.21.3", "1.20.1"]);
  });

  it.each(["en", "fa"] as const)("in %s, a version list that failed says so and offers Retry, never that the loader supports nothing", async (language) => {
    const { default: i18next } = await import("i18next");
    const { en } = await import("../i18n/locales/en");
    const { fa } = await import("../i18n/locales/fa");
    const table = language === "fa" ? fa : en;
    await i18next.changeLanguage(language);
    try {
      fakeHost({ loader_game_versions: () => [] });
      const retry = vi.fn();
      const user = userEvent.setup({ delay: null });
      render(
        <CreateInstanceDialog
          open
          versions={[]}
          versionsError="fetching the version manifest: no configured or origin source answered for https://piston-meta.test/v2.json"
          onRetryVersions={retry}
          presetGame="1.21.4"
          presetLoader={null}
          onOpenChange={vi.fn()}
          onCreated={vi.fn()}
          onJoinShare={vi.fn()}
          onBrowseModpacks={vi.fn()}
        />,
      );
      const alert = await screen.findByRole("alert");
      expect(alert).toHaveTextContent(table.create.versionsFailed);
      for (const key of ["create.noReleases", "create.noVersions"] as const) expect(document.body.textContent).not.toContain(i18next.t(key, { loader: "Vanilla" }));
      expect(document.body.textContent).not.toMatch(/piston-meta|https?:/);
      await user.click(within(alert).getByRole("button", { name: table.create.retryList }));
      expect(retry).toHaveBeenCalledTimes(1);
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  // The failure's own sentence, not a fixed line: a network's sign-in page in place of the list
  // says so, an unreachable host gives the connection's advice, a text of the page's own says
  // first what failed.
  it.each([
    ["en", "bad_document", "error.kind.badDocument"],
    ["fa", "bad_document", "error.kind.badDocument"],
    ["en", "unreachable", "error.network"],
    ["fa", "unreachable", "error.network"],
    ["fa", "timed_out", "error.kind.timedOut"],
  ] as const)("in %s, a version list that failed as %s reads its own sentence", async (language, kind, advice) => {
    const title = (language === "fa" ? faFailures : enFailures).game_versions_unavailable;
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage(language);
    try {
      fakeHost({ loader_game_versions: () => [] });
      const failure = new HostFailure("fetching the version manifest: reading https://piston-meta.test/mc/game/version_manifest_v2.json: expected value at line 1 column 1", {
        kind,
        subject: "https://piston-meta.test/mc/game/version_manifest_v2.json",
        entry: { id: "game_versions_unavailable", params: {} },
      });
      render(
        <CreateInstanceDialog
          open
          versions={[]}
          versionsError={failure}
          onRetryVersions={vi.fn()}
          presetGame="1.21.4"
          presetLoader={null}
          onOpenChange={vi.fn()}
          onCreated={vi.fn()}
          onJoinShare={vi.fn()}
          onBrowseModpacks={vi.fn()}
        />,
      );
      const alert = await screen.findByRole("alert");
      expect(alert).toHaveTextContent(title);
      expect(alert).toHaveTextContent(i18next.t(advice));
      // Said once: the entry names the list, so the page's own line does not repeat it.
      expect((alert.textContent ?? "").split(title).length - 1).toBe(1);
      if (i18next.t("create.versionsFailed") !== title) expect(alert).not.toHaveTextContent(i18next.t("create.versionsFailed"));
      for (const other of ["error.kind.badDocument", "error.network", "error.kind.timedOut", "error.unexplained"] as const) {
        if (other !== advice) expect(alert).not.toHaveTextContent(i18next.t(other));
      }
      expect(alert.textContent).not.toMatch(/piston-meta|version_manifest|expected value/);
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("a list that arrives after Retry fills the version field and keeps the step and the name", async () => {
    fakeHost({ loader_game_versions: () => [] });
    const user = userEvent.setup({ delay: null });
    const dialog = (versions: GameVersion[]) => (
      <CreateInstanceDialog
        open
        versions={versions}
        versionsError={versions.length ? null : "fetching the version manifest: no configured or origin source answered for https://piston-meta.test/v2.json"}
        onRetryVersions={vi.fn()}
        presetGame={null}
        presetLoader={null}
        onOpenChange={vi.fn()}
        onCreated={vi.fn()}
        onJoinShare={vi.fn()}
        onBrowseModpacks={vi.fn()}
      />
    );
    const { rerender } = render(dialog([]));
    await user.click(screen.getByRole("button", { name: /Custom setup/ }));
    await user.type(screen.getByLabelText("Name"), "Survival");
    await screen.findByRole("alert");
    rerender(dialog(VERSIONS));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByLabelText("Name")).toHaveValue("Survival");
    expect(screen.getByRole("combobox", { name: "Game version" })).toHaveTextContent("1.21.4");
  });

  it("shows the back end's refusal and stays open", async () => {
    const { onOpenChange, host, user } = open({
      create_instance: () => {
        throw new HostFailure("an instance already exists with this folder name; choose another name", { kind: "refused", entry: { id: "instance_folder_taken", params: {} } });
      },
    });
    await user.click(screen.getByRole("button", { name: /Custom setup/ }));
    await user.type(screen.getByLabelText("Name"), "Survival");
    await user.click(submit());
    // The back end's English refusal reads as the page's own sentence, in the page's language.
    expect(await screen.findByRole("alert")).toHaveTextContent("An instance with this name already exists. Choose another name.");
    expect(screen.getByRole("alert")).not.toHaveTextContent("folder name");
    expect(onOpenChange).not.toHaveBeenCalledWith(false);
    expect(host.of("create_instance")[0]).toMatchObject({ name: "Survival", loader: "vanilla", loaderVersion: null });
    expect(host.events()).toContainEqual(["instance_create_failed", { source: "manual", loader: "vanilla", game: "1.21.4", category: "other" }]);
    expect(submit()).toBeEnabled();
  });
});

describe("CreateInstanceDialog with modpack files", () => {
  const inspection = {
    name: "Cozy Pack",
    summary: "Farming and friends",
    minecraft: "1.20.1",
    loader: "fabric",
    loader_version: "0.15.11",
    files: [{ path: "mods/a.jar" }, { path: "mods/b.jar" }],
    optional_files: [{ path: "mods/shaders.jar" }, { path: "mods/minimap.jar" }],
    overrides: [{ path: "config/x.json" }],
    total_size: 10240,
    warnings: ["One file is served from an unknown host."],
  };

  it("a chosen file preselects every optional file; one unticked stays out of the install", async () => {
    features.modpacks = true;
    const { host, onCreated, user } = open({
      "plugin:dialog|open": () => "/home/p/Cozy Pack.mrpack",
      modpack_inspect: () => inspection,
      modpack_install: () => ({ instance: { id: 9, name: "Cozy Pack" } }),
    });
    await user.click(screen.getByRole("button", { name: /Import a modpack file/ }));
    expect(await screen.findByRole("heading", { name: "Cozy Pack" })).toBeInTheDocument();
    expect(host.of("plugin:dialog|open")[0]).toMatchObject({ multiple: false, directory: false, filters: [{ name: "Modrinth modpack", extensions: ["mrpack"] }] });
    expect(screen.getByText("4 files · 1 overrides · 10 KB")).toBeInTheDocument();
    expect(screen.getByText("Cozy Pack.mrpack")).toBeInTheDocument();
    expect(screen.getByText("2/2")).toBeInTheDocument();
    expect(screen.getByText("One file is served from an unknown host.")).toBeInTheDocument();
    const row = screen.getByText("mods/shaders.jar").closest("label")!;
    await user.click(within(row).getByRole("checkbox"));
    expect(screen.getByText("1/2")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Install modpack" }));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith({ id: 9, name: "Cozy Pack" }));
    const sent = host.of("modpack_install")[0]!;
    expect(sent).toMatchObject({ source: "/home/p/Cozy Pack.mrpack", name: "Cozy Pack", optionalPaths: ["mods/minimap.jar"] });
    expect(typeof sent.operationId).toBe("string");
    expect(host.events().map(([name]) => name)).toEqual(["modpack_import_started", "modpack_install_started", "modpack_install_completed"]);
  });

  it("a cancelled file dialog leaves the choose step and records only the start", async () => {
    features.modpacks = true;
    const { host, user } = open({ "plugin:dialog|open": () => null });
    await user.click(screen.getByRole("button", { name: /Import a modpack file/ }));
    await waitFor(() => expect(host.of("plugin:dialog|open")).toHaveLength(1));
    expect(screen.getByRole("heading", { name: "New instance" })).toBeInTheDocument();
    expect(host.of("modpack_inspect")).toEqual([]);
    expect(host.events()).toEqual([["modpack_import_started", { source: "file_picker" }]]);
  });

  it("an install cancelled from the task manager reads Installation canceled and records no failure", async () => {
    features.modpacks = true;
    const { host, user } = open({
      "plugin:dialog|open": () => ["/p/pack.mrpack"],
      modpack_inspect: () => inspection,
      modpack_install: () => {
        throw "Modpack installation cancelled";
      },
    });
    await user.click(screen.getByRole("button", { name: /Import a modpack file/ }));
    await user.click(await screen.findByRole("button", { name: "Install modpack" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Installation canceled");
    expect(host.events().map(([name]) => name)).not.toContain("modpack_install_failed");
  });
});
