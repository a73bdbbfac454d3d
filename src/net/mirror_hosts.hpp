// The known-host table: which hosts the store carries and under which
// store-relative path. A URL of an unknown host is fetched only from its own
// address and is never stored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::net {

// One host text per service, compared byte for byte with the URL's host
// (letter case, a port or user information make another host). Values come
// from the build settings (keys in `host_keys`); tests pass loopback hosts.
struct HostTable {
  std::string assets;        // asset objects by hash
  std::string libraries;     // library jars, Maven layout
  std::string piston_meta;   // version manifest and version files
  std::string piston_data;   // client jars and other version downloads
  std::string launcher_meta; // the Java runtime index
  std::string launcher;      // older downloads
  std::string modrinth_api;
  std::string modrinth_cdn;
  std::string curseforge_api;
  std::string curseforge_cdn;
  std::string fabric_meta;
  std::string quilt_meta;
  std::string fabric_maven;
  std::string quilt_maven;
  std::string forge_maven;
  std::string forge_files;
  std::string neoforge_maven;
  std::string maven_central;
  std::string authlib_injector;
  std::string loader_mirror; // Forge, NeoForge and OptiFine build lists and files
  std::string maker_download;
  std::string maker_dev_game_server;
  // Every host ending with this suffix (a leading dot) serves client-profile
  // files for one customer of the hosting provider.
  std::string client_profile_suffix;
};

// The table of the build settings, test overrides applied (read on each
// call, so hot paths keep the table of their context).
HostTable build_host_table();

// Builds a table from a lookup of setting keys ("assets_host", ...);
// a key the lookup does not know keeps the field empty, and an empty field
// matches no host.
template <typename Lookup> HostTable host_table_from(Lookup &&lookup);

// The store-relative path of a URL ("libraries/a/b.jar"), or nothing when the
// table does not know its host or the host's path condition fails. The path
// is not decoded or normalised; a query stays part of it.
std::optional<std::string> store_rel_path_for_url(const HostTable &hosts, std::string_view url);
std::optional<std::string> store_rel_path_for_url(std::string_view url);

// Splits at "/" (and "\", which never belongs in a store path); a root, a
// drive prefix or a ".." component gives nothing, "." components are dropped,
// and an empty result gives nothing.
std::optional<std::filesystem::path> normalize_store_rel_path(std::string_view rel);
// True for a text that is its own normal form: plain names joined by single
// "/", with no root, drive prefix, backslash, NUL, empty, "." or "..".
bool is_normal_store_rel_path(std::string_view rel);

// The setting keys of the table, in field order, with a pointer to each field.
struct HostKey {
  const char *key;
  std::string HostTable::*field;
};
extern const HostKey host_keys[23];

template <typename Lookup> HostTable host_table_from(Lookup &&lookup) {
  HostTable table;
  for (const auto &entry : host_keys) {
    if (std::optional<std::string> value = lookup(std::string_view(entry.key))) {
      table.*entry.field = *value;
    }
  }
  return table;
}

} // namespace tolva::net
