// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import { api } from "../lib/bridge/api";
import { setHost } from "../lib/bridge/host-select";
import type { AccountSummary, Instance } from "../lib/bridge/types";
import { GameSession } from "../shell/session";
import { deferred, fakeHost, type Handler } from "../test/host";
import { instance, recentServer } from "../test/records";
import { englishTexts } from "../test/i18n";
import { JoinFlow, type JoinShell, type RecentServer } from "./joinFlow";
import type { ConnectTarget } from "./target";
import { failureText } from "../lib/errors/failures";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const account: AccountSummary = { username: "Sara", uuid: "u", origin: "offline", server: null, expires_at: null };


const READY_CONTENT = (revision: string, files: Array<{ filename: string }> = [{ filename: "sodium-fabric-0.6.jar" }]) => ({ revision, status: "ready", loader: "fabric", files, gaps: [] });

/** A flow over a real game session and a scripted host. */
function setup(handlers: Record<string, Handler> = {}, opts: { instances?: Instance[]; installed?: Record<number, boolean>; account?: AccountSummary | null; signedIn?: boolean } = {}) {
  const host = fakeHost({ launch: () => "launched", record_recent_server: () => [], list_instances: () => [], ...handlers });
  const errors: Array<string | null> = [];
  let error: string | null = null;
  const session = new GameSession({
    install: async () => ({ cached: 0, fetched: 0, bytes: 0, failures: [] }),
    isInstalled: async () => true,
    launch: (r) => api.launch(r.spec, r.playerName, r.server, null, r.instanceId, r.join ?? null, r.requiredRelease ?? null),
    gameRunning: async () => false,
    stopGame: async () => null,
    track: () => {},
    setError: (t) => {
      error = t === null ? null : failureText(t);
      errors.push(error);
    },
    text: (k) => i18next.t(k),
    clearLog: () => {},
    refreshInstances: () => {},
    refreshJava: () => {},
  });
  const shell: JoinShell = {
    session,
    instances: () => opts.instances ?? [instance()],
    installed: () => opts.installed ?? { 1: true },
    account: () => (opts.account === undefined ? account : opts.account),
    signedIn: () => opts.signedIn ?? true,
    setError: (t) => {
      error = t === null ? null : failureText(t);
      errors.push(error);
    },
    text: (k, v) => i18next.t(k, v),
    refreshInstances: vi.fn(async () => {}),
    refreshJava: vi.fn(),
    selectInstance: vi.fn(),
    setModpackStatus: vi.fn(),
    requestSignIn: vi.fn(),
    clearLog: vi.fn(),
    openCreate: vi.fn(),
    track: vi.fn(),
  };
  const flow = new JoinFlow(shell);
  return { host, flow, session, shell, error: () => error, errors };
}

const shareTarget = (extra: Partial<ConnectTarget> = {}): ConnectTarget => ({
  serverId: null,
  shareCode: "AbCdEfGh",
  name: "Friends",
  address: "play.example.net",
  gameVersion: "1.21.4",
  loader: "fabric",
  client_pack: null,
  client_content: READY_CONTENT("r1"),
  content_key: "server:7",
  ...extra,
});

const activeShare = (server: Record<string, unknown> = {}) => ({
  kind: "server",
  server: { id: 7, name: "Friends", status: "ACTIVE", address: "play.example.net", clientPack: null, clientPackStatus: "none", clientContent: READY_CONTENT("r1"), clientProfile: null, ...server },
});

describe("opening a target", () => {
  it("replaces the target with the server's current mods and loader", async () => {
    const { flow, host } = setup({
      launcher_public_client_content: () => READY_CONTENT("r2"),
      launcher_public_client_profile: () => null,
    });
    await flow.openConnectTarget("mc.example.net", "1.21.4", "paper", "Public", null, null, null, null, 12);
    expect(host.of("launcher_public_client_content")).toEqual([{ id: 12 }]);
    const target = flow.snapshot().target!;
    expect(target.content_key).toBe("public:12");
    expect(target.client_content?.revision).toBe("r2");
    expect(target.loader).toBe("fabric");
    expect(flow.snapshot().refreshing).toBe(false);
  });

  it("drops the refresh when the dialog closed meanwhile", async () => {
    const answer = deferred();
    const { flow } = setup({ tolva_server_client_content: () => answer.promise, tolva_server_client_profile: () => null });
    const opening = flow.openConnectTarget("a.example", "1.21.4", "fabric", "Mine", null, 5);
    expect(flow.snapshot().refreshing).toBe(true);
    flow.close();
    answer.resolve(READY_CONTENT("r9"));
    await opening;
    expect(flow.snapshot().target).toBeNull();
    expect(flow.snapshot().refreshing).toBe(false);
  });

  it("drops the refresh of a target another one replaced", async () => {
    const first = deferred();
    let calls = 0;
    const { flow } = setup({ tolva_server_client_content: () => (++calls === 1 ? first.promise : READY_CONTENT("second")), tolva_server_client_profile: () => null });
    const a = flow.openConnectTarget("a.example", "1.21.4", "fabric", "A", null, 5);
    await flow.openConnectTarget("b.example", "1.21.4", "fabric", "B", null, 6);
    first.resolve(READY_CONTENT("first"));
    await a;
    expect(flow.snapshot().target?.name).toBe("B");
    expect(flow.snapshot().target?.client_content?.revision).toBe("second");
  });

  it.each([
    ["your Tolva session has expired -- sign in again", null, true],
    ["the game-server API returned 500", "The launcher could not refresh this server. Check your connection and try again.", false],
  ])("a refresh failing with %j", async (failure, toast, closes) => {
    const { flow, error } = setup({
      tolva_server_client_content: () => {
        throw failure;
      },
    });
    await flow.openConnectTarget("a.example", "1.21.4", "fabric", "Mine", null, 5);
    expect(flow.snapshot().target === null).toBe(closes);
    expect(error()).toBe(toast);
  });

  it("a ready pack gives the target its version and loader, whatever the card said", async () => {
    const { flow } = setup();
    await flow.openConnectTarget("a.example", "1.20.1", "forge", "Packed", { status: "ready", minecraft_version: " 1.21.1 ", loader: "neoforge", project_id: "p", version_id: "v" });
    expect(flow.snapshot().target).toMatchObject({ gameVersion: "1.21.1", loader: "neoforge" });
  });
});

describe("joining a recent server", () => {
  const entry = (extra: Partial<RecentServer> = {}): RecentServer => recentServer({ key: "address:mc.example.net", name: "Old name", address: " MC.Example.net:25565 ", gameVersion: "1.20.1", ...extra });
  const publicServer = (id: number, address: string) => ({ id, name: `Public ${id}`, address, gameVersion: "1.21.4", loader: "fabric", clientContent: READY_CONTENT("p"), clientProfile: null, iconUrl: null });

  it("an address that differs only in case, blanks and the default port opens as that public server", async () => {
    const { flow } = setup({ launcher_public_servers: () => [publicServer(3, "mc.example.net"), publicServer(4, "other.example")] });
    await flow.joinRecent(entry());
    expect(flow.snapshot().target).toMatchObject({ content_key: "public:3", name: "Public 3", gameVersion: "1.21.4", loader: "fabric" });
    expect(flow.snapshot().recentBusyKey).toBeNull();
  });

  it("two public servers sharing the address give a bare target", async () => {
    const { flow } = setup({ launcher_public_servers: () => [publicServer(3, "mc.example.net"), publicServer(4, "MC.example.net")] });
    await flow.joinRecent(entry());
    const target = flow.snapshot().target!;
    expect(target.content_key).toBeUndefined();
    expect(target).toMatchObject({ name: "Old name", gameVersion: "1.20.1", client_pack: null });
  });

  it("a shared server that is no longer active is not opened", async () => {
    const { flow, error } = setup({ tolva_resolve_share_link: () => activeShare({ status: "SUSPENDED" }) });
    await flow.joinRecent(entry({ key: "share:AbCdEfGh", shareCode: "AbCdEfGh" }));
    expect(flow.snapshot().target).toBeNull();
    expect(error()).toBe("The launcher could not refresh this server. Check your connection and try again.");
  });

  it("a hosted server asks for the sign-in when signed out", async () => {
    const { flow, shell, host } = setup({}, { signedIn: false });
    await flow.joinRecent(entry({ key: "owned:5", serverId: 5 }));
    expect(shell.requestSignIn).toHaveBeenCalled();
    expect(host.of("tolva_servers")).toEqual([]);
    expect(flow.snapshot().recentBusyKey).toBeNull();
  });

  it("a second entry is ignored while one is being opened", async () => {
    const pending = deferred();
    const { flow, host } = setup({ launcher_public_servers: () => pending.promise });
    const first = flow.joinRecent(entry());
    void flow.joinRecent(entry({ key: "address:b" }));
    expect(flow.snapshot().recentBusyKey).toBe("address:mc.example.net");
    pending.resolve([]);
    await first;
    expect(host.of("launcher_public_servers")).toHaveLength(1);
  });
});

describe("the last check before launching", () => {
  it("a shared server whose address changed is not launched", async () => {
    const { flow, host, error, session } = setup({ tolva_resolve_share_link: () => activeShare({ address: "moved.example.net" }) });
    expect(await flow.joinWithInstance(instance(), "play.example.net", shareTarget())).toBe("reported");
    expect(host.of("launch")).toEqual([]);
    expect(error()).toBe("The launcher could not refresh this server. Check your connection and try again.");
    expect(session.snapshot().gameState).toBe("idle");
    expect(session.busyLock).toBe(false);
  });

  it("changed mods reopen the dialog with them and say so", async () => {
    const { flow, host, error } = setup({ tolva_resolve_share_link: () => activeShare({ clientContent: READY_CONTENT("r2") }) });
    expect(await flow.joinWithInstance(instance(), "play.example.net", shareTarget())).toBe("reported");
    expect(host.of("launch")).toEqual([]);
    expect(flow.snapshot().target?.client_content?.revision).toBe("r2");
    expect(error()).toBe("The server changed its mods. Check them and join again.");
  });

  it("blocked content removes what the server no longer allows, then refuses", async () => {
    const blocked = { revision: "r1", status: "blocked", loader: "fabric", files: [], gaps: [{ name: "Sodium" }] };
    const { flow, host, error } = setup({ tolva_resolve_share_link: () => activeShare({ clientContent: blocked }) });
    await flow.joinWithInstance(instance(), "play.example.net", shareTarget({ client_content: blocked }));
    expect(host.of("apply_server_content")).toEqual([expect.objectContaining({ instanceId: 1, serverKey: "server:7", revision: "r1", removeOnly: true })]);
    expect(host.of("launch")).toEqual([]);
    expect(error()).toBe("The server requires mods the launcher cannot get:");
  });

  it("content without files still applies, without switching to installing", async () => {
    const empty = { revision: "r1", status: "ready", loader: "fabric", files: [], gaps: [] };
    const states: string[] = [];
    const { flow, host, session } = setup({ tolva_resolve_share_link: () => activeShare({ clientContent: empty }) });
    session.subscribe(() => states.push(session.snapshot().gameState));
    expect(await flow.joinWithInstance(instance(), "play.example.net", shareTarget({ client_content: empty }))).toBe("started");
    expect(host.of("apply_server_content")).toHaveLength(1);
    expect(states).not.toContain("installing");
    expect(host.of("launch")[0]).toMatchObject({ join: "play.example.net", instanceId: 1, requiredRelease: null });
    expect(host.of("record_recent_server")).toEqual([
      { server: { name: "Friends", address: "play.example.net", gameVersion: "1.21.4", loader: "fabric", serverId: null, shareCode: "AbCdEfGh", publicServerId: null } },
    ]);
  });

  it("the game exiting while launch is pending returns to idle and records no recent server", async () => {
    const launch = deferred<string>();
    const { flow, host, session } = setup({ tolva_resolve_share_link: () => activeShare(), launch: () => launch.promise });
    const joining = flow.joinWithInstance(instance(), "play.example.net", shareTarget());
    await vi.waitFor(() => expect(host.of("launch")).toHaveLength(1));
    session.onGameExit();
    launch.resolve("late");
    expect(await joining).toBe("reported");
    expect(session.snapshot().gameState).toBe("idle");
    expect(session.busyLock).toBe(false);
    expect(host.of("record_recent_server")).toEqual([]);
  });

  it("an instance on another game version is refused for a locked server", async () => {
    const { flow, error, host } = setup({ tolva_resolve_share_link: () => activeShare() });
    await flow.joinWithInstance(instance({ game: "1.20.1" }), "play.example.net", shareTarget());
    expect(error()).toBe("This server needs Minecraft 1.21.4 with Fabric.");
    expect(host.of("apply_server_content")).toEqual([]);
  });

  it("a hosted target compares the requirement's fingerprint", async () => {
    const pack = { status: "ready", provider: "modrinth", project_id: "p", version_id: "v1", archive_url: "https://x/a.mrpack", archive_filename: "a.mrpack", archive_sha1: "s", archive_size: 5 };
    const { flow, error, host } = setup({
      modpack_status: () => ({ status: "ready", provider: "modrinth", project_id: "p", version_id: "v1", modified: false }),
      tolva_server_requirement: () => ({ ...pack, version_id: "v2" }),
      tolva_server_address: () => "h.example:25570",
      tolva_server_client_content: () => ({ revision: "none", status: "none", loader: null, files: [], gaps: [] }),
    });
    await flow.joinWithInstance(instance(), "h.example", { serverId: 9, name: "Hosted", address: "h.example", gameVersion: "1.21.4", loader: "fabric", client_pack: pack, content_key: "server:9" });
    expect(error()).toBe("The server changed its modpack. Open the server again.");
    expect(host.of("launch")).toEqual([]);
  });

  it("a second join while one runs is blocked", async () => {
    const launch = deferred<string>();
    const { flow } = setup({ tolva_resolve_share_link: () => activeShare(), launch: () => launch.promise });
    const first = flow.joinWithInstance(instance(), "play.example.net", shareTarget());
    expect(await flow.joinWithInstance(instance(), "play.example.net", shareTarget())).toBe("blocked");
    launch.resolve("ok");
    expect(await first).toBe("started");
  });

  it("no account: nothing is checked or launched", async () => {
    const { flow, host, error } = setup({}, { account: null });
    expect(await flow.joinWithInstance(instance(), "a", shareTarget())).toBe("reported");
    expect(error()).toBe("Add an account before the game can start.");
    expect(host.of("tolva_resolve_share_link")).toEqual([]);
  });
});

describe("quick create", () => {
  it("names the instance without letter case collisions and joins with it", async () => {
    const made = instance({ id: 3, name: "Fabric 1.21.4 3", dir: "Fabric-1.21.4-3" });
    const { flow, host } = setup(
      { list_loaders: () => ["0.16.9"], create_instance: () => made, launcher_public_client_content: () => READY_CONTENT("r1") },
      { instances: [instance({ name: "fabric 1.21.4", dir: "x" }), instance({ id: 2, name: "FABRIC 1.21.4 2", dir: "y" })], installed: { 3: true } },
    );
    await flow.quickCreateAndJoin({ serverId: null, name: "Pub", address: "p.example", gameVersion: "1.21.4", loader: "fabric", client_pack: null, client_content: READY_CONTENT("r1"), content_key: "public:4" });
    expect(host.of("create_instance")).toEqual([{ name: "Fabric 1.21.4 3", game: "1.21.4", loader: "fabric", loaderVersion: null }]);
    expect(host.of("launch")).toHaveLength(1);
  });

  it("a loader without a build for the version stops before creating", async () => {
    const { flow, host } = setup({ list_loaders: () => [] });
    await expect(flow.quickCreateAndJoin({ serverId: null, name: "P", address: "p", gameVersion: "1.21.4", loader: "quilt", client_pack: null })).rejects.toThrow(
      "That loader has no build for this Minecraft version.",
    );
    expect(host.of("create_instance")).toEqual([]);
  });
});
