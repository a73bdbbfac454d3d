import type { Instance } from "../lib/bridge/types";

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
