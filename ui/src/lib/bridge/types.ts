// Wire records of the commands and events, keys as the back end writes them. The replies'
// records are generated from the back end's own (replies.gen.ts); the rest are arguments, events
// and the few replies built by hand.
import type { AccountSummary, ClientContentFile, InstanceFileEntry, JavaInstallation } from "./replies.gen";

export type * from "./replies.gen";
/** A Java found or installed. */
export type JavaInstall = JavaInstallation;
/** One entry of an instance's folder. */
export type FileEntry = InstanceFileEntry;

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface InstallSpec {
  game: string;
  loader: string | null;
  loader_version: string | null;
  name: string | null;
}

export type AccountOrigin = "offline" | "cached" | "live" | "yggdrasil";

export interface SignInPrompt {
  user_code: string;
  verify_url: string;
  expires_in_sec: number;
  interval_sec: number;
}

/** The mods a server requires, as the page hands them back to be put in an instance. */
export interface ContentToApply {
  revision: string;
  loader: string | null;
  files: Array<Partial<ClientContentFile>>;
}

/** A device-code sign-in's first answer: the code to type and where. */
export interface DevicePrompt {
  user_code: string;
  verify_url: string;
  expires_in_sec: number;
}

/** One poll of a device-code sign-in: its state and, once complete, the account. */
export interface DevicePoll {
  status: "idle" | "pending" | "complete" | "denied" | "expired" | "error";
  account: AccountSummary | null;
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

export interface ReviewProgress {
  operation_id: string;
  stage: string;
  done: number;
  total: number;
  bytes: number;
  total_bytes: number;
  current: string;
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


export interface RecentServerInput {
  name: string;
  address: string;
  gameVersion: string | null;
  loader: string | null;
  serverId: number | null;
  shareCode: string | null;
  publicServerId: number | string | null;
}

export type PlanEntry = { [key: string]: Json };
