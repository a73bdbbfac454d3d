import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Direction, Tooltip } from "radix-ui";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { UpdateInfo } from "../lib/bridge/shell";
import type { JavaInstall, Settings } from "../lib/bridge/types";
import { UpdateStore } from "../lib/update/store";
import { englishTexts } from "../test/i18n";
import { fakeHost, type Handler } from "../test/host";
import { memoryMaximum, recommendedMemoryMb, typedNumber, type SectionId } from "./rules";
import { SettingsDialog } from "./SettingsDialog";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const SETTINGS: Settings = {
  fullscreen: true,
  width: 854,
  height: 480,
  memoryMb: 4096,
  javaArgs: "",
  envVars: "",
  javaPaths: {},
  analytics: true,
  closeGameOnExit: false,
};

const JAVA_17: JavaInstall = { path: "/usr/lib/jvm/java-17/bin/java", major: 17, banner: 'openjdk version "17.0.15"' };

function show(
  handlers: Record<string, Handler> = {},
  {
    settings = SETTINGS,
    systemMb = 16384,
    javaList = [JAVA_17],
    checkForUpdate = async () => null as UpdateInfo | null,
    updates = new UpdateStore(),
    dir = "ltr" as "ltr" | "rtl",
    initialSection = undefined as SectionId | undefined,
  } = {},
) {
  const host = fakeHost({ get_settings: () => settings, system_memory_mb: () => systemMb, app_version: () => "0.4.18", probe_java: ({ path }) => ({ path, major: 17, banner: "java 17" }), ...handlers });
  const onJavaChanged = vi.fn();
  const onOpenChange = vi.fn();
  render(
    <Direction.Provider dir={dir}>
      <Tooltip.Provider>
        <SettingsDialog
          open
          onOpenChange={onOpenChange}
          initialSection={initialSection}
          theme="dark"
          setTheme={vi.fn()}
          storeStats={{ files: 12345, bytes: 734003200, root: "/data/store" }}
          javaList={javaList}
          onJavaChanged={onJavaChanged}
          checkForUpdate={checkForUpdate}
          updates={updates}
        />
      </Tooltip.Provider>
    </Direction.Provider>,
  );
  const saved = () => host.of("save_settings").map((a) => a.settings as Settings);
  return { host, saved, onJavaChanged, onOpenChange, user: userEvent.setup({ delay: null }) };
}

async function section(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.click(screen.getByRole("button", { name }));
}

describe("opening on a section", () => {
  it("an opener that names Storage (the disk-full card's Manage storage) opens on it", async () => {
    show({}, { initialSection: "storage" });
    expect(await screen.findByTestId("store-size")).toHaveTextContent("700 MB · 12,345 files");
    expect(screen.queryByRole("radio", { name: "English" })).toBeNull();
  });

  // The disk-full card sends the player here: its advice may ask only for what the player can do,
  // and Storage shows the store and its folder but clears nothing.
  it.each(["en", "fa"] as const)("in %s, the disk-full advice asks for no action Storage lacks", async (language) => {
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage(language);
    try {
      show({}, { initialSection: "storage" });
      await screen.findByTestId("store-size");
      const storage = screen.getByTestId("store-size").closest("section") ?? document.body;
      const actions = [...storage.querySelectorAll("button")].map((b) => b.textContent ?? "");
      expect(actions.filter((text) => /cache|clear|کش|پاک/i.test(text))).toEqual([]);
      expect(screen.getByText("/data/store")).toBeInTheDocument();
      const advice = i18next.t("error.diskFull");
      expect(advice).not.toMatch(/cache|clear|کش|پاک/i);
      expect(advice).toMatch(language === "fa" ? /فضا.*آزاد/ : /free up space/i);
    } finally {
      await i18next.changeLanguage("en");
    }
  });
});

describe("memory rules", () => {
  it.each([
    [1024, 1024],
    [3072, 1024],
    [3073, 2048],
    [5120, 2048],
    [6656, 2560],
    [10240, 3072],
    [13824, 4096],
    [16384, 6144],
    [20480, 6144],
    [20481, 8192],
  ])("%d MiB of memory recommends %d", (system, want) => expect(recommendedMemoryMb(system)).toBe(want));

  it.each([
    [16384, 16384],
    [3000, 2816],
    [900, 1024],
    [8191, 7936],
  ])("%d MiB of memory ends the slider at %d", (system, want) => expect(memoryMaximum(system)).toBe(want));

  it.each([
    ["", 854],
    ["   ", 854],
    ["0", 854],
    ["abc", 854],
    ["1920", 1920],
    ["-5", -5],
  ])("typed %j reads %d", (text, want) => expect(typedNumber(text, 854)).toBe(want));
});

describe("SettingsDialog", () => {
  it.each([
    [16384, 4096, { max: "16384", now: "4096", link: "Use the recommended 6144 MB", field: "4096" }],
    [3000, 4096, { max: "2816", now: "2816", link: "Use the recommended 1024 MB", field: "4096" }],
    [900, 1024, { max: "1024", now: "1024", link: null, field: "1024" }],
  ])("with %d MiB and memoryMb %d the slider and field follow the memory rules", async (systemMb, memoryMb, want) => {
    const { user } = show({}, { systemMb, settings: { ...SETTINGS, memoryMb } });
    await section(user, "Default game options");
    const slider = await screen.findByRole("slider", { name: "Memory" });
    await waitFor(() => expect(slider).toHaveAttribute("aria-valuemax", want.max));
    expect(slider).toHaveAttribute("aria-valuemin", "512");
    expect(slider).toHaveAttribute("aria-valuenow", want.now);
    expect(screen.getByRole("spinbutton", { name: "Memory" })).toHaveValue(Number(want.field));
    expect(screen.getByText(`${want.max} MB`)).toBeInTheDocument();
    if (want.link) expect(screen.getByRole("button", { name: want.link })).toBeInTheDocument();
    else expect(screen.queryByRole("button", { name: /Use the recommended/ })).toBeNull();
  });

  it("the recommended link sets the memory, saves the whole record, and goes away", async () => {
    const { user, saved } = show();
    await section(user, "Default game options");
    await user.click(await screen.findByRole("button", { name: "Use the recommended 6144 MB" }));
    // The page's language rides with every save (the page is English here).
    expect(saved().at(-1)).toEqual({ ...SETTINGS, memoryMb: 6144, language: "en" });
    expect(screen.queryByRole("button", { name: /Use the recommended/ })).toBeNull();
  });

  it.each([
    ["Window width", "", { width: 854 }],
    ["Window width", "abc", { width: 854 }],
    ["Window width", "1920", { width: 1920 }],
    ["Window height", "0", { height: 480 }],
  ])("typing %j %j saves %j", async (label, text, change) => {
    const { user, saved } = show();
    await section(user, "Default game options");
    fireEvent.change(await screen.findByLabelText(label), { target: { value: text } });
    await waitFor(() => expect(saved().at(-1)).toEqual({ ...SETTINGS, ...change, language: "en" }));
  });

  it("an empty or zero memory field stores the recommendation; another value is taken without a cap", async () => {
    const { user, saved } = show();
    await section(user, "Default game options");
    const field = await screen.findByRole("spinbutton", { name: "Memory" });
    fireEvent.change(field, { target: { value: "" } });
    await waitFor(() => expect(saved().at(-1)?.memoryMb).toBe(6144));
    fireEvent.change(field, { target: { value: "65536" } });
    await waitFor(() => expect(saved().at(-1)?.memoryMb).toBe(65536));
    expect(screen.getByRole("slider", { name: "Memory" })).toHaveAttribute("aria-valuenow", "16384");
  });

  it("a save that fails shows its text and keeps the changed value", async () => {
    const { user } = show({
      save_settings: () => {
        throw "writing /data/settings.json: Permission denied (os error 13)";
      },
    });
    await section(user, "Default game options");
    await user.click(await screen.findByRole("switch", { name: "Start in fullscreen" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("writing /data/settings.json: Permission denied (os error 13)");
    expect(screen.getByRole("switch", { name: "Start in fullscreen" })).not.toBeChecked();
  });

  it("without a settings record the game and Java sections stay empty under the error", async () => {
    const { user } = show({
      get_settings: () => {
        throw "reading settings.json: Is a directory (os error 21)";
      },
    });
    expect(await screen.findByRole("alert")).toHaveTextContent("reading settings.json: Is a directory (os error 21)");
    await section(user, "Default game options");
    expect(screen.queryByRole("switch")).toBeNull();
    await section(user, "Java installations");
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("a Java 17 typed into the Java 21 row is marked as the wrong Java; Detect needs a detected one", async () => {
    const { user, saved } = show();
    await section(user, "Java installations");
    const row21 = await screen.findByRole("textbox", { name: "Java 21" });
    expect(screen.getByTestId("java-21-status")).toHaveAccessibleName("Not installed");
    expect(screen.getByTestId("java-17-status")).toHaveAccessibleName(`Found at ${JAVA_17.path}`);
    const detects = screen.getAllByRole("button", { name: "Detect" });
    expect(detects.map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, false, true]);
    fireEvent.change(row21, { target: { value: "/opt/jdk17/bin/java" } });
    await waitFor(() => expect(screen.getByTestId("java-21-status")).toHaveAccessibleName("This is Java 17"));
    expect(saved().at(-1)?.javaPaths).toEqual({ "21": "/opt/jdk17/bin/java" });
    await user.click(detects[2]!);
    await waitFor(() => expect(screen.getByTestId("java-17-status")).toHaveAccessibleName("java 17"));
    expect(saved().at(-1)?.javaPaths).toEqual({ "21": "/opt/jdk17/bin/java", "17": JAVA_17.path });
  });

  it("in a right-to-left page the memory slider runs right to left like the page; the Java hint keeps the page's direction", async () => {
    const { user } = show({}, { dir: "rtl" });
    await section(user, "Default game options");
    const slider = await screen.findByRole("slider", { name: "Memory" });
    // The slider's own root carries the direction it runs in: the page's, as its other controls.
    expect(slider.closest("[data-orientation][dir]")).toHaveAttribute("dir", "rtl");
    await section(user, "Java installations");
    const path = await screen.findByRole("textbox", { name: "Java 17" });
    expect(path).toHaveAttribute("dir", "ltr");
    const hint = screen.getByRole("textbox", { name: "Java 21" });
    expect(hint).toHaveValue("");
    expect(hint).not.toHaveAttribute("dir");
    fireEvent.change(hint, { target: { value: "/opt/jdk21/bin/java" } });
    expect(hint).toHaveAttribute("dir", "ltr");
    await act(async () => {}); // the probe of the typed path answers inside act
  });

  it("drops a probe answer for a value that has been typed over", async () => {
    let answer!: (v: JavaInstall) => void;
    const { user } = show({
      probe_java: ({ path }) =>
        path === "/old/java" ? new Promise<JavaInstall>((ok) => (answer = ok)) : { path: String(path), major: 21, banner: "java 21 banner" },
    });
    await section(user, "Java installations");
    const row21 = await screen.findByRole("textbox", { name: "Java 21" });
    fireEvent.change(row21, { target: { value: "/old/java" } });
    fireEvent.change(row21, { target: { value: "/new/java" } });
    await waitFor(() => expect(screen.getByTestId("java-21-status")).toHaveAccessibleName("java 21 banner"));
    await act(async () => answer({ path: "/old/java", major: 8, banner: "old" }));
    expect(screen.getByTestId("java-21-status")).toHaveAccessibleName("java 21 banner");
  });

  it("a program that does not run gets the cross; Install recommended fills the path and reloads the list", async () => {
    const { user, saved, onJavaChanged, host } = show({
      probe_java: ({ path }) => {
        if (String(path).includes("broken")) throw "could not run /broken/java";
        return { path: String(path), major: 25, banner: "java 25" };
      },
      provision_java: ({ major }) => ({ path: `/data/runtimes/java-${major}/bin/java`, major, banner: "java 25" }),
    });
    await section(user, "Java installations");
    const row25 = await screen.findByRole("textbox", { name: "Java 25" });
    fireEvent.change(row25, { target: { value: "/broken/java" } });
    await waitFor(() => expect(screen.getByTestId("java-25-status")).toHaveAccessibleName("This program does not run"));
    await user.click(screen.getAllByRole("button", { name: "Install recommended" })[0]!);
    await waitFor(() => expect(row25).toHaveValue("/data/runtimes/java-25/bin/java"));
    expect(host.of("provision_java")).toEqual([{ major: 25 }]);
    expect(onJavaChanged).toHaveBeenCalledTimes(1);
    expect(saved().at(-1)?.javaPaths).toEqual({ "25": "/data/runtimes/java-25/bin/java" });
  });

  it("the store line and the version; no update clears a stored one", async () => {
    const updates = new UpdateStore();
    updates.setUpdate({ version: "0.5.0", currentVersion: "0.4.18", notes: null, date: null }, { open: false });
    const { user } = show({}, { updates });
    await section(user, "Storage");
    expect(screen.getByTestId("store-size")).toHaveTextContent("700 MB · 12,345 files");
    expect(screen.getByText("/data/store")).toBeInTheDocument();
    expect(screen.getByTestId("update-dot")).toBeInTheDocument();
    await section(user, "About");
    expect(await screen.findByTestId("app-version")).toHaveTextContent("0.4.18");
    expect(screen.getByText("Version 0.5.0 is ready to install")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText("You are on the latest version.")).toBeInTheDocument();
    expect(updates.snapshot()).toEqual({ update: null, open: false });
    expect(screen.queryByTestId("update-dot")).toBeNull();
  });

  it("a found update closes the dialog and opens its prompt", async () => {
    const updates = new UpdateStore();
    const found = { version: "0.5.0", currentVersion: "0.4.18", notes: null, date: null };
    const { user, onOpenChange, host } = show({}, { updates, checkForUpdate: async () => found });
    await section(user, "About");
    await user.click(screen.getByRole("button", { name: "Check for updates" }));
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(updates.snapshot()).toEqual({ update: found, open: true });
    expect(host.events()).toContainEqual(["update_available", { source: "settings", version: "0.5.0" }]);
  });
});
