/*
 * Reads the mirror's build lists and turns a chosen build into its installer's address.
 * fetch_loader_builds gives version names for display and passes over odd elements, while
 * fetch_forge_builds reads the same Forge list as full records and hands it to
 * find_installer_build. Both go through the manifest cache with the same maximum age and, for
 * Forge, the same address. The branch in the record found is what forge_installer_url needs to
 * complete a Forge address.
 */
#include "loader/forge_builds.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "fetch/manifest_cache.hpp"
#include "store/launcher.hpp"

#include <algorithm>
#include <chrono>

namespace tolva::loader {

namespace {

constexpr std::chrono::seconds build_list_age{3600};

std::string loader_word(install::ForgeKind kind) {
  return kind == install::ForgeKind::forge ? "forge" : "neoforge";
}

std::string forge_list_url(const std::string &game) {
  return core::setting("loader_mirror_base") + "/forge/minecraft/" + game;
}

// A jar without a hash does not count, as there would be nothing to check the download against.
bool offers_installer(const ForgeBuild &build) {
  const ForgeFile *file = installer_file(build);
  return file != nullptr && file->hash.has_value();
}

} // namespace

const json::Record<ForgeFile> &json_record(json::Tag<ForgeFile>) {
  static const json::Record<ForgeFile> record{
      "ForgeFile", json::required("format", &ForgeFile::format),
      json::required("category", &ForgeFile::category), json::optional("hash", &ForgeFile::hash)};
  return record;
}

const json::Record<ForgeBuild> &json_record(json::Tag<ForgeBuild>) {
  // Without a version the element fails to read. Without files it reads as a build with an empty
  // list, which then offers no installer.
  static const json::Record<ForgeBuild> record{
      "ForgeBuild", json::required("version", &ForgeBuild::version),
      json::optional("branch", &ForgeBuild::branch), json::defaulted("files", &ForgeBuild::files)};
  return record;
}

// The pointer leads into build.files, so it is valid only while that build lives and its list is
// unchanged.
const ForgeFile *installer_file(const ForgeBuild &build) {
  for (const auto &file : build.files) {
    if (file.category == "installer" && file.format == "jar") {
      return &file;
    }
  }
  return nullptr;
}

std::vector<std::string> fetch_loader_builds(const store::Store &store, const std::string &game,
                                             install::ForgeKind kind,
                                             const core::CancelToken *cancel) {
  const std::string word = loader_word(kind);
  const std::string url = kind == install::ForgeKind::forge
                              ? forge_list_url(game)
                              : core::setting("loader_mirror_base") + "/neoforge/list/" + game;
  const std::string body = with_context(fmt::format("listing {} builds for {}", word, game), [&] {
    return fetch::fetch_manifest_cached(store, url, build_list_age, true, cancel);
  });
  const Json list = with_context(fmt::format("parsing the {} build list", word),
                                 [&] { return Json::parse(body); });
  // Valid JSON may still be an object, such as an error answer, and looping over that would go
  // through its values as if they were builds.
  if (!list.is_array()) {
    fail("the {} build list is not an array", word);
  }
  std::vector<std::string> builds;
  for (const Json &element : list) {
    // NeoForge elements need only a text "version"; no installer file is looked for, and elements
    // without one are dropped silently.
    if (kind == install::ForgeKind::neoforge) {
      if (element.is_object()) {
        auto it = element.find("version");
        if (it != element.end() && it->is_string()) {
          builds.push_back(it->get<std::string>());
        }
      }
      continue;
    }
    try {
      ForgeBuild build = json::from_json<ForgeBuild>(element);
      if (offers_installer(build)) {
        builds.push_back(std::move(build.version));
      }
    } catch (const std::exception &) {
      // The lists are lenient: one odd element must not hide the rest.
    }
  }
  std::reverse(builds.begin(), builds.end());
  return builds;
}

std::optional<ForgeBuild> find_installer_build(const std::vector<ForgeBuild> &builds,
                                               const std::string &build) {
  for (const auto &candidate : builds) {
    // Both conditions are tested together, so an entry of the right version without an installer
    // does not hide a later one that has it.
    if (candidate.version == build && offers_installer(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<ForgeBuild> fetch_forge_builds(const store::Store &store, const std::string &game,
                                             const std::string &build,
                                             const core::CancelToken *cancel) {
  const std::string body = with_context(fmt::format("listing Forge builds for {}", game), [&] {
    return fetch::fetch_manifest_cached(store, forge_list_url(game), build_list_age, true, cancel);
  });
  const auto builds = with_context(fmt::format("parsing the Forge build list for {}", game),
                                   [&] { return json::read<std::vector<ForgeBuild>>(body); });
  return find_installer_build(builds, build);
}

std::string forge_installer_url(install::ForgeKind kind, const std::string &game,
                                const std::string &build,
                                const std::optional<std::string> &branch) {
  if (kind == install::ForgeKind::neoforge) {
    const std::string base = core::setting("neoforge_maven_base") + "/releases/net/neoforged/";
    // A build that begins with the game version lies under "forge": game 1.20.1 with build
    // 1.20.1-47.1.0 gives forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar. Others, such as
    // 21.1.5, lie under "neoforge".
    if (build.starts_with(game + "-")) {
      return base + "forge/" + build + "/forge-" + build + "-installer.jar";
    }
    return base + "neoforge/" + build + "/neoforge-" + build + "-installer.jar";
  }
  // An empty branch counts as none, which avoids a trailing dash. Game 1.7.10, build 10.13.4 and
  // branch 1.7.10 make 1.7.10-10.13.4-1.7.10, used for both the folder and the file name.
  const std::string suffix = branch && !branch->empty() ? "-" + *branch : "";
  const std::string full = game + "-" + build + suffix;
  return core::setting("forge_maven_base") + "/net/minecraftforge/forge/" + full + "/forge-" +
         full + "-installer.jar";
}

} // namespace tolva::loader
