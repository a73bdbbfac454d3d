// The join flow: from a server picked anywhere in the interface to the game running on it.
// Plain TypeScript over the shell's game session so its races (late refreshes, a game that
// exits while launching, a second click) can be tested without React.
import type { TextKey, Translate } from "../i18n";
import { api as realApi, type Api } from "../lib/bridge/api";
import { isLoaderCode, LOADER } from "../lib/bridge/loaders.gen";
import type { AccountSummary, Instance, Json, ModpackStatus, PublicServer, RecentServer as RecentServerRecord, SharedServer } from "../lib/bridge/types";
import { errorCategory, isCancelled, isModpackInstallCancelled, isSessionExpired } from "../lib/errors/classify";
import { asFailure, failureText, type Failure } from "../lib/errors/failures";
import { installSpecOf, type GameSession } from "../shell/session";
import {
  contentKeyFor,
  ContentChanged,
  contentReady,
  effectiveLoader,
  emptyContent,
  isVersionFree,
  JoinReported,
  loaderDisplay,
  normalizeTarget,
  packFingerprint,
  packInstanceName,
  packReady,
  packStatus,
  profileEnabled,
  publicIdFromKey,
  quickCreateName,
  requiredVersion,
  revisionOf,
  type ClientContent,
  type ClientPack,
  type ClientProfile,
  type ConnectTarget,
} from "./target";

export type RecentServer = RecentServerRecord;

export interface JoinState {
  target: ConnectTarget | null;
  refreshing: boolean;
  recent: RecentServer[];
  recentBusyKey: string | null;
}

export type JoinOutcome = "started" | "reported" | "blocked";

export interface JoinShell {
  session: GameSession;
  instances(): Instance[];
  installed(): Record<number, boolean | undefined>;
  account(): AccountSummary | null;
  signedIn(): boolean;
  setError(error: Failure | null, retry?: () => void): void;
  text: Translate;
  refreshInstances(): Promise<unknown> | void;
  refreshJava(): Promise<unknown> | void;
  selectInstance(instance: Instance): void;
  setModpackStatus(id: number, status: ModpackStatus | null): void;
  requestSignIn(): void;
  clearLog(): void;
  openCreate(preset: { game: string | null; loader: string | null }): void;
  track(name: string, data: { [key: string]: Json }): void;
}

const str = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const normAddress = (a: string) => a.trim().toLowerCase().replace(/:25565$/, "");

export class JoinFlow {
  private state: JoinState = { target: null, refreshing: false, recent: [], recentBusyKey: null };
  private readonly listeners = new Set<() => void>();
  /** Bumped on every new target and on every close; late refreshes of older ones are dropped. */
  generation = 0;
  pendingTarget: ConnectTarget | null = null;
  private recentBusy = false;

  constructor(
    private readonly shell: JoinShell,
    private readonly api: Api = realApi,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  snapshot = (): JoinState => this.state;

  private set(change: Partial<JoinState>): void {
    this.state = { ...this.state, ...change };
    for (const l of [...this.listeners]) l();
  }

  setRecent(recent: unknown): void {
    if (Array.isArray(recent)) this.set({ recent: recent as RecentServer[] });
  }

  /** Shows a target in the join dialog (a new generation). */
  showTarget(target: ConnectTarget): void {
    this.generation += 1;
    this.shell.setError(null);
    this.set({ target: normalizeTarget(target), refreshing: false });
  }

  close(): void {
    this.generation += 1;
    this.set({ target: null, refreshing: false });
  }

  private get session() {
    return this.shell.session;
  }

  private blocked(holdsLock = false): boolean {
    const s = this.session;
    return s.gameStarted || s.snapshot().gameState !== "idle" || (s.busyLock && !holdsLock);
  }

  private fail(key: TextKey, values?: Record<string, string | number>): Error {
    return new Error(this.shell.text(key, values));
  }

  async openConnectTarget(
    address: string,
    gameVersion: string | null,
    loader: string | null,
    name: string,
    clientPack: ClientPack | null = null,
    serverId: number | null = null,
    clientPackError: string | null = null,
    clientContent: ClientContent | null = null,
    publicServerId: number | null = null,
    clientProfile: ClientProfile | null = null,
    iconUrl: string | null = null,
  ): Promise<void> {
    this.generation += 1;
    const generation = this.generation;
    const key = contentKeyFor(serverId, publicServerId);
    const loader2 = effectiveLoader(loader, clientContent);
    const contentLoader = contentReady(clientContent) ? (clientContent?.loader ?? null) : null;
    const compatible = this.shell
      .instances()
      .filter((i) => !gameVersion || i.game === gameVersion)
      .filter((i) => !contentLoader || i.loader === contentLoader).length;
    this.shell.track("server_connect_opened", {
      game: gameVersion || "unknown",
      loader: loader2 || "any",
      has_compatible_instance: compatible > 0,
      requires_modpack: packReady(clientPack),
    });
    this.shell.setError(null);
    const target = normalizeTarget({
      serverId,
      address,
      gameVersion,
      loader: loader2,
      name,
      client_pack: clientPack,
      client_pack_error: clientPackError,
      client_content: clientContent,
      client_profile: clientProfile,
      iconUrl,
      content_key: key,
    });
    this.set({ target, refreshing: serverId === null && publicServerId === null ? false : true });
    if (serverId === null && publicServerId === null) return;
    try {
      const [content, profile] = await Promise.all([
        serverId !== null ? this.api.tolvaServerClientContent(serverId) : this.api.launcherPublicClientContent(publicServerId as number),
        (serverId !== null ? this.api.tolvaServerClientProfile(serverId) : this.api.launcherPublicClientProfile(publicServerId as number)).catch(() => clientProfile),
      ]);
      if (this.generation !== generation) return;
      const current = this.state.target;
      if (current && current.content_key === key && current.address === address) {
        const fresh = content;
        this.set({
          target: normalizeTarget({
            ...current,
            gameVersion,
            loader: effectiveLoader(loader, fresh),
            client_pack: clientPack,
            client_pack_error: clientPackError,
            client_content: fresh,
            client_profile: profile,
            iconUrl,
          }),
        });
      }
    } catch (failure) {
      if (this.generation !== generation) return;
      if (isSessionExpired(asFailure(failure))) this.set({ target: null });
      else this.shell.setError(this.shell.text("connect.serverRefreshFailed"));
    } finally {
      if (this.generation === generation) this.set({ refreshing: false });
    }
  }

  private shareTarget(server: SharedServer, shareCode: string, fallbackVersion: string | null): ConnectTarget {
    const pack = server.clientPack ?? null;
    const content = server.clientContent ?? null;
    const packMissing = server.clientPackStatus !== "none" && !pack;
    return normalizeTarget({
      serverId: null,
      shareCode,
      name: server.name,
      address: server.address ?? "",
      gameVersion: str(pack?.minecraft_version) ?? fallbackVersion,
      loader: effectiveLoader(str(pack?.loader) ?? str(server.loader), content),
      client_pack: pack,
      client_pack_error: packMissing ? this.shell.text("connect.packUnavailable") : null,
      client_content: content,
      client_profile: server.clientProfile ?? null,
      iconUrl: str(server.iconUrl),
      content_key: server.id !== null && server.id !== undefined ? `server:${server.id}` : `share:${shareCode}`,
    });
  }

  async joinRecent(entry: RecentServer): Promise<void> {
    if (this.blocked() || this.recentBusy || this.state.recentBusyKey !== null) return;
    this.recentBusy = true;
    this.set({ recentBusyKey: entry.key });
    this.shell.setError(null);
    try {
      const shareCode = str(entry.shareCode);
      const serverId = typeof entry.serverId === "number" ? entry.serverId : null;
      let target: ConnectTarget;
      if (shareCode) {
        const preview = await this.api.tolvaResolveShareLink(shareCode);
        const server = preview?.kind === "server" ? (preview.server ?? null) : null;
        if (!server || !str(server.address) || server.status !== "ACTIVE") throw this.fail("connect.serverRefreshFailed");
        target = this.shareTarget(server, shareCode, str(entry.gameVersion));
      } else if (serverId !== null) {
        if (!this.shell.signedIn()) {
          this.shell.requestSignIn();
          return;
        }
        const [list, detail, content, profile] = await Promise.all([
          this.api.tolvaServers(),
          this.api.tolvaServerDetail(serverId),
          this.api.tolvaServerClientContent(serverId),
          this.api.tolvaServerClientProfile(serverId).catch(() => null),
        ]);
        const summary = (list ?? []).find((s) => s.id === serverId);
        const join = str(detail?.connect_address) ?? str(detail?.address);
        const res = detail?.res ?? null;
        if (!summary || !summary.joinable || summary.status !== "ACTIVE" || !join || res?.is_suspended === true) throw this.fail("connect.serverRefreshFailed");
        const fresh = content;
        target = normalizeTarget({
          serverId,
          name: str(summary.name) ?? entry.name,
          address: join,
          gameVersion: str(detail.game),
          loader: effectiveLoader(str(summary.loader), fresh),
          client_pack: detail.client_pack ?? null,
          client_pack_error: str(detail.client_pack_error),
          client_content: fresh,
          client_profile: profile ?? detail.client_profile ?? null,
          content_key: `server:${serverId}`,
        });
      } else {
        const list = await this.api.launcherPublicServers().catch((): PublicServer[] => []);
        let publicId: number | null = typeof entry.publicServerId === "number" ? entry.publicServerId : Number(entry.publicServerId) || null;
        if (publicId === null) {
          const wanted = normAddress(entry.address ?? "");
          if (wanted !== "") {
            const same = (list ?? []).filter((s) => normAddress(String(s.address ?? "")) === wanted);
            const only = same.length === 1 ? same[0] : undefined;
            if (only && typeof only.id === "number") publicId = only.id;
          }
        }
        if (publicId === null) {
          target = {
            serverId: null,
            name: entry.name,
            address: entry.address,
            gameVersion: str(entry.gameVersion),
            loader: str(entry.loader),
            client_pack: null,
          };
        } else {
          const id = publicId;
          const server = (list ?? []).find((s) => s.id === id) ?? null;
          const content = (server?.clientContent ?? null) || (await this.api.launcherPublicClientContent(id));
          const profile =
            (server?.clientProfile ?? null) ||
            (await this.api.launcherPublicClientProfile(id).catch(() => null));
          target = normalizeTarget({
            serverId: null,
            name: str(server?.name) ?? entry.name,
            address: str(server?.address) ?? entry.address,
            gameVersion: str(server?.gameVersion) ?? str(entry.gameVersion),
            loader: effectiveLoader(str(server?.loader) ?? str(entry.loader), content),
            client_pack: null,
            client_content: content,
            client_profile: profile,
            iconUrl: str(server?.iconUrl),
            content_key: `public:${id}`,
          });
        }
      }
      this.showTarget(target);
    } catch (failure) {
      const text = asFailure(failure);
      if (!isSessionExpired(text)) this.shell.setError(text);
    } finally {
      this.recentBusy = false;
      this.set({ recentBusyKey: null });
    }
  }

  async forgetRecent(key: string): Promise<void> {
    try {
      this.setRecent(await this.api.removeRecentServer(key));
    } catch (failure) {
      this.shell.setError(asFailure(failure));
    }
  }

  async joinWithInstance(instance: Instance, address: string, target: ConnectTarget, holdsLock = false): Promise<JoinOutcome> {
    if (this.blocked(holdsLock)) return "blocked";
    this.close();
    const pack = target.client_pack;
    this.shell.track("server_join", {
      source: target.shareCode ? "share_link" : "server",
      loader: instance.loader,
      game: instance.game,
      requires_modpack: packReady(pack),
    });
    const account = this.shell.account();
    if (!account) {
      this.shell.setError(this.shell.text("home.needAccount"));
      return "reported";
    }
    const s = this.session;
    if (!holdsLock) s.busyLock = true;
    try {
      if (pack && packReady(pack)) {
        let status: ModpackStatus | null;
        try {
          status = await this.api.modpackStatus(instance.id);
        } catch {
          this.shell.setError(this.shell.text("connect.packLocalChanged"));
          return "reported";
        }
        this.shell.setModpackStatus(instance.id, status);
        if (
          !status ||
          status.status !== "ready" ||
          status.provider !== (pack.provider || "modrinth") ||
          status.project_id !== pack.project_id ||
          status.version_id !== pack.version_id ||
          status.modified === true
        ) {
          this.showTarget(target);
          return "reported";
        }
      }
      if (this.shell.installed()[instance.id] !== true) {
        const ok = await s.installStep(instance, true);
        if (!ok) {
          s.patch({ gameState: "idle", busyInstance: null });
          return "reported";
        }
      }
      await this.verifyAndLaunch(instance, address, target);
      return s.snapshot().gameState === "running" && s.gameStarted ? "started" : "reported";
    } catch (failure) {
      if (failure instanceof ContentChanged) {
        this.showTarget(failure.target);
        this.shell.setError(this.shell.text("connect.contentChanged"));
        s.patch({ gameState: "idle" });
      } else {
        const text = asFailure(failure);
        if (isCancelled(text)) s.patch({ gameState: "idle" });
        else {
          this.shell.setError(text);
          if (!s.gameStarted) s.patch({ gameState: "idle" });
        }
      }
      return "reported";
    } finally {
      if (!s.gameStarted) s.busyLock = false;
    }
  }

  /** Maker calls whose failure means the server could not be re-checked (a session expiry passes on). */
  private async recheck<T>(request: Promise<T>): Promise<T> {
    try {
      return await request;
    } catch (failure) {
      if (isSessionExpired(asFailure(failure))) throw failure;
      throw this.fail("connect.serverRefreshFailed");
    }
  }

  private contentChanged(target: ConnectTarget, content: ClientContent): ContentChanged {
    return new ContentChanged({ ...target, client_content: content, loader: effectiveLoader(target.loader, content) });
  }

  async verifyAndLaunch(instance: Instance, address: string, target: ConnectTarget): Promise<void> {
    let join = address;
    let content: ClientContent | null = target.client_content ?? null;
    const pack = target.client_pack;
    if (target.shareCode) {
      const preview = await this.recheck(this.api.tolvaResolveShareLink(target.shareCode));
      const server = preview?.kind === "server" ? (preview.server ?? null) : null;
      if (!server || !str(server.address) || server.status !== "ACTIVE") throw this.fail("connect.serverRefreshFailed");
      const serverPack = server.clientPack ?? null;
      if (packFingerprint(pack) !== packFingerprint(serverPack) || (!packReady(pack) && server.clientPackStatus !== "none")) throw this.fail("connect.packChanged");
      const serverContent = server.clientContent ?? null;
      if (revisionOf(target.client_content) !== revisionOf(serverContent)) throw this.contentChanged(target, serverContent ?? emptyContent());
      if (server.address !== target.address) throw this.fail("connect.serverRefreshFailed");
      join = String(server.address);
      content = serverContent;
    } else if (target.serverId !== null && target.serverId !== undefined) {
      const id = target.serverId;
      const [requirement, fetchedAddress, fetched] = await Promise.all([
        this.recheck(this.api.tolvaServerRequirement(id)),
        this.recheck(this.api.tolvaServerAddress(id)),
        this.recheck(this.api.tolvaServerClientContent(id)),
      ]);
      const req = requirement ?? null;
      if (packFingerprint(pack) !== packFingerprint(req) || (!packReady(pack) && packStatus(req) !== null && packStatus(req) !== "none")) throw this.fail("connect.packChanged");
      const fresh = fetched;
      if (revisionOf(target.client_content) !== revisionOf(fresh)) throw this.contentChanged(target, fresh);
      if (!str(fetchedAddress)) throw this.fail("connect.serverRefreshFailed");
      join = String(fetchedAddress);
      content = fresh;
    } else if (target.content_key?.startsWith("public:")) {
      let fresh: ClientContent;
      try {
        const id = publicIdFromKey(target.content_key);
        if (id === null) throw new Error("not a public server");
        fresh = await this.api.launcherPublicClientContent(id);
      } catch {
        throw this.fail("connect.serverRefreshFailed");
      }
      if (revisionOf(target.client_content) !== revisionOf(fresh)) throw this.contentChanged(target, fresh);
      content = fresh;
    }

    const wanted = requiredVersion(target);
    if (!isVersionFree(target) && wanted && wanted !== instance.game) {
      const lockLoader = contentReady(target.client_content) && target.client_content?.loader ? target.client_content.loader : packReady(pack) ? str(pack?.loader) : null;
      throw lockLoader ? this.fail("connect.versionLocked", { version: wanted, loader: loaderDisplay(lockLoader) }) : this.fail("connect.versionMismatch", { version: wanted });
    }

    const s = this.session;
    if (target.content_key && content && !profileEnabled(target.client_profile)) {
      if (contentReady(content) && content.loader && content.loader !== instance.loader) throw this.fail("connect.loaderMismatch");
      const blocked = content.status === "blocked";
      if (!blocked && (content.files?.length ?? 0) > 0) {
        s.patch({ gameState: "installing" });
        this.shell.setError(null);
      }
      await this.api.applyServerContent(
        instance.id,
        target.content_key,
        { revision: revisionOf(content), loader: content.loader ?? null, files: content.files ?? [] },
        blocked,
      );
      if (blocked) throw this.fail("connect.contentBlocked");
    }

    const source = target.shareCode ? "share_link" : "server";
    const props = { source, loader: instance.loader, game: instance.game, requires_modpack: packReady(pack) };
    this.shell.setError(null);
    this.shell.clearLog();
    s.patch({ runningInstance: { id: instance.id, name: instance.name }, gameState: "running", busyInstance: instance.id, launchNote: null });
    this.shell.track("launch_started", props);
    const account = this.shell.account();
    let result: string | undefined;
    try {
      result = await s.launchWrapped({
        spec: installSpecOf(instance),
        playerName: account?.username ?? "",
        server: account?.server ?? null,
        instanceId: instance.id,
        join,
        requiredRelease:
          packReady(pack) && pack?.project_id && pack.version_id ? { provider: pack.provider || "modrinth", project_id: pack.project_id, version_id: pack.version_id } : null,
      });
    } catch (failure) {
      const text = asFailure(failure);
      this.shell.track("server_join_failed", { source, loader: instance.loader, game: instance.game, category: errorCategory(text) });
      s.patch({ busyInstance: null });
      if (failureText(text).includes("CLIENT_PACK_NOT_READY")) {
        void this.shell.refreshInstances();
        throw this.fail("connect.packLocalChanged");
      }
      throw failure;
    }
    s.patch({ busyInstance: null });
    if (result === undefined) return;
    s.patch({ launchNote: result });
    try {
      this.setRecent(
        await this.api.recordRecentServer({
          name: target.name || join,
          address: join,
          gameVersion: target.gameVersion || instance.game,
          loader: target.loader || null,
          serverId: target.serverId ?? null,
          shareCode: target.shareCode ?? null,
          publicServerId: publicIdFromKey(target.content_key),
        }),
      );
    } catch {
      console.warn("Saving recent server failed");
    }
    void this.shell.refreshInstances();
    void this.shell.refreshJava();
    this.shell.track("server_join_succeeded", props);
  }

  async installPackAndJoin(target: ConnectTarget, optionalPaths: string[] = []): Promise<void> {
    const pack = target.client_pack;
    if (!pack || !packReady(pack) || !pack.project_id || !pack.version_id) {
      this.shell.setError(this.shell.text("connect.packUnavailable"));
      return;
    }
    if (!this.shell.account()) {
      this.shell.setError(this.shell.text("home.needAccount"));
      return;
    }
    if (this.blocked()) return;
    const s = this.session;
    s.busyLock = true;
    this.close();
    this.shell.setError(null);
    this.shell.clearLog();
    s.patch({ gameState: "installing", busyInstance: null });
    const props = { source: "server_join", project_id: pack.project_id, version_id: pack.version_id, game: pack.minecraft_version || "unknown", loader: pack.loader || "unknown" };
    this.shell.track("modpack_install_started", props);
    try {
      const name = packInstanceName(pack, target.name, this.shell.instances());
      const result = await this.api.modpackInstallRemote(pack.project_id, pack.version_id, name, optionalPaths, pack);
      const made = result.instance;
      await this.shell.refreshInstances();
      if (made) this.shell.selectInstance(made);
      this.shell.track("modpack_install_completed", props);
      await this.verifyAndLaunch(made, target.address, target);
    } catch (failure) {
      if (failure instanceof ContentChanged) {
        this.showTarget(failure.target);
        this.shell.setError(this.shell.text("connect.contentChanged"));
        s.patch({ gameState: "idle" });
        return;
      }
      const text = asFailure(failure);
      const cancelled = isModpackInstallCancelled(text);
      this.shell.setError(cancelled ? this.shell.text("download.canceled") : text);
      if (!s.gameStarted) s.patch({ gameState: "idle" });
      if (!cancelled) this.shell.track("modpack_install_failed", { ...props, category: errorCategory(text) });
    } finally {
      if (!s.gameStarted) s.busyLock = false;
    }
  }

  async syncProfileAndJoin(target: ConnectTarget, given: ClientProfile): Promise<void> {
    if (this.blocked()) throw this.fail("connect.busy");
    if (!this.shell.account()) throw this.fail("home.needAccount");
    const key = target.content_key;
    if (!key) throw this.fail("connect.serverRefreshFailed");
    const s = this.session;
    s.busyLock = true;
    try {
      let address = target.address;
      let profile: ClientProfile | null = given;
      if (target.shareCode) {
        const preview = await this.api.tolvaResolveShareLink(target.shareCode);
        const server = preview?.kind === "server" ? (preview.server ?? null) : null;
        if (!server || !str(server.address) || server.status !== "ACTIVE") throw this.fail("connect.serverRefreshFailed");
        address = String(server.address);
        profile = server.clientProfile ?? given;
      } else if (target.serverId !== null && target.serverId !== undefined) {
        const [fetchedAddress, fetched] = await Promise.all([this.api.tolvaServerAddress(target.serverId), this.api.tolvaServerClientProfile(target.serverId)]);
        if (str(fetchedAddress)) address = String(fetchedAddress);
        profile = fetched ?? given;
      } else if (key.startsWith("public:")) {
        const id = publicIdFromKey(key);
        if (id !== null) profile = (await this.api.launcherPublicClientProfile(id)) ?? given;
      }
      if (!profileEnabled(profile)) throw this.fail("connect.serverRefreshFailed");
      s.patch({ gameState: "installing" });
      this.shell.setError(null);
      const result = await this.api.syncClientProfile(key, target.name, target.iconUrl ?? null, profile as Json);
      const made = result.instance;
      await this.shell.refreshInstances();
      if (made) this.shell.selectInstance(made);
      s.patch({ gameState: "idle" });
      const outcome = await this.joinWithInstance(
        made,
        address,
        { ...target, address, gameVersion: profile.gameVersion ?? null, loader: profile.loader ?? null, client_content: null, client_profile: profile },
        true,
      );
      if (outcome === "blocked") throw this.fail("connect.busy");
      if (outcome !== "started") throw new JoinReported();
    } catch (failure) {
      if (!s.gameStarted) s.patch({ gameState: "idle" });
      throw failure;
    } finally {
      if (!s.gameStarted) s.busyLock = false;
    }
  }

  async quickCreateAndJoin(target: ConnectTarget): Promise<void> {
    if (this.blocked()) throw this.fail("connect.busy");
    if (!this.shell.account()) throw this.fail("home.needAccount");
    const game = target.gameVersion;
    if (!game) throw this.fail("connect.unknownVersion");
    const s = this.session;
    s.busyLock = true;
    try {
      const loader = effectiveLoader(target.loader, target.client_content) ?? LOADER.vanilla;
      this.shell.track("instance_create_started", { source: "join", loader, game });
      if (loader !== LOADER.vanilla) {
        const builds = await this.api.listLoaders(loader, game);
        if (!Array.isArray(builds) || builds.length === 0) throw this.fail("connect.noLoaderBuild");
      }
      const name = quickCreateName(loader, game, this.shell.instances());
      const made = await this.api.createInstance(name, game, loader, null);
      await this.shell.refreshInstances();
      this.shell.selectInstance(made);
      const outcome = await this.joinWithInstance(made, target.address, target, true);
      if (outcome === "blocked") throw this.fail("connect.busy");
      if (outcome !== "started") throw new JoinReported();
    } finally {
      if (!s.gameStarted) s.busyLock = false;
    }
  }

  createForTarget(target: ConnectTarget): void {
    this.pendingTarget = target;
    const effective = effectiveLoader(target.loader, target.client_content);
    const loader = effective && isLoaderCode(effective) ? effective : !effective && target.loader && isLoaderCode(target.loader) ? target.loader : null;
    this.close();
    this.shell.openCreate({ game: target.gameVersion, loader });
  }

  /** The create dialog made an instance: join the waiting target with it. */
  async createdForPending(instance: Instance): Promise<void> {
    const pending = this.pendingTarget;
    this.pendingTarget = null;
    if (!pending) return;
    await this.shell.refreshInstances();
    this.shell.selectInstance(instance);
    await this.joinWithInstance(instance, pending.address, pending);
  }

  /** The create dialog closed without making one: back to the join dialog. */
  createClosed(): void {
    const pending = this.pendingTarget;
    this.pendingTarget = null;
    if (pending) this.showTarget(pending);
  }

  dropPending(): void {
    this.pendingTarget = null;
  }

  async retryTarget(target: ConnectTarget): Promise<void> {
    const same = () => this.state.target === target;
    if (target.shareCode) {
      try {
        const preview = await this.api.tolvaResolveShareLink(target.shareCode);
        const server = preview?.kind === "server" ? (preview.server ?? null) : null;
        if (!server || !str(server.address)) throw this.fail("connect.serverRefreshFailed");
        const fresh = this.shareTarget(server, target.shareCode, null);
        if (same())
          this.set({
            target: normalizeTarget({
              ...target,
              name: fresh.name,
              address: fresh.address,
              gameVersion: str(server.clientPack?.minecraft_version),
              loader: fresh.loader,
              client_pack: fresh.client_pack,
              client_pack_error: fresh.client_pack_error,
              client_content: fresh.client_content,
              content_key: server.id !== null && server.id !== undefined ? `server:${server.id}` : target.content_key,
            }),
          });
      } catch {
        // The dialog keeps what it showed.
      }
      return;
    }
    if (target.serverId === null || target.serverId === undefined) return;
    try {
      const [requirement, content] = await Promise.all([this.api.tolvaServerRequirement(target.serverId), this.api.tolvaServerClientContent(target.serverId)]);
      const fresh = content;
      if (same())
        this.set({
          target: normalizeTarget({
            ...target,
            client_pack: requirement ?? null,
            client_pack_error: null,
            client_content: fresh,
            loader: effectiveLoader(target.loader, fresh),
          }),
        });
    } catch (failure) {
      const text = asFailure(failure);
      if (!isSessionExpired(text) && same()) this.set({ target: { ...target, client_pack_error: failureText(text) } });
    }
  }
}

