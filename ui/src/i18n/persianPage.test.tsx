// The Persian page as a player reads it: every figure in Persian digits, every Latin file name or
// extension isolated from the sentence around it.
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { DiscoverView } from "../discover/DiscoverView";
import { ModpackPage } from "../discover/ModpackPage";
import { eventHost, hit, page } from "../discover/testing";
import { DownloadTaskStore } from "../downloads/store";
import { DownloadTaskManager } from "../downloads/TaskManager";
import { CreateInstanceDialog } from "../instances/CreateInstanceDialog";
import { setHost } from "../lib/bridge/host-select";
import type { AccountSummary, Instance, Settings } from "../lib/bridge/types";
import { ErrorCard } from "../lib/errors/ErrorCard";
import { HostFailure } from "../lib/errors/failures";
import { ServersView } from "../servers/ServersView";
import { ShareLinkDialog } from "../servers/ShareLinkDialog";
import { clearStatusCache } from "../servers/statusCache";
import { SettingsDialog } from "../settings/SettingsDialog";
import { HomeView } from "../shell/views/HomeView";
import { fakeHost } from "../test/host";
import { recentServer } from "../test/records";
import { FSI, PDI, initI18n } from ".";
import { fa } from "./locales/fa";
import { faDiscover } from "./locales/fa.discover";

vi.mock("../components/LazyBee", () => ({ LazyBee: () => null }));

beforeAll(() => initI18n(i18next, "fa"));
afterAll(() => initI18n(i18next, "en"));
afterEach(() => setHost(null));

/**
 * The text nodes of `root` that show a Western digit where the page's own digits belong.
 * Allowed, because they are names rather than figures: a text in Latin letters (an instance,
 * server or player name such as "Skyblock 2" or "SwiftOtter42", an address such as
 * "s1.example:25565", a snapshot such as "24w46a") unless it is a size in English units, a game
 * or loader version ("1.20.1", "0.16.9"), and what is shown verbatim: the raw text under
 * "Details" (pre), code, and the values of form fields (not text nodes).
 */
function westernFigures(root: HTMLElement): string[] {
  const VERBATIM = "pre, code, kbd, samp, script, style";
  const VERSION = /^\d+(\.\d+)+$/;
  const SIZED = /\d[\d.,]*\s*(B|KB|MB|GB|TB|K|M)\b/;
  const found: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? "";
    if (!/[0-9]/.test(text) || node.parentElement?.closest(VERBATIM)) continue;
    if (SIZED.test(text)) found.push(text);
    else if (/[A-Za-z]/.test(text)) continue;
    else if (text.split(/[\s\u2066-\u2069()·،,/]+/).some((word) => /[0-9]/.test(word) && !VERSION.test(word.replace(/[.:؛]+$/, "")))) found.push(text);
  }
  return found;
}

const wrap = (node: ReactNode) => <Tooltip.Provider>{node}</Tooltip.Provider>;
const flush = () => act(async () => {});

const account: AccountSummary = { username: "SwiftOtter42", uuid: "u", origin: "offline", server: null, expires_at: null };
const instance: Instance = { id: 1, name: "Survival 1.21", game: "1.21.4", loader: "fabric", loader_version: "0.16.9", dir: "Survival", created_at: 1, last_played: null, icon_url: null, custom_icon_data_url: null, bound_server_key: null, bound_revision: null, memory_mb: null, jvm_args: [] };
const publicServer = {
  id: 3,
  slug: "s3",
  name: "Skyblock 2",
  shortDescription: "جزیره‌ای در آسمان",
  description: "",
  iconUrl: null,
  bannerUrl: null,
  address: "s3.example:25565",
  gameVersion: "1.20.1",
  loader: "fabric",
  availabilityStatus: "available",
  statusMessage: null,
  badges: ["new"],
  showAddressCopy: true,
  canConnect: true,
  status: { online: true, players: { online: 38, max: 120 }, motd: "motd" },
  clientContent: null,
  clientProfile: null,
};
const SETTINGS: Settings = { fullscreen: true, width: 854, height: 480, memoryMb: 6144, javaArgs: "", envVars: "", javaPaths: {}, analytics: true, closeGameOnExit: false };

describe("on the Persian page every figure is in Persian digits", () => {
  it("the checker finds what it is for, and lets names, versions and details be", () => {
    const sample = document.createElement("div");
    sample.innerHTML = `<span>1 / 1</span><span>۱ از ۱</span><span>4.0 KB / 64 MB</span><span>Survival 1.21</span><span>Skyblock 2</span><span>۳ نفر از 50</span><span>1.20.1</span><span>s3.example:25565</span><pre>status 410 at 12:04</pre><span>۶۸٫۴ میلیون</span>`;
    expect(westernFigures(sample)).toEqual(["1 / 1", "4.0 KB / 64 MB", "۳ نفر از 50"]);
  });

  const views: Array<[string, () => Promise<void>]> = [
    [
      "home: public servers, creators, recent servers and the bottom bar",
      async () => {
        fakeHost({
          launcher_public_servers: () => [publicServer],
          launcher_partners: () => [{ id: 1, slug: "a", name: "Ana", kind: "streamer", live: { platform: "twitch", status: "live", url: "https://x" } }],
          query_recent_server: () => ({ title: "Friends 2", iconDataUrl: null }),
        });
        render(
          wrap(
            <HomeView
              instances={[instance]}
              installed={{ 1: true }}
              busyInstance={null}
              disabled={false}
              accounts={[account]}
              selectedAccount={account}
              selectedInstance={instance}
              modpackStatus={{}}
              recent={[recentServer({ name: "Friends 2", loader: "fabric", gameVersion: "1.21.4", joinedAt: Date.parse("2026-03-01T10:00:00Z") })]}
              onSelectInstance={vi.fn()}
              onSelectAccount={vi.fn()}
              onPlay={vi.fn()}
              onCreate={vi.fn()}
              onOpenInstances={vi.fn()}
              onOpenServers={vi.fn()}
              onManageAccounts={vi.fn()}
              onConnect={vi.fn()}
            />,
          ),
        );
        await screen.findByTestId("public-server");
        await flush();
      },
    ],
    [
      "servers: a running hosted server's rings, uptime and players",
      async () => {
        clearStatusCache();
        fakeHost({
          tolva_servers: () => [{ id: 1, name: "Srv 1", status: "ACTIVE", loader: "fabric", joinable: true, image: null, game: { name: "Minecraft" }, plan: { title: "Stone", memory: 2048, disk: 10240, cpu: 100 } }],
          tolva_server_detail: () => ({
            res: { state: "running", is_suspended: false, memory_bytes: 1073741824, memory_limit_bytes: null, disk_bytes: 1048576, uptime: 3_725_000, cpu_absolute: 42 },
            address: "h.example:25570",
            connect_address: "play.h.example",
            game: "1.21.4",
            client_pack: null,
            client_pack_error: null,
            client_content: { revision: "none", status: "none", loader: null, files: [], gaps: [] },
            client_profile: null,
            query: { online: true, motd: "Welcome", players: { online: 2, max: 10 } },
            error: null,
          }),
        });
        render(wrap(<ServersView recent={[]} recentBusyKey={null} disabled={false} signedIn onJoinRecent={vi.fn()} onForgetRecent={vi.fn()} onSignIn={vi.fn()} onConnect={vi.fn()} />));
        await screen.findByRole("meter", { name: i18next.t("servers.ram") });
        await flush();
      },
    ],
    [
      "discover: the pager, the rows and the short counts",
      async () => {
        eventHost({ modrinth_discover: () => page(Array.from({ length: 20 }, (_, i) => hit(`p${i}`, { downloads: 68_400_000 + i, follows: 1_234 })), 95) });
        render(wrap(<DiscoverView initialMode="content" onInstalled={vi.fn()} onOpenInstance={vi.fn()} />));
        await screen.findByText("Project p0");
      },
    ],
    [
      "a modpack's releases: the count and the pager",
      async () => {
        const releases = Array.from({ length: 12 }, (_, i) => ({
          id: `v${i}`,
          name: `Pack v${i}`,
          version_number: `1.${i}.0`,
          version_type: "release",
          game_versions: ["1.20.1"],
          loaders: ["fabric"],
          date_published: `2024-01-${String(i + 1).padStart(2, "0")}T00:00:00Z`,
          status: "listed",
          files: [{ filename: "pack.mrpack", primary: true, url: "https://cdn.test/pack.mrpack", size: 10 }],
        }));
        eventHost({
          modrinth_project: () => ({ id: "PK", slug: "big-pack", title: "Big Pack", description: "A pack", downloads: 68_400_000, followers: 1_000, game_versions: ["1.20.1"], loaders: ["fabric"] }),
          modrinth_modpack_versions: () => releases,
          list_instances: () => [],
        });
        render(wrap(<ModpackPage projectId="PK" initialGame="1.20.1" initialLoader="__any__" onBack={vi.fn()} onInstalled={vi.fn()} onOpenInstance={vi.fn()} />));
        await userEvent.setup({ delay: null }).click(await screen.findByRole("tab", { name: i18next.t("modpack.versions") }));
        await screen.findByRole("button", { name: i18next.t("modpack.nextPage") });
      },
    ],
    [
      "join with a link: the steps",
      async () => {
        fakeHost();
        render(wrap(<ShareLinkDialog open initial="" onOpenChange={vi.fn()} onServer={vi.fn()} onImported={vi.fn()} />));
        await screen.findByRole("list", { name: i18next.t("share.progressLabel") });
      },
    ],
    [
      "the disk-full card and its chip",
      async () => {
        render(<ErrorCard variant="inline" error={new HostFailure("writing client.jar: No space left on device", { kind: "disk_full", required: 64 * 1024 * 1024, available: 4096 })} />);
        await screen.findByRole("alert");
      },
    ],
    [
      "the download list: a download's progress and rate",
      async () => {
        let now = 1_000;
        const store = new DownloadTaskStore({ storage: null, now: () => now, requestFrame: null, newId: () => "op-1" });
        store.start("Minecraft 1.21.4", "instance");
        const progress = (bytes: number) => store.progress({ operation_id: "op-1", phase: "download", done: 12, total: 340, bytes, total_bytes: 64 * 1024 * 1024, failed: 0, current: "" });
        progress(1024);
        now += 2_000;
        progress(3 * 1024 * 1024);
        render(wrap(<DownloadTaskManager store={store} onOpenInstance={vi.fn()} />));
        await userEvent.setup({ delay: null }).click(screen.getByRole("button", { name: i18next.t("download.tasks") }));
      },
    ],
    [
      "settings: the store's size and count",
      async () => {
        fakeHost({ get_settings: () => SETTINGS, system_memory_mb: () => 16384, app_version: () => "0.4.18" });
        render(
          wrap(
            <SettingsDialog
              open
              onOpenChange={vi.fn()}
              initialSection="storage"
              theme="dark"
              setTheme={vi.fn()}
              storeStats={{ files: 12345, bytes: 734003200, root: "/data/store" }}
              javaList={[]}
              onJavaChanged={vi.fn()}
              checkForUpdate={async () => null}
            />,
          ),
        );
        await screen.findByTestId("store-size");
      },
    ],
    [
      "settings: the memory slider's bounds and its field's unit",
      async () => {
        fakeHost({ get_settings: () => SETTINGS, system_memory_mb: () => 24064, app_version: () => "0.4.18" });
        render(
          wrap(
            <SettingsDialog
              open
              onOpenChange={vi.fn()}
              initialSection="game"
              theme="dark"
              setTheme={vi.fn()}
              storeStats={null}
              javaList={[]}
              onJavaChanged={vi.fn()}
              checkForUpdate={async () => null}
            />,
          ),
        );
        expect(await screen.findByTestId("memory-bounds")).toHaveTextContent("۵۱۲ مگابایت");
        expect(screen.getByTestId("memory-bounds")).toHaveTextContent("۲۴۰۶۴ مگابایت");
        expect(screen.getAllByText("مگابایت").length).toBeGreaterThan(0);
      },
    ],
    [
      "create an instance: the custom step with a loader's builds",
      async () => {
        fakeHost({ loader_game_versions: () => ["1.21.4", "1.20.1"], list_loaders: () => ["0.16.9", "0.16.8"] });
        render(
          wrap(
            <CreateInstanceDialog
              open
              versions={[
                { id: "1.21.4", type: "release", released: "" },
                { id: "1.20.1", type: "release", released: "" },
              ]}
              presetGame="1.21.4"
              presetLoader="fabric"
              onOpenChange={vi.fn()}
              onCreated={vi.fn()}
              onJoinShare={vi.fn()}
              onBrowseModpacks={vi.fn()}
            />,
          ),
        );
        await screen.findByText(i18next.t("create.available", { count: 2 }));
      },
    ],
  ];

  it.each(views)("%s", async (_, show) => {
    await show();
    expect(document.body.textContent).toMatch(/[۰-۹]/);
    expect(westernFigures(document.body)).toEqual([]);
    // Sentences, sizes and rates read in the body font; monospace is for addresses, paths and code.
    const monospace = [...document.body.querySelectorAll(".font-mono, pre, code")].map((e) => e.textContent ?? "");
    expect(monospace.filter((text) => /[\u0600-\u06ff]/.test(text))).toEqual([]);
  });
});

describe("a Latin file name or extension in a Persian sentence is isolated", () => {
  // An extension opens with a dot, which a right-to-left line would carry to the word's far end.
  const EXTENSION = /(^|[^\u2066\u2068A-Za-z0-9_-])\.[A-Za-z]{2,}\b/;

  it("no Persian text holds an extension outside an isolate", () => {
    const texts: string[] = [];
    const walk = (value: unknown) => {
      if (typeof value === "string") texts.push(value);
      else if (value && typeof value === "object") Object.values(value).forEach(walk);
    };
    walk(fa);
    expect(texts.length).toBeGreaterThan(100);
    expect(texts.filter((text) => EXTENSION.test(text))).toEqual([]);
    expect(faDiscover.modpack.noArchive).toContain(`\u2066.mrpack\u2069`);
    expect(fa.worlds.disabledByWorld).toMatch(/\u2066\/datapack enable "file\/\{\{name\}\}"\u2069/);
  });

  it.each([
    ["an extension", "create.modpackBody", {}, `\u2066.mrpack\u2069`],
    ["a file name", "content.cantRemove", { file: "sodium-fabric-0.6.0.jar" }, `${FSI}sodium-fabric-0.6.0.jar${PDI}`],
    ["a dot file", "content.cantRemove", { file: ".hidden.zip" }, `${FSI}.hidden.zip${PDI}`],
    ["a catalogue sentence's file", "failure.content_file_damaged", { file: "iris.jar" }, `${FSI}iris.jar${PDI}`],
  ] as const)("%s is isolated where it is rendered", (_, key, values, isolated) => {
    render(<p data-testid="line">{i18next.t(key as never, values)}</p>);
    expect(screen.getByTestId("line").textContent).toContain(isolated);
  });

  it("a value in Persian or mixed with it, a number, and any English sentence stay as they are", () => {
    expect(i18next.t("content.cantRemove", { file: "دیتاپک من" })).toBe("حذف دیتاپک من ممکن نشد.");
    expect(i18next.t("tasks.notDownloaded", { names: "Sodium و Lithium" })).toBe("Sodium و Lithium دانلود نشد.");
    expect(i18next.t("content.cantRemove", { lng: "en", file: "iris.jar" })).not.toMatch(/[\u2066-\u2069]/);
  });
});

describe("settings in Persian words", () => {
  const settingsAt = (section: "general" | "about") => {
    fakeHost({ get_settings: () => SETTINGS, system_memory_mb: () => 16384, app_version: () => "0.4.18" });
    render(
      wrap(
        <SettingsDialog
          open
          onOpenChange={vi.fn()}
          initialSection={section}
          theme="dark"
          setTheme={vi.fn()}
          storeStats={null}
          javaList={[]}
          onJavaChanged={vi.fn()}
          checkForUpdate={async () => null}
        />,
      ),
    );
  };

  it("the theme choices are Persian words, not English ones in Persian letters", async () => {
    settingsAt("general");
    const choices = await screen.findByRole("radiogroup", { name: "پوسته" });
    expect([...choices.querySelectorAll("[role=radio]")].map((r) => r.textContent)).toEqual(["روشن", "تیره", "هماهنگ با سیستم"]);
    expect(document.body.textContent).not.toMatch(/لایت|دارک/);
  });

  it("the disk-full card's action names disk storage, the settings section it opens, not the memory (RAM)", async () => {
    const openSettings = vi.fn();
    render(<ErrorCard error={new HostFailure("DISK_FULL:10:2", { kind: "disk_full", required: 10, available: 2 })} onDismiss={vi.fn()} onOpenSettings={openSettings} />);
    // The section it opens is called «فضای ذخیره»; the RAM setting is «حافظه (رم)».
    const action = screen.getByRole("button", { name: new RegExp(i18next.t("settings.storage")) });
    expect(action).toHaveTextContent("مدیریت فضای ذخیره");
    expect(action.textContent).not.toMatch(/حافظه/);
    await userEvent.setup({ delay: null }).click(action);
    expect(openSettings).toHaveBeenCalledOnce();
  });

  it("About credits each mark's owner and terms in Persian, a licence by its own name", async () => {
    settingsAt("about");
    const credit = (name: string) => screen.getByText(name, { selector: "p.font-medium" }).nextElementSibling?.textContent;
    await screen.findByTestId("app-version");
    expect(credit("Fabric")).toBe("هنرمندان FabricMC · CC0 1.0");
    expect(credit("Paper")).toBe("PaperMC · راهنمای استفاده از نشان‌های PaperMC");
    expect(credit("Vanilla")).toBe("Mojang · بدون شرایط منتشرشده برای نشان");
    expect(document.body.textContent).not.toMatch(/artists|no published|guidelines/);
  });
});
