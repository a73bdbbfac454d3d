// Installing Modrinth versions into an instance: every planned file checked
// (one plain name, an https address the verified store carries), fetched in
// one download set, data packs checked as archives, then each file placed in
// its kind's folder by a link or copy renamed over the target, the project's
// replaced files pruned and the rows recorded with the root's requirements.
//
// Every change to one instance's content (install, removal, enabling) runs
// under that instance's content lock, so two of them never interleave.
#pragma once

#include "core/cancel.hpp"
#include "fetch/download_set.hpp"
#include "modrinth/records.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolva::content {

// Held while one instance's content folders and rows change. Locks of
// different instances are independent.
class ContentLock {
public:
  explicit ContentLock(std::int64_t instance_id);

private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

// The archive is a data pack: "pack.mcmeta" at its top and something under
// "data/". "opening datapack ZIP" when it is no archive, "ZIP contains a
// path outside the pack", "pack.mcmeta is missing", "the data directory is
// missing".
void validate_datapack_zip(const std::filesystem::path &archive);

// The kind one version installs as: its own `content_kind`, else the kind its
// loaders tell, else `fallback` (none for a dependency).
std::optional<instances::ContentKind> version_kind(const modrinth::ModrinthVersion &version,
                                                   std::optional<instances::ContentKind> fallback);

// What an install placed: the chosen file name of each version in order,
// and what its download set found in the store and fetched.
struct InstalledContent {
  std::vector<std::string> names;
  fetch::DownloadTally downloads;
};

// Installs `versions` (dependencies first, the root last) under `base`. A
// cancel of `cancel` stops the downloads with `Cancelled`; nothing is placed
// before every file is in the store and checked.
InstalledContent install_content(const store::Store &store, fetch::ProgressSink &progress,
                                 const core::CancelToken *cancel, const std::filesystem::path &base,
                                 const std::vector<modrinth::ModrinthVersion> &versions,
                                 std::int64_t instance_id, instances::ContentKind requested);

} // namespace tolva::content
