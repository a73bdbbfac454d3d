import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { Host } from "../lib/bridge/host";
import type { Instance } from "../lib/bridge/types";
import { deferred, fakeHost, type Handler } from "../test/host";
import { instance, recentServer } from "../test/records";
import { englishTexts } from "../test/i18n";
import { AnnouncementDialog } from "./AnnouncementDialog";
import { ConnectDialog, type ConnectDialogProps } from "./ConnectDialog";
import type { RecentServer } from "./joinFlow";
import { RecentServersList } from "./RecentServersList";
import { PRESENTATION_REFRESH_MS, ServersView } from "./ServersView";
import { POWER_REFRESH_MS } from "./useHostedServers";
import { ShareLinkDialog } from "./ShareLinkDialog";
import { clearStatusCache } from "./statusCache";
import type { ConnectTarget } from "./target";

// The bee's player draws on a canvas, which jsdom lacks.
vi.mock("../components/LazyBee", () => ({ LazyBee: () => null }));

beforeAll(englishTexts);
beforeEach(clearStatusCache);
afterEach(() => {
  vi.useRealTimers();
  setHost(null);
});

const wrap = (node: ReactNode) => <Tooltip.Provider>{node}</Tooltip.Provider>;

/** Instance `id`, named and kept by its number. */
const numbered = (id: number, extra: Partial<Instance> = {}): Instance => instance({ id, name: `Inst ${id}`, dir: `i${id}`, ...extra });

/** A host that also delivers events the test emits. */
function eventHost(handlers: Record<string, Handler> = {}) {
  const base = fakeHost(handlers);
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const host: Host = {
    kind: "http",
    invoke: async (cmd, args) => {
      base.calls.push({ cmd, args });
      const h = handlers[cmd];
      return h ? await h(args) : null;
    },
    listen: async (event, cb) => {
      const set = listeners.get(event) ?? new Set();
      set.add(cb);
      listeners.set(event, set);
      return () => set.delete(cb);
    },
  };
  setHost(host);
  return { ...base, emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb(payload)) };
}

const target = (extra: Partial<ConnectTarget> = {}): ConnectTarget => ({ serverId: null, name: "Server", address: "s.example", gameVersion: "1.21.4", loader: null, client_pack: null, ...extra });

function dialog(extra: Partial<ConnectDialogProps> = {}) {
  const props: ConnectDialogProps = {
    target: target(),
    instances: [],
    preferred: null,
    modpackStatus: {},
    refreshing: false,
    busy: false,
    onClose: vi.fn(),
    onPick: vi.fn(),
    onRetry: vi.fn(),
    onInstallPack: vi.fn(),
    onCreate: vi.fn(),
    onQuickCreate: vi.fn(async () => {}),
    onSyncProfile: vi.fn(async () => {}),
    ...extra,
  };
  render(wrap(<ConnectDialog {...props} />));
  return props;
}

describe("join dialog", () => {
  it("one matching instance and no mods: no list, the description names it, one Play button", () => {
    fakeHost();
    const props = dialog({ instances: [numbered(1, { name: "Main" })] });
    expect(screen.getByText("The game starts on Main")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Main/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(props.onPick).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
  });

  it("a version-free server offers the other versions and the best match back", () => {
    fakeHost();
    const instances = [numbered(1, { name: "A" }), numbered(2, { name: "B", last_played: 5 }), numbered(3, { game: "1.20.1" }), numbered(4, { game: "1.19" }), numbered(5, { game: "1.18" })];
    dialog({ instances });
    fireEvent.click(screen.getByRole("button", { name: "3 other versions" }));
    fireEvent.click(screen.getByRole("button", { name: /Inst 4/ }));
    expect(screen.getByRole("button", { name: "Use B" })).toBeInTheDocument();
  });

  it("no instance for a known version: make-it-and-play and choose-the-details, no empty note", async () => {
    fakeHost();
    const props = dialog({ instances: [] });
    expect(screen.getByText("None of your instances fits. The launcher can make one.")).toBeInTheDocument();
    expect(screen.queryByText("You have no instances yet.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Choose the details" }));
    expect(props.onCreate).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Make it and play" }));
    expect(props.onQuickCreate).toHaveBeenCalled();
    await act(async () => {}); // the end of the quick make lands inside act
  });

  it("a pack being installed by the server: its line, the retry, every instance disabled", () => {
    fakeHost();
    dialog({ target: target({ serverId: 4, client_pack: { status: "installing" } }), instances: [numbered(1), numbered(2)] });
    expect(screen.getByText("The server is installing its modpack.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Check again" })).toBeEnabled();
    for (const name of [/Inst 1/, /Inst 2/]) expect(screen.getByRole("button", { name })).toBeDisabled();
  });

  it("blocked content lists its gaps and nothing can be picked", () => {
    fakeHost();
    dialog({ target: target({ client_content: { status: "blocked", revision: "r", gaps: [{ name: "Sodium" }, { name: "Iris" }] } }), instances: [numbered(1), numbered(2)] });
    const alert = screen.getByRole("alert");
    expect(within(alert).getByText("Sodium")).toBeInTheDocument();
    expect(within(alert).getByText("Iris")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Play" })).toBeNull();
  });

  it("a pack on fabric with mods for forge: the loader conflict and nothing to pick", async () => {
    fakeHost({ modpack_status: () => ({ status: "ready", provider: "modrinth", project_id: "p", version_id: "v", modified: false }) });
    dialog({
      target: target({ client_pack: { status: "ready", project_id: "p", version_id: "v", loader: "fabric", minecraft_version: "1.21.4" }, client_content: { status: "ready", loader: "forge", revision: "r", files: [{ filename: "a.jar" }] } }),
      instances: [numbered(1)],
    });
    expect(await screen.findByText("Another loader than the server's mods need")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("button", { name: "Install a clean copy" })).toBeDisabled());
    expect(screen.queryByRole("button", { name: "Join with this instance" })).toBeNull();
  });

  it("with a required pack, the instances' own statuses find the one to join; one that fails to answer keeps the caller's status", async () => {
    const answers = new Map([1, 2].map((id) => [id, deferred<unknown>()]));
    const host = fakeHost({ modpack_status: ({ instanceId }) => answers.get(Number(instanceId))!.promise });
    const props = dialog({ target: target({ client_pack: { status: "ready", project_id: "p", version_id: "v", minecraft_version: "1.21.4" } }), instances: [numbered(1), numbered(2)], modpackStatus: { 1: null } });
    expect(screen.getByText("Checking your instances…")).toBeInTheDocument();
    expect(host.of("modpack_status")).toEqual([{ instanceId: 1 }, { instanceId: 2 }]);
    await act(async () => {
      answers.get(1)!.reject("instance 1 is busy");
      answers.get(2)!.resolve({ status: "ready", provider: "modrinth", project_id: "p", version_id: "v", modified: false });
    });
    expect(screen.queryByText("Checking your instances…")).toBeNull();
    expect(screen.getByRole("button", { name: /Inst 2/ })).toHaveTextContent("Server modpack");
    expect(screen.queryByRole("button", { name: /Inst 1/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Join with this instance" }));
    expect(props.onPick).toHaveBeenCalledWith(expect.objectContaining({ id: 2 }));
  });

  it("review progress of an older review is ignored", async () => {
    const review = deferred();
    const host = eventHost({ modpack_prepare_remote: () => review.promise, modpack_status: () => null });
    dialog({ target: target({ client_pack: { status: "ready", project_id: "p", version_id: "v", minecraft_version: "1.21.4" } }), instances: [] });
    fireEvent.click(await screen.findByRole("button", { name: "Review release" }));
    await waitFor(() => expect(host.of("modpack_prepare_remote")).toHaveLength(1));
    const id = host.of("modpack_prepare_remote")[0]!.operationId as string;
    act(() => host.emit("modpack:review-progress", { operation_id: "modpack-review-1-old", stage: "inspecting", done: 1, total: 2, bytes: 0, total_bytes: 0, current: "x/old.jar" }));
    expect(screen.queryByText("old.jar")).toBeNull();
    act(() => host.emit("modpack:review-progress", { operation_id: id, stage: "downloading", done: 0, total: 0, bytes: 512, total_bytes: 1024, current: "mods/new.jar" }));
    expect(screen.getByText("new.jar")).toBeInTheDocument();
    expect(screen.getByText("Downloading modpack archive…")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel review" }));
    expect(host.of("modpack_prepare_cancel")).toEqual([{ operationId: id }]);
  });

  it("a profile that needs more memory than the machine has warns and still offers Sync & Play", async () => {
    fakeHost({ plan_client_profile_sync: () => ({ upToDate: false, needsCreate: true, filesToDownload: 3, totalDownloadBytes: 2048 }), system_memory_mb: () => 4096 });
    const profile = { id: 1, enabled: true, isolationMode: "dedicated", instanceName: "Realm", gameVersion: "1.21.4", loader: "fabric", minMemoryMb: 8192, files: [{ id: 1, kind: "config", displayName: "Options", targetPath: "config/a.json", syncPolicy: "overwrite" }] };
    const props = dialog({ target: target({ client_profile: profile, content_key: "server:3" }) });
    expect(await screen.findByText("The server asks for 8192 MB of memory; this computer has 4096 MB.")).toBeInTheDocument();
    expect(screen.getByText("A new instance will be made with 3 files.")).toBeInTheDocument();
    expect(screen.getByText("Kept as the server's")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Sync & Play" }));
    expect(props.onSyncProfile).toHaveBeenCalledWith(expect.anything(), profile);
    await act(async () => {}); // what the click started lands inside act
  });
});

describe("recent servers", () => {
  const entries = (n: number): RecentServer[] => Array.from({ length: n }, (_, i) => recentServer({ key: `address:s${i}`, name: `S${i}`, address: `s${i}.example`, loader: "fabric", gameVersion: "1.21.4", joinedAt: 1_700_000_000_000 }));

  it("shows five of seven and asks the status of those five, again every minute", async () => {
    vi.useFakeTimers();
    const host = fakeHost({ query_recent_server: ({ key }) => ({ title: `Live ${String(key)}`, iconDataUrl: null }) });
    render(wrap(<RecentServersList recent={entries(7)} busyKey={null} disabled={false} onJoin={vi.fn()} onForget={vi.fn()} />));
    expect(screen.getAllByTestId("recent-server")).toHaveLength(5);
    await act(async () => {});
    expect(host.of("query_recent_server").map((a) => a.key)).toEqual(["address:s0", "address:s1", "address:s2", "address:s3", "address:s4"]);
    expect(screen.getByText("Live address:s0")).toBeInTheDocument();
    expect(screen.getByText("S0")).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(host.of("query_recent_server")).toHaveLength(10);
  });

  it("a failing status keeps the stored name and is not asked again within 15 seconds", async () => {
    vi.useFakeTimers();
    const host = fakeHost({
      query_recent_server: () => {
        throw "server status query timed out";
      },
    });
    const view = render(wrap(<RecentServersList recent={entries(1)} busyKey={null} disabled={false} onJoin={vi.fn()} onForget={vi.fn()} />));
    await act(async () => {});
    expect(screen.getByText("S0")).toBeInTheDocument();
    view.unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    render(wrap(<RecentServersList recent={entries(1)} busyKey={null} disabled={false} onJoin={vi.fn()} onForget={vi.fn()} />));
    await act(async () => {});
    expect(host.of("query_recent_server")).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(host.of("query_recent_server")).toHaveLength(2);
  });

  it("Connect and remove; both wait while an entry is being opened", async () => {
    fakeHost();
    const onJoin = vi.fn();
    const onForget = vi.fn();
    const view = render(wrap(<RecentServersList recent={entries(2)} busyKey={null} disabled={false} onJoin={onJoin} onForget={onForget} />));
    await act(async () => {}); // the status answers land inside act
    fireEvent.click(screen.getAllByRole("button", { name: "Join" })[1]!);
    expect(onJoin).toHaveBeenCalledWith(expect.objectContaining({ key: "address:s1" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove S0 from recent servers" }));
    expect(onForget).toHaveBeenCalledWith("address:s0");
    view.rerender(wrap(<RecentServersList recent={entries(2)} busyKey="address:s1" disabled={false} onJoin={onJoin} onForget={onForget} />));
    for (const b of screen.getAllByRole("button", { name: "Join" })) expect(b).toBeDisabled();
    expect(screen.getByRole("button", { name: "Remove S0 from recent servers" })).toBeDisabled();
  });
});

describe("hosted servers view", () => {
  const viewProps = { recent: [], recentBusyKey: null, disabled: false, signedIn: true, onJoinRecent: vi.fn(), onForgetRecent: vi.fn(), onSignIn: vi.fn(), onConnect: vi.fn() };
  const summary = (id: number, extra: Record<string, unknown> = {}) => ({ id, name: `Srv ${id}`, status: "ACTIVE", loader: "fabric", joinable: true, image: null, game: { name: "Minecraft" }, plan: { title: "Stone", memory: 2048, disk: 10240, cpu: 100 }, ...extra });
  const detail = (state: string, extra: Record<string, unknown> = {}) => ({
    res: { state, is_suspended: false, memory_bytes: 1073741824, memory_limit_bytes: null, disk_bytes: 1048576, uptime: 3_725_000, cpu_absolute: 42 },
    address: "h.example:25570",
    connect_address: "play.h.example",
    game: "1.21.4",
    client_pack: null,
    client_pack_error: null,
    client_content: { revision: "none", status: "none", loader: null, files: [], gaps: [] },
    client_profile: null,
    query: { online: true, motd: "Welcome", players: { online: 2, max: 10 } },
    error: null,
    ...extra,
  });

  it("a suspended server: red status, power and connect disabled, its 403 not shown", async () => {
    fakeHost({
      tolva_servers: () => [summary(1, { status: "suspended" })],
      tolva_server_detail: () => {
        throw "the game-server API returned 403";
      },
    });
    render(wrap(<ServersView {...viewProps} />));
    const row = await screen.findByTestId("hosted-server");
    expect(within(row).getByText("Suspended")).toBeInTheDocument();
    expect(within(row).getByRole("button", { name: "Join" })).toBeDisabled();
    expect(within(row).getByRole("button", { name: "Start server" })).toBeDisabled();
    await act(async () => {});
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the first detail failure only, and the failed row waits in the view", async () => {
    fakeHost({
      tolva_servers: () => [summary(1), summary(2)],
      tolva_server_detail: ({ id }) => {
        throw `boom ${String(id)}`;
      },
    });
    render(wrap(<ServersView {...viewProps} />));
    // The server's name leads the line, its failure follows.
    const alert = await screen.findByRole("alert");
    expect(alert.querySelectorAll("p")[0]).toHaveTextContent("Srv 1");
    expect(alert.querySelectorAll("p")[1]).toHaveTextContent("boom 1");
    expect(screen.getAllByText("Loading servers…")).toHaveLength(2);
    for (const power of screen.getAllByRole("button", { name: "Start server" })) expect(power).toBeDisabled();
  });

  it("power start spins until answered, then everything is read again 1.5 s later", async () => {
    vi.useFakeTimers();
    const power = deferred();
    const host = fakeHost({ tolva_servers: () => [summary(1)], tolva_server_detail: () => detail("offline"), tolva_server_power: () => power.promise });
    render(wrap(<ServersView {...viewProps} />));
    await act(async () => {});
    const button = screen.getByRole("button", { name: "Start server" });
    expect(button).toBeEnabled();
    fireEvent.click(button);
    expect(host.of("tolva_server_power")).toEqual([{ id: 1, signal: "start" }]);
    expect(screen.getByRole("button", { name: "Start server" })).toBeDisabled();
    await act(async () => {
      power.resolve(null);
    });
    expect(host.of("tolva_servers")).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1499);
    });
    expect(host.of("tolva_servers")).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(host.of("tolva_servers")).toHaveLength(2);
    expect(host.of("tolva_server_detail")).toHaveLength(2);
  });

  it("a running server: rings, uptime, the memory limit from the plan, and Join with its connect address", async () => {
    const onConnect = vi.fn();
    fakeHost({ tolva_servers: () => [summary(1)], tolva_server_detail: () => detail("running"), tolva_server_presentation: () => ({ title: "Live title", iconDataUrl: null }) });
    render(wrap(<ServersView {...viewProps} onConnect={onConnect} />));
    expect(await screen.findByText("Running")).toBeInTheDocument();
    expect(screen.getByRole("meter", { name: "Memory" })).toHaveAttribute("aria-valuetext", "1.0 GB / 2.0 GB");
    expect(screen.getByRole("meter", { name: "CPU" })).toHaveAttribute("aria-valuenow", "42");
    fireEvent.click(screen.getByRole("button", { name: "Join" }));
    expect(onConnect).toHaveBeenCalledWith("play.h.example", "1.21.4", "fabric", "Srv 1", null, 1, null, expect.objectContaining({ revision: "none" }), null, null, null);
  });

  it("the server's own title stays on its row through a blank answer and once the server stops", async () => {
    vi.useFakeTimers();
    let state = "running";
    const titles = [{ title: "Live title", iconDataUrl: null }, { title: "", iconDataUrl: null }];
    let asked = 0;
    fakeHost({
      tolva_servers: () => [summary(1, { name: "" })],
      tolva_server_detail: () => detail(state),
      tolva_server_presentation: () => titles[Math.min(asked++, titles.length - 1)],
      tolva_server_power: () => null,
    });
    render(wrap(<ServersView {...viewProps} />));
    await act(async () => {});
    expect(screen.getByText("Live title")).toBeInTheDocument();
    clearStatusCache();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(PRESENTATION_REFRESH_MS);
    });
    expect(asked).toBe(2);
    expect(screen.getByText("Live title")).toBeInTheDocument();
    state = "offline";
    fireEvent.click(screen.getByRole("button", { name: "Stop server" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POWER_REFRESH_MS);
    });
    expect(screen.getByRole("button", { name: "Start server" })).toBeInTheDocument();
    expect(screen.getByText("Live title")).toBeInTheDocument();
  });

  it("in Persian the rings and figures count in Persian digits and units", async () => {
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage("fa");
    try {
      fakeHost({ tolva_servers: () => [summary(1)], tolva_server_detail: () => detail("running") });
      render(wrap(<ServersView {...viewProps} />));
      const memory = await screen.findByRole("meter", { name: "حافظه" });
      expect(memory).toHaveAttribute("aria-valuetext", "۱٫۰ گیگابایت از ۲٫۰ گیگابایت");
      expect(memory).toHaveTextContent("۵۰٪");
      expect(screen.getByRole("meter", { name: "پردازنده" })).toHaveTextContent("۴۲٪");
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("signed out: the sign-in prompt and no request", () => {
    const host = fakeHost();
    render(wrap(<ServersView {...viewProps} signedIn={false} />));
    expect(screen.getByText("Sign in to your Tolva account to see your servers.")).toBeInTheDocument();
    expect(host.of("tolva_servers")).toEqual([]);
  });
});

describe("share-link dialog", () => {
  const sharedServer = (extra: Record<string, unknown> = {}) => ({
    kind: "server",
    title: "Friends",
    summary: "Come play",
    server: { id: null, name: "Friends", status: "ACTIVE", address: "f.example", iconUrl: null, loader: "fabric", clientPack: null, clientPackStatus: "none", clientContent: null, clientProfile: null, ...extra },
  });

  it("a pasted full link becomes a join target with its code", async () => {
    const host = fakeHost({ tolva_resolve_share_link: () => sharedServer() });
    const onServer = vi.fn();
    const onOpenChange = vi.fn();
    render(wrap(<ShareLinkDialog open initial="" onOpenChange={onOpenChange} onServer={onServer} onImported={vi.fn()} />));
    expect(screen.getByRole("button", { name: "Continue" })).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Share link or code"), { target: { value: " https://tolva.app/j/AbCd1234?ref=x " } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(await screen.findByTestId("share-preview")).toHaveTextContent("f.example");
    expect(host.of("tolva_resolve_share_link")).toEqual([{ code: "https://tolva.app/j/AbCd1234?ref=x" }]);
    fireEvent.click(screen.getByRole("button", { name: "Join server" }));
    expect(onServer).toHaveBeenCalledWith(expect.objectContaining({ shareCode: "AbCd1234", address: "f.example", content_key: "share:AbCd1234", client_pack_error: null }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("a server whose pack is missing opens with the pack error", async () => {
    fakeHost({ tolva_resolve_share_link: () => sharedServer({ id: 8, clientPackStatus: "installing" }) });
    const onServer = vi.fn();
    render(wrap(<ShareLinkDialog open initial="tolva://j/AbCd1234" onOpenChange={vi.fn()} onServer={onServer} onImported={vi.fn()} />));
    expect(await screen.findByText("The server's modpack is not ready yet.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Join server" }));
    expect(onServer).toHaveBeenCalledWith(expect.objectContaining({ client_pack_error: "The server's client modpack is not ready yet.", content_key: "server:8" }));
  });

  it("in Persian the dialog's own sentences are Persian: a server with no address, a modpack link with no release, the pack line", async () => {
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage("fa");
    try {
      const pack = { name: "Friends Pack", version_label: "2.0", minecraft_version: "1.20.1", loader: "neoforge" };
      fakeHost({ tolva_resolve_share_link: () => sharedServer({ address: null, clientPack: pack, clientPackStatus: "ready" }) });
      const view = render(wrap(<ShareLinkDialog open initial="tolva://j/AbCd1234" onOpenChange={vi.fn()} onServer={vi.fn()} onImported={vi.fn()} />));
      expect(await screen.findByText("ماینکرفت 1.20.1")).toBeInTheDocument();
      expect(screen.getByText(/NeoForge/)).toBeInTheDocument();
      fireEvent.click(screen.getByRole("button", { name: "ورود به سرور" }));
      expect(await screen.findByRole("alert")).toHaveTextContent("این سرور هنوز نشانی‌ای ندارد که بتوان به آن وصل شد.");
      view.unmount();
      fakeHost({ tolva_resolve_share_link: () => ({ kind: "instance", title: "Pack", instanceName: "Pack", modpack: { projectId: "p", versionId: null } }) });
      render(wrap(<ShareLinkDialog open initial="tolva://i/AbCd1234" onOpenChange={vi.fn()} onServer={vi.fn()} onImported={vi.fn()} />));
      fireEvent.click(await screen.findByRole("button", { name: "نصب مادپک" }));
      expect(await screen.findByRole("alert")).toHaveTextContent("این لینک نمی‌گوید کدام نسخه‌ی مادپک نصب شود.");
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("a resolve answered after the dialog got another link is dropped", async () => {
    const first = deferred();
    let n = 0;
    fakeHost({ tolva_resolve_share_link: () => (++n === 1 ? first.promise : sharedServer({ address: "second.example" })) });
    const view = render(wrap(<ShareLinkDialog open initial="tolva://j/FIRST123" onOpenChange={vi.fn()} onServer={vi.fn()} onImported={vi.fn()} />));
    view.rerender(wrap(<ShareLinkDialog open initial="tolva://j/SECOND12" onOpenChange={vi.fn()} onServer={vi.fn()} onImported={vi.fn()} />));
    expect(await screen.findByText("second.example")).toBeInTheDocument();
    await act(async () => first.resolve(sharedServer({ address: "first.example" })));
    expect(screen.queryByText("first.example")).toBeNull();
  });

  it("a failed resolve shows the back end's text in the first step; busy keeps it open", async () => {
    const answer = deferred();
    fakeHost({ tolva_resolve_share_link: () => answer.promise });
    const onOpenChange = vi.fn();
    render(wrap(<ShareLinkDialog open initial="tolva://j/GONE1234" onOpenChange={onOpenChange} onServer={vi.fn()} onImported={vi.fn()} />));
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onOpenChange).not.toHaveBeenCalled();
    await act(async () => answer.reject("this share link is expired, revoked, or no longer available"));
    expect(screen.getByRole("alert")).toHaveTextContent("this share link is expired, revoked, or no longer available");
  });

  it("a modpack link installs it as a new instance", async () => {
    const made = numbered(9, { name: "Shared" });
    const host = fakeHost({
      tolva_resolve_share_link: () => ({ kind: "instance", title: "Pack", instanceName: "Shared", modpack: { projectId: "p", versionId: "v", versionNumber: "1.2", archiveUrl: "https://cdn/x.mrpack", archiveFilename: "x.mrpack", archiveSha1: "abc", archiveSize: 10 } }),
      modpack_install_remote: () => ({ instance: made }),
    });
    const onImported = vi.fn();
    render(wrap(<ShareLinkDialog open initial="tolva://i/AbCd1234" onOpenChange={vi.fn()} onServer={vi.fn()} onImported={onImported} />));
    fireEvent.click(await screen.findByRole("button", { name: "Install modpack" }));
    await waitFor(() => expect(onImported).toHaveBeenCalledWith(made));
    expect(host.of("modpack_install_remote")[0]).toMatchObject({ project: "p", versionId: "v", name: "Shared", optionalPaths: [], archiveUrl: "https://cdn/x.mrpack", archiveSha1: "abc", archiveSize: 10, provider: null });
  });
});

describe("announcements", () => {
  const page = (title: string) => ({ title, body: "Hello **there**", media: null, ctaLabel: null, ctaUrl: null });

  it("two pending announcements make one sequence of five pages; both are marked seen", async () => {
    vi.useFakeTimers();
    const host = fakeHost({
      launcher_announcements: () => [
        { id: 1, revision: "a", pages: [page("One"), page("Two")] },
        { id: 2, revision: "b", pages: [page("Three"), page("Four"), page("Five")] },
        { id: 3, revision: "c", pages: [page("Seen")] },
        { id: 4, revision: "d", pages: [] },
      ],
      launcher_announcement_seen: () => ["3:c"],
    });
    render(wrap(<AnnouncementDialog promptShowing={false} />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1200);
    });
    vi.useRealTimers();
    expect(await screen.findByText("One")).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: /^Page \d$/ })).toHaveLength(5);
    fireEvent.click(screen.getByRole("button", { name: "Page 5" }));
    expect(screen.getByText("Five")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(host.of("launcher_announcements_mark_seen")).toEqual([{ keys: ["1:a", "2:b"] }]);
  });

  it("an announcement with no pages shows and marks nothing", async () => {
    vi.useFakeTimers();
    const host = fakeHost({ launcher_announcements: () => [{ id: 1, revision: "a", pages: [] }], launcher_announcement_seen: () => [] });
    render(wrap(<AnnouncementDialog promptShowing={false} />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(host.of("launcher_announcements_mark_seen")).toEqual([]);
  });

  it("waits while the update prompt shows, and keys move pages only then", async () => {
    vi.useFakeTimers();
    fakeHost({ launcher_announcements: () => [{ id: 1, revision: "a", pages: [page("One"), page("Two")] }], launcher_announcement_seen: () => [] });
    const view = render(wrap(<AnnouncementDialog promptShowing />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1200);
    });
    expect(screen.queryByText("One")).toBeNull();
    view.rerender(wrap(<AnnouncementDialog promptShowing={false} />));
    expect(screen.getByText("One")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: document.documentElement.dir === "rtl" ? "ArrowLeft" : "ArrowRight" });
    expect(screen.getByText("Two")).toBeInTheDocument();
  });
});
