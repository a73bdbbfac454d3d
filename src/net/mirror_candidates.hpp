// Where to look for a resource: its stored copy, the mirrors that offer the
// same store-relative path, and last its own address.
#pragma once

#include "net/mirror_hosts.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolva::net {

struct MirrorSettings {
  std::filesystem::path store_dir;       // the store folder (the store-file candidate)
  std::vector<std::string> mirror_bases; // as built: the one mirror of the build settings
  std::vector<std::string> extra_bases;  // tried before `mirror_bases`; empty as built
  HostTable hosts = build_host_table();
};

// One place to try: a file in the verified store, or a URL.
struct SourceCandidate {
  enum class Kind { store_file, url };
  Kind kind = Kind::url;
  std::filesystem::path path; // store_file
  std::string url;            // url

  static SourceCandidate store_file(std::filesystem::path path) {
    return {Kind::store_file, std::move(path), {}};
  }
  static SourceCandidate at(std::string url) { return {Kind::url, {}, std::move(url)}; }
  bool is_store_file() const { return kind == Kind::store_file; }
  bool operator==(const SourceCandidate &) const = default;
};

// The store-file candidate (when the store carries the URL), one URL per
// extra base and per mirror base ("{base without trailing /}/{rel}"), and
// always last the URL itself. Pure: no file or network access.
std::vector<SourceCandidate> candidate_sources(const MirrorSettings &settings,
                                               std::string_view url);

} // namespace tolva::net
