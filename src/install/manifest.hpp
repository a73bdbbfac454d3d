// The game publisher's version manifest and the vanilla version files it
// names: the version list for the front end, and one version's file, kept
// under "versions" of the data root so later calls need no network.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "install/version.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::store {
struct Store;
} // namespace tolva::store

namespace tolva::install {

// Both users share one cached copy: the same address, the same age.
inline constexpr std::string_view version_manifest_path = "/mc/game/version_manifest_v2.json";
inline constexpr std::chrono::seconds version_manifest_max_age{1800};

// The metadata service's base address (a build setting) and the path above.
std::string version_manifest_url();

// A version id taken from outside (`game`, `inheritsFrom`) becomes a file or
// folder name only when it cannot leave its folder: no "/", "\", ":" or NUL,
// and neither empty, "." nor "..". Otherwise fails with "{} is not a known
// version" (a NUL shown as "\0").
void require_version_file_id(std::string_view id);

// "<root>/versions/<id>.json", after require_version_file_id.
std::filesystem::path version_file_path(const std::filesystem::path &root, std::string_view id);

// What fetch_version_json does with a local copy that does not parse.
enum class LocalCopy {
  // Fails with "parsing version JSON" (checks and the launch, which must not
  // reach the network for a version already on disk).
  keep,
  // Fetched again and replaced (the install path).
  replace_unparsable,
};

// The vanilla version file of `id`: the local copy when it is a regular file
// (no network, no manifest), else the manifest entry of exactly that id is
// downloaded into the verified-file store, checked against the entry's SHA-1,
// parsed, and only then written atomically to the local copy. Failures:
// "{} is not a known version", "fetching the version manifest" over the
// fetch's error, the manifest reader's message, "no versions", "no url", the
// download's error, "not store-carried", "parsing version JSON" over the
// reader's message, and the I/O errors of reading and writing the files.
Version fetch_version_json(const store::Store &store, std::string_view id,
                           LocalCopy local = LocalCopy::keep,
                           const core::CancelToken *cancel = nullptr);

// The `list_versions` reply: one {"id", "type", "released"} object per
// element of the manifest's `versions` array, in its order, a missing or
// non-text value given as "". Failures: "fetching the version manifest" over
// the fetch's error, the manifest reader's message, "no versions array".
Json list_versions(const store::Store &store);

} // namespace tolva::install
