/*
 * Turns a merged version file into the pieces the command line is built from: plain argument
 * fields, rule and placeholder callbacks, and an ordered class path. The functions share no state
 * and take the store folder or platform they work with as parameters. Files in the store are found
 * by computing a path from their download URL; nothing is fetched here, so the files must already
 * be in place.
 */
#include "launch/version_rules.hpp"

#include "core/error.hpp"
#include "failure_catalogue.hpp"
#include "fetch/verified_store.hpp"
#include "install/maven.hpp"

#include <type_traits>

namespace tolva::launch {

VersionArguments version_arguments(const install::Version &version,
                                   const std::filesystem::path &store_dir) {
  VersionArguments out;
  out.id = version.id;
  out.type = version.type;
  out.mainClass = version.mainClass;
  out.minecraftArguments = version.minecraftArguments;
  if (version.arguments) {
    // Set even when both lists are empty, so a version with an empty `arguments` block stays
    // distinct from one that has none.
    out.has_arguments = true;
    out.game = version.arguments->game;
    out.jvm = version.arguments->jvm;
  }
  out.assets = version.assets;
  if (version.assetIndex) {
    out.asset_index_id = version.assetIndex->id;
  }
  if (const auto logging = install::client_logging(version)) {
    auto file = fetch::store_path_for_url(store_dir, logging->url);
    if (!file) {
      throw failures::install_not_stored();
    }
    out.logging = VersionArguments::Logging{logging->argument, std::move(*file)};
  }
  return out;
}

ArgumentRules shared_argument_rules(const install::PlatformInfo &platform) {
  ArgumentRules rules;
  // Captures the platform by value, because the callback outlives this call and the caller's
  // reference may not.
  rules.allows = [platform](const Json &value) {
    std::vector<install::Rule> list;
    try {
      list = install::read_rule_list(value);
    } catch (const std::exception &) {
      list.clear();
    }
    return install::rules_allow(list, platform, install::FeatureFlags{});
  };
  // The table is passed straight through, so both names must mean one type; the build stops here
  // if they drift apart.
  static_assert(std::is_same_v<PlaceholderTable, install::PlaceholderValues>);
  rules.substitute = [](std::string_view text, const PlaceholderTable &table) {
    return install::substitute_placeholders(text, table);
  };
  return rules;
}

std::vector<std::filesystem::path>
build_classpath(const install::Version &version, const std::filesystem::path &store_dir,
                const install::PlatformInfo &platform,
                const std::optional<std::filesystem::path> &libraries_dir, bool include_client_jar,
                const ArtifactUrl &artifact_url) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  const install::FeatureFlags no_features;
  for (const auto &library : version.libraries) {
    if (!install::rules_allow(library.rules, platform, no_features)) {
      continue;
    }
    // A library with both natives and a main artifact stays in, since that artifact belongs on the
    // class path.
    if (library.natives && !library.downloads.artifact) {
      continue;
    }
    std::error_code error;
    if (libraries_dir) {
      if (const auto relative = install::maven_coordinate_path(library.name)) {
        const auto local = *libraries_dir / *relative;
        if (fs::is_regular_file(local, error)) {
          out.push_back(local);
          // The local copy wins, and skipping the store lookup keeps the library from being listed
          // twice.
          continue;
        }
      }
    }
    const auto url = artifact_url(library);
    if (!url) {
      continue;
    }
    const auto stored = fetch::store_path_for_url(store_dir, *url);
    if (stored && fs::is_regular_file(*stored, error)) {
      out.push_back(*stored);
    }
  }
  if (include_client_jar) {
    if (!version.downloads.client) {
      fail("version {} has no client download", version.id);
    }
    const auto client = fetch::store_path_for_url(store_dir, version.downloads.client->url);
    if (!client) {
      fail("client jar is not a store-carried URL");
    }
    // Java searches the class path in order, so a class found in both a library and the client jar
    // comes from the library.
    out.push_back(*client);
  }
  return out;
}

std::string_view classpath_separator(const install::PlatformInfo &platform) {
  return platform.name == "windows" ? ";" : ":";
}

} // namespace tolva::launch
