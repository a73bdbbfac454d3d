import type { CommandName, OptionalArgKeys, RequiredArgKeys } from "./commands.gen";
import type { HandBuiltReplies, RecordReplies } from "./replies.gen";
import type { ContentToApply, DevicePoll, DevicePrompt, GameVersion, InstallSpec, Json, PlanEntry, RecentServerInput, RequiredRelease, Settings, SignInPrompt } from "./types";

type Nullable<T> = T | null;
type NoArgs = Record<never, never>;
type Op = { operationId?: string };

/** The argument object of every command. Its keys are checked against commands.json below. */
export interface CommandTypes {
  activate_staged_datapack: { args: { instanceId: number; world: string; filename: string } };
  add_offline_account: { args: { playerName: string } };
  app_version: { args: NoArgs };
  apply_server_content: {
    args: {
      instanceId: number;
      serverKey: string;
      revision: string;
      loader?: Nullable<string>;
      files: ContentToApply["files"];
      removeOnly: boolean;
    } & Op;
  };
  create_instance: { args: { name: string; game: string; loader: string; loaderVersion?: Nullable<string> } };
  delete_instance: { args: { id: number } };
  download_cancel: { args: { operationId: string } };
  ensure_starter_account: { args: NoArgs };
  forget_account: { args: { username: string; server?: Nullable<string> } };
  game_running: { args: NoArgs };
  get_settings: { args: NoArgs };
  import_world_datapack: { args: { instanceId: number; world: string; source: string } };
  install: { args: { spec: InstallSpec } & Op };
  install_world_datapack: { args: { instanceId: number; world: string; versions: PlanEntry[] } & Op };
  instance_file_tail: { args: { id: number; path: string } };
  instance_files: { args: { id: number; path: string } };
  instances_status: { args: NoArgs };
  is_installed: { args: { spec: InstallSpec } };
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
  };
  launcher_announcement_seen: { args: NoArgs };
  launcher_announcements: { args: NoArgs };
  launcher_announcements_mark_seen: { args: { keys: string[] } };
  launcher_partners: { args: NoArgs };
  launcher_public_client_content: { args: { id: number | string } };
  launcher_public_client_profile: { args: { id: number | string } };
  launcher_public_servers: { args: NoArgs };
  list_accounts: { args: NoArgs };
  list_instances: { args: NoArgs };
  list_java: { args: NoArgs };
  list_loaders: { args: { kind: string; game: string } };
  list_versions: { args: NoArgs };
  list_worlds: { args: { instanceId: number } };
  loader_game_versions: { args: { loader: string } };
  microsoft_sign_in: { args: NoArgs };
  microsoft_sign_in_cancel: { args: NoArgs };
  microsoft_sign_in_poll: { args: NoArgs };
  microsoft_sign_in_start: { args: NoArgs };
  modpack_inspect: { args: { source: string } };
  modpack_install: { args: { source: string; name: string; optionalPaths: string[]; operationId: string } };
  modpack_install_cancel: { args: { operationId: string } };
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
  };
  modpack_prepare_cancel: { args: { operationId: string } };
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
  };
  modpack_status: { args: { instanceId: number } };
  modrinth_categories: { args: { kind: string } };
  modrinth_discover: {
    args: { kind: string; loader: string; game: string; query: string; index: string; categories: string[]; limit: number; offset: number };
  };
  modrinth_game_versions: { args: NoArgs };
  modrinth_install: { args: { instanceId: number; kind: string; versions: PlanEntry[] } & Op };
  modrinth_installed: { args: { instanceId: number; kind: string } };
  modrinth_instance_fit: { args: { kind: string; project: string } };
  modrinth_loaders: { args: { kind: string } };
  modrinth_modpack_categories: { args: NoArgs };
  modrinth_modpack_discover: {
    args: { loader: string; game: string; query: string; index: string; categories: string[]; limit: number; offset: number };
  };
  modrinth_modpack_loaders: { args: NoArgs };
  modrinth_modpack_versions: { args: { project: string; loader: string; game: string } };
  modrinth_plan: { args: { instanceId: number; kind: string; project: string; versionId: Nullable<string> } };
  modrinth_project: { args: { project: string } };
  modrinth_project_versions: { args: { kind: string; project: string; loader: string; game: string } };
  modrinth_projects: { args: { ids: string[] } };
  modrinth_remove: { args: { instanceId: number; kind: string; filename: string } };
  modrinth_search: {
    args: { instanceId: number; kind: string; query: string; index: string; categories: string[]; limit: number; offset: number };
  };
  modrinth_set_enabled: { args: { instanceId: number; kind: string; filename: string; enabled: boolean } };
  modrinth_shader_support: { args: { instanceId: number } };
  modrinth_versions: { args: { instanceId: number; kind: string; project: string } };
  open_instance_path: { args: { id: number; path: string } };
  open_url: { args: { url: string } };
  open_world_datapacks: { args: { instanceId: number; world: string } };
  plan_client_profile_sync: { args: { serverKey: string; profile: Json } };
  probe_java: { args: { path: string } };
  provision_java: { args: { major: number } };
  query_recent_server: { args: { key: string } };
  recent_servers: { args: NoArgs };
  record_recent_server: { args: { server: RecentServerInput } };
  remove_recent_server: { args: { key: string } };
  remove_world_datapack: { args: { instanceId: number; world: string; filename: string } };
  rename_offline_account: { args: { oldName: string; newName: string } };
  save_settings: { args: { settings: Settings } };
  set_instance_icon: { args: { id: number; imagePath?: Nullable<string> } };
  set_world_datapack_enabled: { args: { instanceId: number; world: string; filename: string; enabled: boolean } };
  sign_in: { args: { server: string; username: string; password: string } };
  stop_game: { args: NoArgs };
  store_stats: { args: NoArgs };
  suggest_username: { args: NoArgs };
  sync_client_profile: {
    args: { serverKey: string; profile: Json; fallbackName: Nullable<string>; fallbackIcon?: Nullable<string> } & Op;
  };
  system_memory_mb: { args: NoArgs };
  tolva_account: { args: NoArgs };
  tolva_create_instance_share_link: { args: { id: number } };
  tolva_modpacks: { args: NoArgs };
  tolva_pending_share_links: { args: NoArgs };
  tolva_resolve_share_link: { args: { code: string } };
  tolva_revoke_share_link: { args: { id: number } };
  tolva_server_address: { args: { id: number } };
  tolva_server_client_content: { args: { id: number } };
  tolva_server_client_profile: { args: { id: number } };
  tolva_server_detail: { args: { id: number } };
  tolva_server_power: { args: { id: number; signal: string } };
  tolva_server_presentation: { args: { id: number } };
  tolva_server_requirement: { args: { id: number } };
  tolva_server_resources: { args: { id: number } };
  tolva_servers: { args: NoArgs };
  tolva_share_links: { args: NoArgs };
  tolva_sign_in_cancel: { args: NoArgs };
  tolva_sign_in_poll: { args: NoArgs };
  tolva_sign_in_start: { args: NoArgs };
  tolva_sign_out: { args: NoArgs };
  track_event: { args: { name: string; data?: Json } };
  world_datapack_plan: { args: { instanceId: number; world: string; project: string; versionId: Nullable<string> } };
  world_datapacks: { args: { instanceId: number; world: string } };
}

/** The replies the back end builds by hand rather than by a record (see replies.json). */
export interface HandBuiltReplyTypes {
  list_versions: GameVersion[];
  microsoft_sign_in_poll: DevicePoll;
  microsoft_sign_in_start: DevicePrompt;
  tolva_sign_in_start: SignInPrompt;
}

export type ArgsOf<N extends CommandName> = CommandTypes[N]["args"];
/** What a command answers: the type its record writes, or the page's own for a hand-built reply. */
export type ReplyOf<N extends CommandName> = N extends keyof RecordReplies
  ? RecordReplies[N]
  : N extends keyof HandBuiltReplyTypes
    ? HandBuiltReplyTypes[N]
    : never;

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
// Every command's reply is typed once: by its record, or above by hand where replies.json says so.
export const handBuiltAgree: Same<keyof HandBuiltReplyTypes, HandBuiltReplies> = true;
export const everyReplyTyped: Same<Exclude<CommandName, keyof RecordReplies | HandBuiltReplies>, never> = true;
