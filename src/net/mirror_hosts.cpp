#include "net/mirror_hosts.hpp"

#include "core/config.hpp"
#include "core/paths.hpp"

#include <array>

namespace tolva::net {

const HostKey host_keys[23] = {
    {"assets_host", &HostTable::assets},
    {"libraries_host", &HostTable::libraries},
    {"piston_meta_host", &HostTable::piston_meta},
    {"piston_data_host", &HostTable::piston_data},
    {"launcher_meta_host", &HostTable::launcher_meta},
    {"launcher_host", &HostTable::launcher},
    {"modrinth_api_host", &HostTable::modrinth_api},
    {"modrinth_cdn_host", &HostTable::modrinth_cdn},
    {"curseforge_api_host", &HostTable::curseforge_api},
    {"curseforge_cdn_host", &HostTable::curseforge_cdn},
    {"fabric_meta_host", &HostTable::fabric_meta},
    {"quilt_meta_host", &HostTable::quilt_meta},
    {"fabric_maven_host", &HostTable::fabric_maven},
    {"quilt_maven_host", &HostTable::quilt_maven},
    {"forge_maven_host", &HostTable::forge_maven},
    {"forge_files_host", &HostTable::forge_files},
    {"neoforge_maven_host", &HostTable::neoforge_maven},
    {"maven_central_host", &HostTable::maven_central},
    {"authlib_injector_host", &HostTable::authlib_injector},
    {"loader_mirror_host", &HostTable::loader_mirror},
    {"maker_download_host", &HostTable::maker_download},
    {"maker_dev_game_server_host", &HostTable::maker_dev_game_server},
    {"client_profile_host_suffix", &HostTable::client_profile_suffix},
};

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A row either takes any path under a prefix, or requires the path to start
// with `strip` and replaces that start with `prefix`.
struct Row {
  std::string_view strip;
  std::string_view prefix;
  bool keep_stripped = false; // the stripped start stays in the result
};

std::optional<std::string> apply(const Row &row, std::string_view path) {
  if (!starts_with(path, row.strip)) {
    return std::nullopt;
  }
  std::string out(row.prefix);
  out += row.keep_stripped ? path : path.substr(row.strip.size());
  return out;
}

constexpr std::string_view profiles_marker = "client-profiles/";

// The text after the first "client-profiles/" when the path starts with it or
// holds "/client-profiles/".
std::optional<std::string_view> client_profile_rest(std::string_view path) {
  std::size_t at = std::string_view::npos;
  if (starts_with(path, profiles_marker)) {
    at = 0;
  } else if (auto inner = path.find("/client-profiles/"); inner != std::string_view::npos) {
    at = inner + 1;
  }
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return path.substr(at + profiles_marker.size());
}

// The host name becomes one folder of the store path, so it must be a plain
// DNS name: lower-case letters, digits, '-' and non-empty labels.
bool plain_host_name(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') {
    return false;
  }
  char previous = 0;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok || (c == '.' && previous == '.')) {
      return false;
    }
    previous = c;
  }
  return true;
}

bool matches(const std::string &known, std::string_view host) {
  return !known.empty() && known == host;
}

} // namespace

namespace {

struct Simple {
  const std::string HostTable::*field;
  Row row;
};
// Hosts with one row, in table order. Hosts with two rows or a
// client-profiles row are `other_rel_path`'s.
const std::array<Simple, 19> simple_hosts = {{
    {&HostTable::assets, {"", "assets/"}},
    {&HostTable::libraries, {"", "libraries/"}},
    {&HostTable::piston_meta, {"", ""}},
    {&HostTable::piston_data, {"", ""}},
    {&HostTable::launcher_meta, {"", ""}},
    {&HostTable::launcher, {"", ""}},
    {&HostTable::modrinth_api, {"", "modrinth/"}},
    {&HostTable::modrinth_cdn, {"", "modrinth-cdn/"}},
    {&HostTable::curseforge_api, {"", "curseforge/"}},
    {&HostTable::curseforge_cdn, {"", "forgecdn/"}},
    {&HostTable::fabric_meta, {"", "fabric-meta/"}},
    {&HostTable::quilt_meta, {"", "quilt-meta/"}},
    {&HostTable::fabric_maven, {"", "maven/"}},
    {&HostTable::quilt_maven, {"repository/release/", "maven/"}},
    {&HostTable::forge_maven, {"", "maven/"}},
    {&HostTable::forge_files, {"maven/", "maven/"}},
    {&HostTable::neoforge_maven, {"api/maven/versions/", "neoforge-api/"}},
    {&HostTable::maven_central, {"", "maven-central/"}},
    {&HostTable::authlib_injector, {"", "mirrors/authlib-injector/"}},
}};

std::optional<std::string> profile_path(std::string_view path, std::string_view folder) {
  auto after = client_profile_rest(path);
  if (!after) {
    return std::nullopt;
  }
  std::string out = "tolva-client-profiles/";
  if (!folder.empty()) {
    out += folder;
    out += '/';
  }
  out += *after;
  return out;
}

// The loader mirror, the maker's hosts and the client-profile provider.
std::optional<std::string> other_rel_path(const HostTable &hosts, std::string_view host,
                                          std::string_view path) {
  if (matches(hosts.loader_mirror, host)) {
    for (std::string_view start : {"maven/com/optifine/", "optifine/", "forge/", "neoforge/"}) {
      if (starts_with(path, start)) {
        return std::string(path);
      }
    }
    return std::nullopt;
  }
  if (matches(hosts.maker_download, host)) {
    if (auto packs = apply({"modpacks/", "tolva-packs/", true}, path)) {
      return packs;
    }
    return profile_path(path, {});
  }
  if (matches(hosts.maker_dev_game_server, host)) {
    return profile_path(path, {});
  }
  const auto &suffix = hosts.client_profile_suffix;
  if (!suffix.empty() && host.size() > suffix.size() &&
      host.substr(host.size() - suffix.size()) == suffix && plain_host_name(host)) {
    // Each customer of the provider keeps its own folder, so two customers
    // never share a cached file.
    return profile_path(path, host);
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> store_rel_path_for_url(const HostTable &hosts, std::string_view url) {
  std::string_view rest;
  if (starts_with(url, "https://")) {
    rest = url.substr(8);
  } else if (starts_with(url, "http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  for (const auto &entry : simple_hosts) {
    if (!matches(hosts.*entry.field, host)) {
      continue;
    }
    auto out = apply(entry.row, path);
    if (!out && entry.field == &HostTable::neoforge_maven) {
      out = apply({"releases/", "maven/"}, path);
    }
    return out;
  }
  return other_rel_path(hosts, host, path);
}

HostTable build_host_table() {
  return host_table_from([](std::string_view key) -> std::optional<std::string> {
    try {
      return core::setting(key);
    } catch (const std::exception &) {
      return std::nullopt; // a build without the key carries none of its URLs
    }
  });
}

std::optional<std::string> store_rel_path_for_url(std::string_view url) {
  return store_rel_path_for_url(build_host_table(), url);
}

// A path of plain names joined by single "/" is its own normal form: no
// root, drive prefix, backslash, NUL, empty, "." or ".." segment for the
// normalising to refuse or drop. A set's thousands of items are mostly
// such paths, and splitting each into a path and joining it again was a
// twentieth of a re-install's processor time.
bool is_normal_store_rel_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || (rel.size() >= 2 && rel[1] == ':') ||
      rel.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return false;
  }
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) {
      end = rel.size();
    }
    const std::string_view part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::optional<std::filesystem::path> normalize_store_rel_path(std::string_view rel) {
  if (is_normal_store_rel_path(rel)) {
    return std::filesystem::path(std::string(rel));
  }
  // A root, or a drive or device prefix in either spelling ("C:", "\\?\"),
  // gives nothing; so does any "..".
  static constexpr core::PathPolicy store_path{
      .parent = core::PathPolicy::Parent::refuse,
      .root = core::PathPolicy::Root::refuse,
      .drive = core::PathPolicy::Drive::refuse,
      .backslash = core::PathPolicy::Backslash::separator,
      .dot = core::PathPolicy::Segment::drop,
      .empty_segment = core::PathPolicy::Segment::drop,
      .empty = core::PathPolicy::Empty::refuse,
      .links = core::PathPolicy::Links::follow,
  };
  return core::try_confine(rel, store_path);
}

} // namespace tolva::net
