/*
 * Folds a child version file over its parent into one Version, consuming both. The merge starts
 * from the whole parent and moves the child's values over it field by field. Argument lists are
 * joined instead, and libraries are matched by a key without the version number, so a child's copy
 * displaces the parent's whichever is newer.
 */
#include "install/merge.hpp"

#include "core/error.hpp"
#include "install/rules.hpp"

#include <array>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace tolva::install {
namespace {

// An absent child value leaves the parent's in place; there is no way for a child to clear a field
// through this.
template <class T> void take_if_present(std::optional<T> &target, std::optional<T> &source) {
  if (source) {
    target = std::move(source);
  }
}

// A `logging` that names no client configuration says nothing: the version
// file Forge's installer carries has `"logging": {}`, which must not take the
// game's own configuration (and its protection of chat from lookups) away.
bool names_client_logging(const std::optional<Json> &logging) {
  return logging && logging->is_object() && logging->contains("client") &&
         !logging->at("client").is_null();
}

template <class T> void append(std::vector<T> &target, std::vector<T> &source) {
  target.insert(target.end(), std::make_move_iterator(source.begin()),
                std::make_move_iterator(source.end()));
}

// The claims are gathered before `child` is moved into the result. A child "G:A:2" that its rules
// allow claims "G:A", so the parent's "G:A:1" is dropped while "G:A:1:C", with the key "G:A:C",
// stays.
std::vector<Library> merge_libraries(std::vector<Library> child, std::vector<Library> parent,
                                     const PlatformInfo &platform) {
  const FeatureFlags no_features;
  std::unordered_set<std::string> claimed;
  claimed.reserve(child.size());
  for (const Library &library : child) {
    if (rules_allow(library.rules, platform, no_features)) {
      claimed.insert(library_merge_key(library));
    }
  }
  std::vector<Library> kept = std::move(child);
  kept.reserve(kept.size() + parent.size());
  for (Library &library : parent) {
    if (!claimed.contains(library_merge_key(library))) {
      kept.push_back(std::move(library));
    }
  }
  return kept;
}

} // namespace

Version parse_version_json(std::string_view bytes) {
  return with_context("parsing version JSON", [&] { return read_version_bytes(bytes); });
}

std::string library_merge_key(const Library &library) {
  // Only the first four parts matter: group, artifact, (version), classifier.
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::string_view name = library.name;
  std::size_t start = 0;
  while (count < parts.size()) {
    const std::size_t colon = name.find(':', start);
    if (colon == std::string_view::npos) {
      parts[count++] = name.substr(start);
      break;
    }
    parts[count++] = name.substr(start, colon - start);
    start = colon + 1;
  }
  // parts[2], the version, is left out on purpose. A trailing colon still counts as a classifier:
  // "G:A:V:" gives "G:A:", which differs from "G:A".
  std::string key(parts[0]);
  if (count >= 2) {
    key.append(":").append(parts[1]);
  }
  if (count >= 4) {
    key.append(":").append(parts[3]);
  }
  // Keeps a natives entry apart from the plain library of the same coordinate, so that neither
  // displaces the other in a merge.
  if (library.natives) {
    key.append(":natives");
  }
  return key;
}

Version merge_version_json(Version child, Version parent, const PlatformInfo &platform) {
  // A field without a line of its own below keeps the parent's value, so a new field of Version
  // needs one here before a child can override it.
  Version merged = std::move(parent);
  merged.id = std::move(child.id);
  merged.inheritsFrom.reset();
  take_if_present(merged.type, child.type);
  take_if_present(merged.mainClass, child.mainClass);
  take_if_present(merged.minecraftArguments, child.minecraftArguments);
  take_if_present(merged.assets, child.assets);
  take_if_present(merged.assetIndex, child.assetIndex);
  take_if_present(merged.javaVersion, child.javaVersion);
  if (names_client_logging(child.logging)) {
    merged.logging = std::move(child.logging);
  }
  take_if_present(merged.downloads.client, child.downloads.client);
  take_if_present(merged.downloads.client_mappings, child.downloads.client_mappings);
  take_if_present(merged.downloads.server, child.downloads.server);
  take_if_present(merged.downloads.server_mappings, child.downloads.server_mappings);
  if (child.arguments) {
    if (merged.arguments) {
      append(merged.arguments->game, child.arguments->game);
      append(merged.arguments->jvm, child.arguments->jvm);
    } else {
      merged.arguments = std::move(child.arguments);
    }
  }
  merged.libraries =
      merge_libraries(std::move(child.libraries), std::move(merged.libraries), platform);
  return merged;
}

} // namespace tolva::install
