// Whether the client modpack release that a server requires is in place in
// an instance, checked by the launch before it starts a game to join it.
#pragma once

#include "store/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::modpacks {

inline constexpr std::string_view client_pack_not_ready = "CLIENT_PACK_NOT_READY";

struct RequiredRelease {
  std::string provider;
  std::string project_id;
  std::string version_id;
};

// Fails with "CLIENT_PACK_NOT_READY" unless the instance's installed modpack
// is exactly that release (provider, project and version), is ready and
// unmodified, and no modpack operation of the instance is unfinished.
// Database errors are passed on.
void client_pack_pending(store::Connection &conn, std::int64_t instance_id,
                         const std::filesystem::path &instance_dir,
                         const RequiredRelease &required);

} // namespace tolva::modpacks
