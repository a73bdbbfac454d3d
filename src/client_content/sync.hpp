// Bringing an instance's mods folder in line with the client mods a server
// requires: downloading what is missing into the verified store, placing
// each jar by hard link (or copy), withdrawing what earlier syncs for the
// same server placed and it no longer lists, and recording which files this
// server's sync owns. In remove-only mode it only withdraws.
#pragma once

#include "client_content/records.hpp"
#include "core/cancel.hpp"
#include "core/json.hpp"
#include "install/loader_kind.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva::fetch {
class ProgressSink;
}
namespace tolva::store {
struct Store;
}

namespace tolva::client_content {

struct ContentSyncRequest {
  std::int64_t instance_id = 0;
  std::filesystem::path instance_dir;
  install::LoaderKind instance_loader = install::LoaderKind::vanilla;
  std::string server_key;
  std::string revision;
  std::optional<std::string> loader;
  std::vector<ApplyFile> files;
  bool remove_only = false;
};

// The body of `apply_server_content`. Downloads report through `progress`;
// a cancel of `cancel` stops them with `Cancelled` before the mods folder
// changes.
void sync_client_mods(const store::Store &store, fetch::ProgressSink &progress,
                      const ContentSyncRequest &request, const core::CancelToken *cancel);

} // namespace tolva::client_content
