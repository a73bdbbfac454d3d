// The typed wrappers the views call: positional parameters in, the command's argument
// object out. Argument keys are checked against commands.json by signatures.ts.
import { reportInstallFailure } from "../telemetry/crash";
import { callCommand as call, callTracked as tracked } from "./call";
import type { ArgsOf, ReplyOf } from "./signatures";
import type { ContentToApply, InstallSpec, Json, ModpackRelease, PlanEntry, RecentServerInput, RequiredRelease, Settings } from "./types";

/** For wrappers whose reply has a stand-in on failure (the failure still reaches the session check). */
async function orElse<T>(request: Promise<T>, fallback: T): Promise<T> {
  try {
    return await request;
  } catch {
    return fallback;
  }
}

function releaseArgs(release: ModpackRelease | null | undefined) {
  return {
    provider: release?.provider ?? null,
    releaseLabel: release?.version_label ?? null,
    iconUrl: release?.icon_url ?? null,
    archiveUrl: release?.archive_url ?? null,
    archiveFilename: release?.archive_filename ?? null,
    archiveSha1: release?.archive_sha1 ?? null,
    archiveSize: release?.archive_size ?? null,
  };
}

export const api = {
  appVersion: () => call("app_version", {}),
  createInstance: (name: string, game: string, loader: string, loaderVersion: string | null) =>
    call("create_instance", { name, game, loader, loaderVersion }),
  deleteInstance: (id: number) => call("delete_instance", { id }),
  downloadCancel: (operationId: string) => call("download_cancel", { operationId }),
  getSettings: () => call("get_settings", {}),
  instanceFileTail: (id: number, path: string) => call("instance_file_tail", { id, path }),
  instanceFiles: (id: number, path: string) => call("instance_files", { id, path }),
  listInstances: () => call("list_instances", {}),
  instancesStatus: () => call("instances_status", {}),
  modpackInstallCancel: (operationId: string) => call("modpack_install_cancel", { operationId }),
  modpackPrepareCancel: (operationId: string) => call("modpack_prepare_cancel", { operationId }),
  openInstancePath: (id: number, path: string) => call("open_instance_path", { id, path }),
  openUrl: (url: string) => call("open_url", { url }),
  saveSettings: (settings: Settings) => call("save_settings", { settings }),
  setInstanceIcon: (id: number, imagePath: string | null) => call("set_instance_icon", { id, imagePath }),
  storeStats: () => call("store_stats", {}),
  systemMemoryMb: () => call("system_memory_mb", {}),
  trackEvent: (name: string, data: Json) => orElse<ReplyOf<"track_event">>(call("track_event", { name, data }), null),

  async install(spec: InstallSpec): Promise<ReplyOf<"install">> {
    const reply = await tracked("install", { spec });
    const first = reply && Array.isArray(reply.failures) ? reply.failures[0] : undefined;
    if (first !== undefined) reportInstallFailure("install", first);
    return reply;
  },
  isInstalled: (spec: InstallSpec) => call("is_installed", { spec }),
  listVersions: () => call("list_versions", {}),

  addOfflineAccount: (playerName: string) => call("add_offline_account", { playerName }),
  ensureStarterAccount: () => call("ensure_starter_account", {}),
  forgetAccount: (username: string, server: string | null) => call("forget_account", { username, server }),
  listAccounts: () => call("list_accounts", {}),
  microsoftCancel: () => call("microsoft_sign_in_cancel", {}),
  microsoftLogin: () => call("microsoft_sign_in", {}),
  microsoftPoll: () => call("microsoft_sign_in_poll", {}),
  microsoftStart: () => call("microsoft_sign_in_start", {}),
  renameOfflineAccount: (oldName: string, newName: string) => call("rename_offline_account", { oldName, newName }),
  signIn: (server: string, username: string, password: string) => call("sign_in", { server, username, password }),
  suggestUsername: () => orElse(call("suggest_username", {}), ""),
  tolvaAccount: () => call("tolva_account", {}),
  tolvaSignInCancel: () => call("tolva_sign_in_cancel", {}),
  tolvaSignInPoll: () => call("tolva_sign_in_poll", {}),
  tolvaSignInStart: () => call("tolva_sign_in_start", {}),
  tolvaSignOut: () => call("tolva_sign_out", {}),

  gameRunning: () => orElse(call("game_running", {}), false),
  launch: (
    spec: InstallSpec,
    playerName: string,
    server: string | null,
    memoryMb: number | null,
    instanceId: number,
    join: string | null = null,
    requiredRelease: RequiredRelease | null = null,
  ) => call("launch", { spec, playerName, server, memoryMb, instanceId, join, requiredRelease }),
  listJava: () => call("list_java", {}),
  probeJava: (path: string) => call("probe_java", { path }),
  provisionJava: (major: number) => call("provision_java", { major }),
  stopGame: () => call("stop_game", {}),

  listLoaders: (kind: string, game: string) => call("list_loaders", { kind, game }),
  loaderGameVersions: (loader: string) => orElse<string[]>(call("loader_game_versions", { loader }), []),

  modrinthCategories: (kind: string) => call("modrinth_categories", { kind }),
  modrinthDiscover: (
    kind: string,
    loader: string,
    game: string,
    query: string,
    index = "relevance",
    categories: string[] = [],
    limit = 20,
    offset = 0,
  ) => call("modrinth_discover", { kind, loader, game, query, index, categories, limit, offset }),
  modrinthGameVersions: () => orElse<Json[]>(call("modrinth_game_versions", {}), []),
  modrinthInstanceFit: (kind: string, project: string) => call("modrinth_instance_fit", { kind, project }),
  modrinthLoaders: (kind: string) => call("modrinth_loaders", { kind }),
  modrinthModpackCategories: () => call("modrinth_modpack_categories", {}),
  modrinthModpackDiscover: (loader: string, game: string, query: string, index = "relevance", categories: string[] = [], limit = 20, offset = 0) =>
    call("modrinth_modpack_discover", { loader, game, query, index, categories, limit, offset }),
  modrinthModpackLoaders: () => call("modrinth_modpack_loaders", {}),
  modrinthModpackVersions: (project: string, loader = "", game = "") => call("modrinth_modpack_versions", { project, loader, game }),
  modrinthProject: (project: string) => call("modrinth_project", { project }),
  modrinthProjectVersions: (kind: string, project: string, loader = "", game = "") =>
    orElse<ReplyOf<"modrinth_project_versions">>(call("modrinth_project_versions", { kind, project, loader, game }), []),
  modrinthProjects: (ids: string[]) => call("modrinth_projects", { ids }),
  modrinthSearch: (instanceId: number, kind: string, query: string, index = "relevance", categories: string[] = [], limit = 20, offset = 0) =>
    call("modrinth_search", { instanceId, kind, query, index, categories, limit, offset }),
  modrinthVersions: (instanceId: number, kind: string, project: string) =>
    orElse<ReplyOf<"modrinth_versions">>(call("modrinth_versions", { instanceId, kind, project }), []),

  activateStagedDatapack: (instanceId: number, world: string, filename: string) =>
    call("activate_staged_datapack", { instanceId, world, filename }),
  importWorldDatapack: (instanceId: number, world: string, source: string) => tracked("import_world_datapack", { instanceId, world, source }),
  installWorldDatapack: (instanceId: number, world: string, versions: PlanEntry[]) =>
    tracked("install_world_datapack", { instanceId, world, versions }),
  listWorlds: (instanceId: number) => call("list_worlds", { instanceId }),
  modrinthInstall: (instanceId: number, kind: string, versions: PlanEntry[]) => tracked("modrinth_install", { instanceId, kind, versions }),
  modrinthInstalled: (instanceId: number, kind: string) =>
    orElse<ReplyOf<"modrinth_installed">>(call("modrinth_installed", { instanceId, kind }), []),
  modrinthPlan: (instanceId: number, kind: string, project: string, versionId: string | null) =>
    tracked("modrinth_plan", { instanceId, kind, project, versionId }),
  modrinthRemove: (instanceId: number, kind: string, filename: string) => call("modrinth_remove", { instanceId, kind, filename }),
  modrinthSetEnabled: (instanceId: number, kind: string, filename: string, enabled: boolean) =>
    call("modrinth_set_enabled", { instanceId, kind, filename, enabled }),
  modrinthShaderSupport: (instanceId: number) => orElse(call("modrinth_shader_support", { instanceId }), true),
  openWorldDatapacks: (instanceId: number, world: string) => call("open_world_datapacks", { instanceId, world }),
  removeWorldDatapack: (instanceId: number, world: string, filename: string) => call("remove_world_datapack", { instanceId, world, filename }),
  setWorldDatapackEnabled: (instanceId: number, world: string, filename: string, enabled: boolean) =>
    call("set_world_datapack_enabled", { instanceId, world, filename, enabled }),
  worldDatapackPlan: (instanceId: number, world: string, project: string, versionId: string | null) =>
    tracked("world_datapack_plan", { instanceId, world, project, versionId }),
  worldDatapacks: (instanceId: number, world: string) =>
    orElse<ReplyOf<"world_datapacks">>(call("world_datapacks", { instanceId, world }), []),

  modpackInspect: (source: string) => call("modpack_inspect", { source }),
  // The task id replaces this placeholder operation id (see callTracked).
  modpackInstall: (source: string, name: string, optionalPaths: string[] = []) =>
    tracked("modpack_install", { source, name, optionalPaths, operationId: "" }),
  modpackInstallRemote: (project: string, versionId: string, name: string, optionalPaths: string[] = [], release?: ModpackRelease | null) => {
    const r = releaseArgs(release);
    const args: ArgsOf<"modpack_install_remote"> = {
      provider: r.provider,
      project,
      versionId,
      releaseLabel: r.releaseLabel,
      iconUrl: r.iconUrl,
      name,
      optionalPaths,
      operationId: "",
      archiveUrl: r.archiveUrl,
      archiveFilename: r.archiveFilename,
      archiveSha1: r.archiveSha1,
      archiveSize: r.archiveSize,
    };
    return tracked("modpack_install_remote", args);
  },
  modpackPrepareRemote: (project: string, versionId: string, operationId: string, release?: ModpackRelease | null) => {
    const r = releaseArgs(release);
    const args: ArgsOf<"modpack_prepare_remote"> = {
      provider: r.provider,
      project,
      versionId,
      releaseLabel: r.releaseLabel,
      iconUrl: r.iconUrl,
      operationId,
      archiveUrl: r.archiveUrl,
      archiveFilename: r.archiveFilename,
      archiveSha1: r.archiveSha1,
      archiveSize: r.archiveSize,
    };
    return tracked("modpack_prepare_remote", args);
  },
  modpackStatus: (instanceId: number) => call("modpack_status", { instanceId }),
  tolvaModpacks: () => call("tolva_modpacks", {}),

  launcherAnnouncementSeen: () => call("launcher_announcement_seen", {}),
  launcherAnnouncements: () => call("launcher_announcements", {}),
  launcherAnnouncementsMarkSeen: (keys: string[]) => call("launcher_announcements_mark_seen", { keys }),
  launcherPartners: () => call("launcher_partners", {}),
  launcherPublicClientContent: (id: number | string) => call("launcher_public_client_content", { id }),
  launcherPublicClientProfile: (id: number | string) => call("launcher_public_client_profile", { id }),
  launcherPublicServers: () => call("launcher_public_servers", {}),
  queryRecentServer: (key: string) => call("query_recent_server", { key }),
  recentServers: () => call("recent_servers", {}),
  recordRecentServer: (server: RecentServerInput) => call("record_recent_server", { server }),
  removeRecentServer: (key: string) => call("remove_recent_server", { key }),
  tolvaServerPresentation: (id: number) => call("tolva_server_presentation", { id }),

  tolvaCreateInstanceShareLink: (id: number) => call("tolva_create_instance_share_link", { id }),
  tolvaPendingShareLinks: () => call("tolva_pending_share_links", {}),
  tolvaResolveShareLink: (code: string) => call("tolva_resolve_share_link", { code }),
  tolvaRevokeShareLink: (id: number) => call("tolva_revoke_share_link", { id }),
  tolvaServerAddress: (id: number) => call("tolva_server_address", { id }),
  tolvaServerClientContent: (id: number) => call("tolva_server_client_content", { id }),
  tolvaServerClientProfile: (id: number) => call("tolva_server_client_profile", { id }),
  tolvaServerDetail: (id: number) => call("tolva_server_detail", { id }),
  tolvaServerPower: (id: number, signal: "start" | "stop") => call("tolva_server_power", { id, signal }),
  tolvaServerRequirement: (id: number) => call("tolva_server_requirement", { id }),
  tolvaServerResources: (id: number) => call("tolva_server_resources", { id }),
  tolvaServers: () => call("tolva_servers", {}),
  tolvaShareLinks: () => call("tolva_share_links", {}),

  applyServerContent: (instanceId: number, serverKey: string, content: ContentToApply, removeOnly = false) =>
    tracked("apply_server_content", {
      instanceId,
      serverKey,
      revision: content.revision,
      loader: content.loader,
      files: content.files,
      removeOnly,
    }),
  planClientProfileSync: (serverKey: string, profile: Json) => call("plan_client_profile_sync", { serverKey, profile }),
  syncClientProfile: (serverKey: string, fallbackName: string | null, fallbackIcon: string | null, profile: Json) =>
    tracked("sync_client_profile", { serverKey, profile, fallbackName, fallbackIcon }),
};

export type Api = typeof api;

/** The id of one modpack review: it names the review for its cancel and its progress events. */
export function newReviewId(now: number = Date.now()): string {
  return `modpack-review-${now}-${Math.random().toString(36).slice(2, 10)}`;
}
