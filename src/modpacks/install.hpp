// Laying an imported .mrpack into an instance folder: every selected file
// fetched and verified, the overrides extracted, all of it first in a
// staging folder beside the instance, then copied in and recorded.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "modpacks/import.hpp"
#include "modpacks/state.hpp"
#include "net/context.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolva::store {
struct Store;
}

namespace tolva::modpacks {

// Where the per-file "install:progress" events go.
struct ProgressTarget {
  std::function<void(const std::string &event, const Json &payload)> emit;
  std::string operation_id;
};

// One "install:progress" with phase "download"; never fails.
void emit_modpack_file_progress(const ProgressTarget &target, std::uint64_t done,
                                std::uint64_t total, std::uint64_t bytes, std::string_view current);

// The staging folder's name: "." + the instance folder's name ("instance"
// when it has none or it is not UTF-8) + ".pack-" + a number unique to this
// moment and process.
std::string staging_folder_name(const std::filesystem::path &instance_dir);

// Installs an imported archive (read once, by the import that checked the
// request) with a staging folder that is removed in every outcome. Nothing
// when the cancel won (the instance folder is then untouched).
std::optional<ModpackStatus>
install_mrpack_unless_cancelled(const core::CancelToken &cancel, const MrpackImport &import,
                                const std::filesystem::path &instance_dir, std::int64_t instance_id,
                                const store::Store &store, const std::set<std::string> &optional,
                                const ProgressTarget &progress);

// The installation proper over a staging folder that exists. Downloads stop
// with Cancelled when `cancel` is set.
ModpackStatus install_mrpack(const ProgressTarget &progress, std::int64_t instance_id,
                             const std::filesystem::path &instance_dir,
                             const std::filesystem::path &staging, const store::Store &store,
                             const MrpackImport &import, const std::set<std::string> &optional,
                             const core::CancelToken *cancel = nullptr);

} // namespace tolva::modpacks
