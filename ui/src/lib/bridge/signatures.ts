import type { CommandName, OptionalArgKeys, RequiredArgKeys } from "./commands.gen";
import type {
  AccountSummary,
  AssetSyncSummary,
  FileEntry,
  GameVersion,
  InstallSpec,
  Instance,
  JavaInstall,
  Json,
  PlanEntry,
  RecentServerInput,
  Record_,
  RequiredRelease,
  ServerPresentation,
  SessionUser,
  Settings,
  SignInPrompt,
  StoreStats,
} from "./types";

type Nullable<T> = T | null;
type NoArgs = Record<never, never>;
type Op = { operationId?: string };

/** Argument object and reply of every command. Its keys are checked against commands.json below. */
export interface CommandTypes {
  activate_staged_datapack: { args: { instanceId: number; world: string; filename: string }; reply: Json };
  add_offline_account: { args: { playerName: string }; reply: AccountSummary };
  app_version: { args: NoArgs; reply: string };
  apply_server_content: {
    args: {
      instanceId: number;
      serverKey: string;
      revision: string;
      loader?: Nullable<string>;
      files: Json[];
      removeOnly: boolean;
    } & Op;
    reply: Json;
  };
  create_instance: { args: { name: string; game: string; loader: string; loaderVersion?: Nullable<string> }; reply: Instance };
  delete_instance: { args: { id: number }; reply: null };
  download_cancel: { args: { operationId: string }; reply: null };
  ensure_starter_account: { args: NoArgs; reply: Json };
  forget_account: { args: { username: string; server?: Nullable<string> }; reply: null };
  game_running: { args: NoArgs; reply: boolean };
  get_settings: { args: NoArgs; reply: Settings };
  import_world_datapack: { args: { instanceId: number; world: string; source: string }; reply: Json };
  install: { args: { spec: InstallSpec } & Op; reply: AssetSyncSummary };
  install_world_datapack: { args: { instanceId: number; world: string; versions: PlanEntry[] } & Op; reply: AssetSyncSummary };
  instance_file_tail: { args: { id: number; path: string }; reply: string };
  instance_files: { args: { id: number; path: string }; reply: FileEntry[] };
  is_installed: { args: { spec: InstallSpec }; reply: boolean };
  launch: {
    args: {
      spec: InstallSpec;
      playerName: string;
      server?: Nullable<string>;
      memoryMb?: Nullable<number>;
      instanceId?: Nullable<number>;
      join?: Nullable<string>;
      requiredRelease?: Nullable<RequiredRelease>;
    };
    reply: string;
  };
  launcher_announcement_seen: { args: NoArgs; reply: string[] };
  launcher_announcements: { args: NoArgs; reply: Record_[] };
  launcher_announcements_mark_seen: { args: { keys: string[] }; reply: null };
  launcher_partners: { args: NoArgs; reply: Record_[] };
  launcher_public_client_content: { args: { id: number | string }; reply: Record_ };
  launcher_public_client_profile: { args: { id: number | string }; reply: Record_ };
  launcher_public_servers: { args: NoArgs; reply: Record_[] };
  list_accounts: { args: NoArgs; reply: AccountSummary[] };
  list_instances: { args: NoArgs; reply: Instance[] };
  list_java: { args: NoArgs; reply: JavaInstall[] };
  list_loaders: { args: { kind: string; game: string }; reply: string[] };
  list_versions: { args: NoArgs; reply: GameVersion[] };
  list_worlds: { args: { instanceId: number }; reply: Record_[] };
  loader_game_versions: { args: { loader: string }; reply: string[] };
  // null: the player closed the sign-in window (or cancelled) before signing in.
  microsoft_sign_in: { args: NoArgs; reply: AccountSummary | null };
  microsoft_sign_in_cancel: { args: NoArgs; reply: null };
  microsoft_sign_in_poll: { args: NoArgs; reply: Record_ };
  microsoft_sign_in_start: { args: NoArgs; reply: Record_ };
  modpack_inspect: { args: { source: string }; reply: Record_ };
  modpack_install: { args: { source: string; name: string; optionalPaths: string[]; operationId: string }; reply: Record_ };
  modpack_install_cancel: { args: { operationId: string }; reply: null };
  modpack_install_remote: {
    args: {
      provider?: Nullable<string>;
      project: string;
      versionId: string;
      releaseLabel?: Nullable<string>;
      iconUrl?: Nullable<string>;
      name: string;
      optionalPaths: string[];
      operationId: string;
      archiveUrl?: Nullable<string>;
      archiveFilename?: Nullable<string>;
      archiveSha1?: Nullable<string>;
      archiveSize?: Nullable<number>;
    };
    reply: Record_;
  };
  modpack_prepare_cancel: { args: { operationId: string }; reply: null };
  modpack_prepare_remote: {
    args: {
      provider?: Nullable<string>;
      project: string;
      versionId: string;
      releaseLabel?: Nullable<string>;
      iconUrl?: Nullable<string>;
      operationId: string;
      archiveUrl?: Nullable<string>;
      archiveFilename?: Nullable<string>;
      archiveSha1?: Nullable<string>;
      archiveSize?: Nullable<number>;
    };
    reply: Record_;
  };
  modpack_status: { args: { instanceId: number }; reply: Nullable<Record_> };
  modrinth_categories: { args: { kind: string }; reply: Json[] };
  modrinth_discover: {
    args: { kind: string; loader: string; game: string; query: string; index: string; categories: string[]; limit: number; offset: number };
    reply: Record_;
  };
  modrinth_game_versions: { args: NoArgs; reply: Json[] };
  modrinth_install: { args: { instanceId: number; kind: string; versions: PlanEntry[] } & Op; reply: AssetSyncSummary };
  modrinth_installed: { args: { instanceId: number; kind: string }; reply: Record_[] };
  modrinth_instance_fit: { args: { kind: string; project: string }; reply: Json[] };
  modrinth_loaders: { args: { kind: string }; reply: Json[] };
  modrinth_modpack_categories: { args: NoArgs; reply: Json[] };
  modrinth_modpack_discover: {
    args: { loader: string; game: string; query: string; index: string; categories: string[]; limit: number; offset: number };
    reply: Record_;
  };
  modrinth_modpack_loaders: { args: NoArgs; reply: Json[] };
  modrinth_modpack_versions: { args: { project: string; loader: string; game: string }; reply: Record_[] };
  modrinth_plan: { args: { instanceId: number; kind: string; project: string; versionId: Nullable<string> }; reply: Record_ };
  modrinth_project: { args: { project: string }; reply: Record_ };
  modrinth_project_versions: { args: { kind: string; project: string; loader: string; game: string }; reply: Record_[] };
  modrinth_projects: { args: { ids: string[] }; reply: Record_[] };
  modrinth_remove: { args: { instanceId: number; kind: string; filename: string }; reply: null };
  modrinth_search: {
    args: { instanceId: number; kind: string; query: string; index: string; categories: string[]; limit: number; offset: number };
    reply: Record_;
  };
  modrinth_set_enabled: { args: { instanceId: number; kind: string; filename: string; enabled: boolean }; reply: null };
  modrinth_shader_support: { args: { instanceId: number }; reply: boolean };
  modrinth_versions: { args: { instanceId: number; kind: string; project: string }; reply: Record_[] };
  open_instance_path: { args: { id: number; path: string }; reply: null };
  open_url: { args: { url: string }; reply: null };
  open_world_datapacks: { args: { instanceId: number; world: string }; reply: null };
  plan_client_profile_sync: { args: { serverKey: string; profile: Json }; reply: Record_ };
  probe_java: { args: { path: string }; reply: JavaInstall };
  provision_java: { args: { major: number }; reply: JavaInstall };
  query_recent_server: { args: { key: string }; reply: Nullable<ServerPresentation> };
  recent_servers: { args: NoArgs; reply: Record_[] };
  record_recent_server: { args: { server: RecentServerInput }; reply: Record_[] };
  remove_recent_server: { args: { key: string }; reply: Record_[] };
  remove_world_datapack: { args: { instanceId: number; world: string; filename: string }; reply: null };
  rename_offline_account: { args: { oldName: string; newName: string }; reply: AccountSummary };
  save_settings: { args: { settings: Settings }; reply: null };
  set_instance_icon: { args: { id: number; imagePath?: Nullable<string> }; reply: Instance };
  set_world_datapack_enabled: { args: { instanceId: number; world: string; filename: string; enabled: boolean }; reply: null };
  sign_in: { args: { server: string; username: string; password: string }; reply: AccountSummary };
  stop_game: { args: NoArgs; reply: null };
  store_stats: { args: NoArgs; reply: StoreStats };
  suggest_username: { args: NoArgs; reply: string };
  sync_client_profile: {
    args: { serverKey: string; profile: Json; fallbackName: Nullable<string>; fallbackIcon?: Nullable<string> } & Op;
    reply: Record_;
  };
  system_memory_mb: { args: NoArgs; reply: number };
  tolva_account: { args: NoArgs; reply: Nullable<SessionUser> };
  tolva_create_instance_share_link: { args: { id: number }; reply: { url: Nullable<string>; id: number } };
  tolva_modpacks: { args: NoArgs; reply: Json };
  tolva_pending_share_links: { args: NoArgs; reply: string[] };
  tolva_resolve_share_link: { args: { code: string }; reply: Record_ };
  tolva_revoke_share_link: { args: { id: number }; reply: null };
  tolva_server_address: { args: { id: number }; reply: Json };
  tolva_server_client_content: { args: { id: number }; reply: Record_ };
  tolva_server_client_profile: { args: { id: number }; reply: Record_ };
  tolva_server_detail: { args: { id: number }; reply: Record_ };
  tolva_server_power: { args: { id: number; signal: string }; reply: null };
  tolva_server_presentation: { args: { id: number }; reply: Nullable<ServerPresentation> };
  tolva_server_requirement: { args: { id: number }; reply: Json };
  tolva_server_resources: { args: { id: number }; reply: Record_ };
  tolva_servers: { args: NoArgs; reply: Record_[] };
  tolva_share_links: { args: NoArgs; reply: Record_[] };
  tolva_sign_in_cancel: { args: NoArgs; reply: null };
  tolva_sign_in_poll: { args: NoArgs; reply: string };
  tolva_sign_in_start: { args: NoArgs; reply: SignInPrompt };
  tolva_sign_out: { args: NoArgs; reply: null };
  track_event: { args: { name: string; data?: Json }; reply: null };
  world_datapack_plan: { args: { instanceId: number; world: string; project: string; versionId: Nullable<string> }; reply: Record_ };
  world_datapacks: { args: { instanceId: number; world: string }; reply: Record_[] };
}

export type ArgsOf<N extends CommandName> = CommandTypes[N]["args"];
export type ReplyOf<N extends CommandName> = CommandTypes[N]["reply"];

// Compile-time check that the typed argument objects carry exactly the keys of commands.json:
// a wrong, missing or extra key, or a wrong optional mark, fails the type check and names the command.
type KeysRequired<T> = { [K in keyof T]-?: NoArgs extends Pick<T, K> ? never : K }[keyof T];
type KeysOptional<T> = { [K in keyof T]-?: NoArgs extends Pick<T, K> ? K : never }[keyof T];
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Agreement = {
  [N in CommandName]: [Same<KeysRequired<ArgsOf<N>>, RequiredArgKeys[N]>, Same<KeysOptional<ArgsOf<N>>, OptionalArgKeys[N]>];
};
type Missing = Exclude<CommandName, keyof CommandTypes> | Exclude<keyof CommandTypes, CommandName>;
export const signaturesAgree: { [N in CommandName]: [true, true] } = null as unknown as Agreement;
export const noMissingCommands: Same<Missing, never> = true;
