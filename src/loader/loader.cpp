// Fabric and Quilt targets: the loader profile, stored once under "profiles"
// of the data root, merged over the game's own version file.
#include "loader/loader.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "failure_catalogue.hpp"
#include "fetch/sources.hpp"
#include "install/merge.hpp"
#include "loader/fabric.hpp"
#include "store/store.hpp"

#include <system_error>

namespace tolva::loader {

namespace fs = std::filesystem;

namespace {

// The first stable build in the service's order, else its first build.
std::string default_loader_version(const store::Store &store, ProfileKind kind,
                                   std::string_view game, const core::CancelToken *cancel) {
  const std::vector<LoaderEntry> entries = fetch_loader_list(store, kind, game, cancel);
  if (entries.empty()) {
    throw failures::loader_no_versions();
  }
  for (const LoaderEntry &entry : entries) {
    if (entry.loader.stable) {
      return entry.loader.version;
    }
  }
  return entries.front().loader.version;
}

// Fetches the profile and keeps it only when it is a version file that
// inherits from exactly `game`; a profile that fails a check is not stored.
install::Version fetch_profile(const store::Store &store, ProfileKind kind, const std::string &game,
                               const std::string &loader_version, const fs::path &stored,
                               const core::CancelToken *cancel) {
  const std::string url = loader_profile_url(kind, game, loader_version);
  const std::string body = with_context(fmt::format("fetching {} through the mirror", url), [&] {
    try {
      return fetch::fetch_from_sources(store.fetch, url, true, cancel);
    } catch (const std::exception &error) {
      // The service knows the game and answers "not found" for a loader
      // version it never published: the player's choice to make again.
      const FailureFacts facts = failure_facts(error);
      if (facts.kind == FailureKind::http_status && facts.status == 404) {
        std::throw_with_nested(CataloguedHttpStatus(
            404, url, failures::loader_version_unknown(kind_word(kind), loader_version, game)));
      }
      throw;
    }
  });
  install::Version profile = install::parse_version_json(body);
  if (profile.inheritsFrom != game) {
    fail("{} profile for {} inherits from {}, not {}", kind_word(kind), game,
         profile.inheritsFrom.value_or("nothing"), game);
  }
  core::create_dirs(stored.parent_path());
  // Written whole or not at all: a torn file would fail every later
  // resolution, since a stored profile is never fetched again.
  core::atomic_write(stored, body);
  return profile;
}

} // namespace

install::Version resolve_profile_version(const store::Store &store, const install::Spec &spec,
                                         install::Version vanilla,
                                         const core::CancelToken *cancel) {
  const std::optional<ProfileKind> kind = profile_kind(spec);
  if (!kind) {
    fail("{} has no loader profile", spec.loader.value_or(""));
  }
  require_plain_version_text(spec.game);
  const std::string loader_version = spec.loader_version
                                         ? *spec.loader_version
                                         : default_loader_version(store, *kind, spec.game, cancel);
  require_plain_version_text(loader_version);

  const fs::path stored = store.root / "profiles" /
                          fmt::format("{}-{}-{}.json", kind_word(*kind), spec.game, loader_version);
  std::error_code ec;
  install::Version profile =
      fs::exists(fs::symlink_status(stored, ec))
          ? install::parse_version_json(core::read_file(stored))
          : fetch_profile(store, *kind, spec.game, loader_version, stored, cancel);
  return install::merge_version_json(std::move(profile), std::move(vanilla), store.platform);
}

} // namespace tolva::loader
