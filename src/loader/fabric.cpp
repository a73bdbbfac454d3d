/*
 * Builds the addresses of the Fabric and Quilt metadata services and reads their lists into
 * records. A fetch goes from the kind to its base address, then through the manifest cache to a
 * text body, which the record descriptions turn into typed entries. Fetching and parsing carry
 * separate context texts, so a failure tells which of the two went wrong. Version texts are
 * checked before they enter an address.
 */
#include "loader/fabric.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "fetch/manifest_cache.hpp"
#include "install/spec.hpp"
#include "store/store.hpp"

namespace tolva::loader {

std::string_view kind_word(ProfileKind kind) {
  // Whatever is not Quilt counts as Fabric here and in `meta_base`, so a third kind would need its
  // own branch in both.
  return install::to_string(kind == ProfileKind::quilt ? install::LoaderKind::quilt
                                                       : install::LoaderKind::fabric);
}

std::optional<ProfileKind> profile_kind(install::LoaderKind kind) {
  switch (kind) {
  case install::LoaderKind::fabric:
    return ProfileKind::fabric;
  case install::LoaderKind::quilt:
    return ProfileKind::quilt;
  default:
    return std::nullopt;
  }
}

std::optional<ProfileKind> profile_kind(const install::Spec &spec) {
  const std::optional<install::LoaderKind> kind = install::loader_kind(spec);
  // A target without a loader kind and one whose loader has no profile both give nothing.
  return kind ? profile_kind(*kind) : std::nullopt;
}

std::string meta_base(ProfileKind kind) {
  return core::setting(kind == ProfileKind::quilt ? "quilt_meta_base" : "fabric_meta_base");
}

const json::Record<LoaderInfo> &json_record(json::Tag<LoaderInfo>) {
  // A static local is built on first use and lives until the program ends, so the returned
  // reference stays valid.
  static const json::Record<LoaderInfo> record{"LoaderInfo",
                                               json::required("version", &LoaderInfo::version),
                                               json::defaulted("stable", &LoaderInfo::stable)};
  return record;
}

const json::Record<LoaderEntry> &json_record(json::Tag<LoaderEntry>) {
  static const json::Record<LoaderEntry> record{"LoaderEntry",
                                                json::required("loader", &LoaderEntry::loader)};
  return record;
}

const json::Record<GameVersion> &json_record(json::Tag<GameVersion>) {
  static const json::Record<GameVersion> record{"GameVersion",
                                                json::required("version", &GameVersion::version)};
  return record;
}

void require_plain_version_text(std::string_view text) {
  // For example, "1.20.1" passes, while "1.20.1?x" is refused: in a profile address the "?" would
  // turn the rest, "/profile/json" included, into a query.
  if (!install::is_plain_name(text) || text.find_first_of("?#%") != std::string_view::npos) {
    fail("the version text \"{}\" cannot name a file or an address", text);
  }
}

std::string loader_list_url(ProfileKind kind, std::string_view game) {
  require_plain_version_text(game);
  return meta_base(kind) + "/versions/loader/" + std::string(game);
}

std::string loader_game_versions_url(ProfileKind kind) {
  return meta_base(kind) + "/versions/game";
}

std::string loader_profile_url(ProfileKind kind, std::string_view game,
                               std::string_view loader_version) {
  require_plain_version_text(game);
  require_plain_version_text(loader_version);
  // For game "1.20.1" and loader "0.15.0" the path after the base is
  // "/versions/loader/1.20.1/0.15.0/profile/json".
  return meta_base(kind) + "/versions/loader/" + std::string(game) + "/" +
         std::string(loader_version) + "/profile/json";
}

std::vector<LoaderEntry> fetch_loader_list(const store::Store &store, ProfileKind kind,
                                           std::string_view game, const core::CancelToken *cancel) {
  // Built outside the context below, so a refused version text is reported in its own words,
  // without the "listing" prefix.
  const std::string url = loader_list_url(kind, game);
  const std::string body =
      with_context(fmt::format("listing {} loaders for {}", kind_word(kind), game), [&] {
        return fetch::fetch_manifest_cached(store, url, loader_list_max_age, true, cancel);
      });
  return with_context("parsing the loader list",
                      [&] { return json::read<std::vector<LoaderEntry>>(body); });
}

std::vector<GameVersion> fetch_loader_game_versions(const store::Store &store, ProfileKind kind,
                                                    const core::CancelToken *cancel) {
  // No caller's text enters this address, so there is nothing to check first.
  const std::string url = loader_game_versions_url(kind);
  const std::string body =
      with_context(fmt::format("listing {} game versions", kind_word(kind)), [&] {
        return fetch::fetch_manifest_cached(store, url, loader_list_max_age, true, cancel);
      });
  return with_context("parsing the game version list",
                      [&] { return json::read<std::vector<GameVersion>>(body); });
}

} // namespace tolva::loader
