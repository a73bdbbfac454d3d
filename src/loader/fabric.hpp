// The Fabric and Quilt metadata services: the loader builds offered for a
// game version, the game versions a loader supports, and where a loader
// profile lives. Both services share one path scheme and one record format;
// `ProfileKind` picks the base address and the word used in messages and file
// names.
#pragma once

#include "core/cancel.hpp"
#include "core/record.hpp"
#include "install/spec.hpp"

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

// The two loader kinds these services describe.
enum class ProfileKind { fabric, quilt };

// The loader code of the kind, as `install::to_string` writes it.
std::string_view kind_word(ProfileKind kind);
// Fabric or Quilt for those loader kinds, none for the others.
std::optional<ProfileKind> profile_kind(install::LoaderKind kind);
// The kind of the target's loader (`install::loader_kind`), when it has a profile.
std::optional<ProfileKind> profile_kind(const install::Spec &spec);
// The metadata base of the kind: the build setting `fabric_meta_base` or
// `quilt_meta_base`, without a trailing slash.
std::string meta_base(ProfileKind kind);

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
std::string loader_list_url(ProfileKind kind, std::string_view game);
// "{base}/versions/game".
std::string loader_game_versions_url(ProfileKind kind);
// "{base}/versions/loader/{game}/{loader}/profile/json", both texts checked.
std::string loader_profile_url(ProfileKind kind, std::string_view game,
                               std::string_view loader_version);

// The loader builds for a game version in the service's order, unstable ones
// included, through the manifest cache (one hour, the service itself among
// the sources). Failures: "listing {kind} loaders for {game}" over the fetch's
// error, "parsing the loader list" over the reader's.
std::vector<LoaderEntry> fetch_loader_list(const store::Store &store, ProfileKind kind,
                                           std::string_view game,
                                           const core::CancelToken *cancel = nullptr);

// The game versions the loader supports, in the service's order. Failures:
// "listing {kind} game versions", "parsing the game version list".
std::vector<GameVersion> fetch_loader_game_versions(const store::Store &store, ProfileKind kind,
                                                    const core::CancelToken *cancel = nullptr);

} // namespace tolva::loader
