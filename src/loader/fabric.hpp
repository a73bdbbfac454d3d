// The Fabric and Quilt metadata services: the loader builds offered for a
// game version, the game versions a loader supports, and where a loader
// profile lives. Both services share one path scheme and one record format;
// `LoaderKind` picks the base address and the word used in messages and file
// names.
#pragma once

#include "core/cancel.hpp"
#include "core/record.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::loader {

// Every loader list is kept this long in the manifest cache.
inline constexpr std::chrono::seconds loader_list_max_age{3600};

enum class LoaderKind { fabric, quilt };

// "fabric" or "quilt".
std::string_view kind_word(LoaderKind kind);
// The kind of a loader word compared exactly ("Fabric" is none).
std::optional<LoaderKind> profile_kind(std::string_view loader);
// The metadata base of the kind: the build setting `fabric_meta_base` or
// `quilt_meta_base`, without a trailing slash.
std::string meta_base(LoaderKind kind);

struct LoaderInfo {
  std::string version;
  bool stable = false;
};

struct LoaderEntry {
  LoaderInfo loader;
};

struct GameVersion {
  std::string version;
};

const json::Record<LoaderInfo> &json_record(json::Tag<LoaderInfo>);
const json::Record<LoaderEntry> &json_record(json::Tag<LoaderEntry>);
const json::Record<GameVersion> &json_record(json::Tag<GameVersion>);

// Refuses a version text that is about to become part of a file name or an
// address unless it is one plain file-name component: not empty, not "." or
// "..", without "/", "\", ":" or control characters, and without "?", "#" or
// "%", which would change what an address names.
void require_plain_version_text(std::string_view text);

// "{base}/versions/loader/{game}", the game version inserted as it is after
// `require_plain_version_text`.
std::string loader_list_url(LoaderKind kind, std::string_view game);
// "{base}/versions/game".
std::string loader_game_versions_url(LoaderKind kind);
// "{base}/versions/loader/{game}/{loader}/profile/json", both texts checked.
std::string loader_profile_url(LoaderKind kind, std::string_view game,
                               std::string_view loader_version);

// The loader builds for a game version in the service's order, unstable ones
// included, through the manifest cache (one hour, the service itself among
// the sources). Failures: "listing {kind} loaders for {game}" over the fetch's
// error, "parsing the loader list" over the reader's.
std::vector<LoaderEntry> fetch_loader_list(const store::Store &store, LoaderKind kind,
                                           std::string_view game,
                                           const core::CancelToken *cancel = nullptr);

// The game versions the loader supports, in the service's order. Failures:
// "listing {kind} game versions", "parsing the game version list".
std::vector<GameVersion> fetch_loader_game_versions(const store::Store &store, LoaderKind kind,
                                                    const core::CancelToken *cancel = nullptr);

} // namespace tolva::loader
