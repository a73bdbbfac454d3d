import type { Instance, ModpackInspection, ModpackStatus, RecentServer } from "../lib/bridge/types";

/** An instance as list_instances answers it: a fabric 1.21.4 "Survival", changed by `extra`. */
export function instance(extra: Partial<Instance> = {}): Instance {
  return {
    id: 1,
    name: "Survival",
    game: "1.21.4",
    loader: "fabric",
    loader_version: "0.16.9",
    dir: "Survival",
    created_at: 1,
    last_played: null,
    icon_url: null,
    custom_icon_data_url: null,
    bound_server_key: null,
    bound_revision: null,
    memory_mb: null,
    jvm_args: [],
    ...extra,
  };
}

/** An instance's modpack record as modpack_status answers it: an installed pack, changed by `extra`. */
export function packStatus(extra: Partial<ModpackStatus> = {}): ModpackStatus {
  return {
    instance_id: 1,
    format: "mrpack",
    provider: null,
    project_id: null,
    version_id: "v",
    version_number: null,
    name: "Pack",
    summary: null,
    generation: 1,
    status: "installed",
    modified: false,
    extra_mods: [],
    installed_at: 1,
    ...extra,
  };
}

/** A server joined before, as recent_servers answers it: "Friends" at f.example by address, changed by `extra`. */
export function recentServer(extra: Partial<RecentServer> = {}): RecentServer {
  return {
    name: "Friends",
    address: "f.example",
    gameVersion: null,
    loader: null,
    serverId: null,
    shareCode: null,
    publicServerId: null,
    joinedAt: 0,
    key: "address:f.example",
    ...extra,
  };
}

/** A reviewed pack release as modpack_prepare_remote answers it: one required file, changed by `extra`. */
export function inspection(extra: Partial<ModpackInspection> = {}): ModpackInspection {
  return {
    source: "/packs/pack.mrpack",
    format_version: 1,
    game: "minecraft",
    version_id: "v",
    name: "Pack",
    summary: null,
    minecraft: "1.21.4",
    loader: "fabric",
    loader_version: "0.16.9",
    files: [{ path: "mods/a.jar", size: 1, optional: false, downloads: 1 }],
    optional_files: [],
    overrides: [],
    total_size: 1,
    warnings: [],
    ...extra,
  };
}
