// What syncing a server's client profile would do, worked out without
// writing anything: whether the server's instance must be created, whether
// its game version or loader changes, how many files would be fetched,
// overwritten or removed and how many bytes that takes. Also the two
// comparisons the sync itself shares with the plan.
#pragma once

#include "client_profile/records.hpp"
#include "core/json.hpp"
#include "instances/instance.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
class Connection;
struct Store;
} // namespace tolva::store

namespace tolva::client_profile {

// The reply of `plan_client_profile_sync`, keys in this order.
struct ProfileSyncPlan {
  std::optional<std::int64_t> instanceId;
  std::optional<std::string> instanceName;
  bool needsCreate = false;
  bool needsRuntimeChange = false;
  std::uint64_t filesToDownload = 0;
  std::uint64_t filesToOverwrite = 0; // each also counted in filesToDownload
  std::uint64_t filesToRemove = 0;
  std::uint64_t totalDownloadBytes = 0;
  bool upToDate = false;

  bool operator==(const ProfileSyncPlan &) const = default;
};
// Absent values as null.
const json::Record<ProfileSyncPlan> &json_record(json::Tag<ProfileSyncPlan>);

// One row of `instance_profile_files` as the plan and the placement read it.
struct ProfileFileRow {
  std::string rel_path;
  std::string kind;

  bool operator==(const ProfileFileRow &) const = default;
};

// The rows of the instance in the order the database gives them. The caller
// holds the database lock.
std::vector<ProfileFileRow> list_profile_file_rows(store::Connection &conn,
                                                   std::int64_t instance_id);

// True when applying the profile would change the instance's game version,
// loader or (for a loader other than vanilla, when the profile names one)
// loader version. `loader` is the profile's normalized loader.
bool profile_runtime_differs(const instances::Instance &instance, const ClientProfile &profile,
                             install::LoaderKind loader);

// True when the path leads to a regular file whose SHA-1 equals `expected`
// (ASCII case ignored). A missing, unreadable or non-regular path is false.
bool file_matches_sha1(const std::filesystem::path &path, std::string_view expected);

// The plan for `server_key` (used as received for the lookup). The instance
// folders lie under `data_root`/instances. Takes the database lock only for
// the lookup and the row query; files are inspected and hashed without it.
ProfileSyncPlan plan_profile_sync(const store::Store &store, std::string_view server_key,
                                  const ClientProfile &profile);

} // namespace tolva::client_profile
