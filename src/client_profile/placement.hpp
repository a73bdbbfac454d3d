// Placing a client profile's files into its instance folder: working out
// which files must be written, getting their content (through the verified
// store's download set when the store carries the URL, else fetched directly
// into memory and checked against its SHA-1), writing them, and removing the
// files an earlier profile placed that the current one no longer lists.
//
// Every write goes through a staged file beside the target, opened without
// following links, and is then renamed over the target, so a failure never
// leaves a half-written file and an existing one stays until its replacement
// is complete.
#pragma once

#include "client_profile/plan.hpp"
#include "client_profile/records.hpp"
#include "core/cancel.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::fetch {
class ProgressSink;
}
namespace tolva::store {
struct Store;
}

namespace tolva::client_profile {

struct PlacementCounts {
  std::uint64_t files_written = 0;
  std::uint64_t files_removed = 0;
};

// The profile's files (already checked by the sync's rules) into
// `instance_dir`; `rows` are the instance's stored rows (empty for a new
// instance). Downloads report through `progress`; a cancel of `cancel` stops
// the downloads with `Cancelled`, before anything of the instance is written.
PlacementCounts place_profile_files(const std::filesystem::path &instance_dir,
                                    const ClientProfile &profile,
                                    const std::vector<ProfileFileRow> &rows,
                                    const store::Store &store, fetch::ProgressSink &progress,
                                    const core::CancelToken *cancel);

// The staged name of a target: its last extension replaced by "tolva.part"
// ("mods/foo.jar" -> "mods/foo.tolva.part"; "foo" -> "foo.tolva.part").
std::filesystem::path staged_path(const std::filesystem::path &target);

// Writes `bytes` to the target through its staged file: "creating {}" for
// the parent folder, "writing {}" (the staged path) or, on a full volume,
// "DISK_FULL:{}:{}" (bytes to write, free bytes), "placing {}" for the
// rename. The staged file is gone after a failure.
void write_profile_file(const std::filesystem::path &target, std::string_view bytes);

// Fails with `context` over the OS error when a folder stands at the target,
// which no rename of a file could replace.
void refuse_folder_target(const std::filesystem::path &target, const std::string &context);

// Places a verified store file at `target`: hard-linked when `may_link` and
// the link works, else copied; both through the staged file and a rename,
// so an existing target is replaced in one step and a link at the target is
// replaced, never followed. A failure throws the OS error (the caller adds
// its context); the staged file is gone after it.
void place_store_file(const std::filesystem::path &store_file, const std::filesystem::path &target,
                      bool may_link);

} // namespace tolva::client_profile
