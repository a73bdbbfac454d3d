// Wire records of the commands and events, keys as the back end writes them.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface InstallSpec {
  game: string;
  loader: string | null;
  loader_version: string | null;
  name: string | null;
}

export interface Instance {
  id: number;
  name: string;
  game: string;
  loader: string;
  loader_version: string | null;
  dir: string;
  created_at: number;
  last_played: number | null;
  icon_url: string | null;
  custom_icon_data_url: string | null;
  bound_server_key: string | null;
  bound_revision: string | null;
  memory_mb: number | null;
  jvm_args: string[];
}

export type AccountOrigin = "offline" | "cached" | "live" | "yggdrasil";

export interface AccountSummary {
  username: string;
  uuid: string;
  origin: AccountOrigin;
  server: string | null;
  expires_at: number | null;
}

export interface SessionUser {
  user_id: string;
  name: string | null;
  email: string | null;
}

export interface SignInPrompt {
  user_code: string;
  verify_url: string;
  expires_in_sec: number;
  interval_sec: number;
}

export interface GameVersion {
  id: string;
  type: string;
  released: string;
}

export interface InstallProgress {
  operation_id: string;
  phase: string;
  done: number;
  total: number;
  bytes: number;
  total_bytes: number;
  failed: number;
  current: string;
  /** Present while a throttling server's Retry-After is waited out. */
  waiting_seconds?: number;
}

export interface AssetSyncSummary {
  cached: number;
  fetched: number;
  bytes: number;
  failures: string[];
}

export interface ReviewProgress {
  operation_id: string;
  stage: string;
  done: number;
  total: number;
  bytes: number;
  total_bytes: number;
  current: string;
}

export interface StoreStats {
  files: number;
  bytes: number;
  root: string;
}

export interface JavaInstall {
  path: string;
  major: number;
  banner: string;
}

export interface Settings {
  fullscreen: boolean;
  width: number;
  height: number;
  memoryMb: number;
  javaArgs: string;
  envVars: string;
  javaPaths: Record<string, string>;
  analytics: boolean;
  closeGameOnExit: boolean;
  /** The page's language, kept for the words the back end shows without the page; absent until sent. */
  language?: string;
}

export interface FileEntry {
  name: string;
  is_dir: boolean;
  size: number;
  items: number | null;
  modified: number | null;
  created: number | null;
}

export interface RequiredRelease {
  provider: string;
  project_id: string;
  version_id: string;
}

/** A release record of the modpack flows; the wrappers map it to the commands' keys. */
export interface ModpackRelease {
  provider?: string | null;
  version_label?: string | null;
  icon_url?: string | null;
  archive_url?: string | null;
  archive_filename?: string | null;
  archive_sha1?: string | null;
  archive_size?: number | null;
}

export interface ClientContent {
  revision: string;
  loader: string | null;
  files: Json[];
}

export interface RecentServerInput {
  name: string;
  address: string;
  gameVersion: string | null;
  loader: string | null;
  serverId: number | null;
  shareCode: string | null;
  publicServerId: number | string | null;
}

/** How a server presents itself (its own title and icon), as a status query answers. */
export interface ServerPresentation {
  title?: string | null;
  iconDataUrl?: string | null;
  [key: string]: Json | undefined;
}

/** Records that the views of later screens read; kept open until those screens type them. */
export type Record_ = { [key: string]: Json };
export type PlanEntry = { [key: string]: Json };
