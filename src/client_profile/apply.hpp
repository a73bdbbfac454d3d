// Bringing a server's dedicated instance in line with its client profile:
// each server key owns at most one instance (its `bound_server_key`); the
// first sync creates it, later ones update its game version, loader, icon,
// memory and JVM arguments, place the profile's files, remove what an
// earlier profile placed and this one no longer lists, record the applied
// files and, last of all, store the profile's revision.
#pragma once

#include "client_profile/records.hpp"
#include "core/cancel.hpp"
#include "core/json.hpp"
#include "instances/instance.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::fetch {
class ProgressSink;
}
namespace tolva::store {
class Connection;
struct Store;
} // namespace tolva::store

namespace tolva::client_profile {

// The reply of `sync_client_profile`, keys in this order.
struct ProfileSyncResult {
  instances::Instance instance;
  bool changed = false;
  std::uint64_t filesWritten = 0;
  std::uint64_t filesRemoved = 0;
  bool runtimeChanged = false;
};
const json::Record<ProfileSyncResult> &json_record(json::Tag<ProfileSyncResult>);

// Replaces the instance's rows of `instance_profile_files` with one per file
// (trimmed path, trimmed lower-cased SHA-1, trimmed policy and kind) in one
// transaction; a failure leaves the earlier rows. The caller holds the lock.
void replace_profile_file_rows(store::Connection &conn, std::int64_t instance_id,
                               const std::vector<ClientProfileFile> &files);

// The checks that run before anything is touched: the server key, the
// enabled flag, the loader, the game version and every file (path, SHA-1,
// URL scheme, repeated path). Gives the normalized loader.
install::LoaderKind check_profile(std::string_view server_key, const ClientProfile &profile);

struct ApplyRequest {
  std::string server_key; // used exactly as received
  ClientProfile profile;
  std::string fallback_name;
  std::optional<std::string> fallback_icon;
  std::int64_t now_secs = 0; // creation time of a new instance
};

// The whole sync. Downloads report through `progress`; a cancel of `cancel`
// stops them with `Cancelled`. Takes the database lock twice, never across a
// download or a file write.
ProfileSyncResult apply_client_profile(const store::Store &store, fetch::ProgressSink &progress,
                                       const ApplyRequest &request,
                                       const core::CancelToken *cancel);

} // namespace tolva::client_profile
