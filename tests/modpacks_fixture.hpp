// Small .mrpack archives built in a test's temporary folder.
#pragma once

#include "core/digest.hpp"
#include "core/json.hpp"
#include "support/zip_writer.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolva::modpacks::fixture {

// One manifest file whose hashes are those of `content`.
inline Json pack_file(const std::string &path, const std::string &content,
                      Json downloads = Json::array(), Json env = nullptr) {
  // An empty or null list gets one URL on an accepted host, so callers may pass {} to reach env; a
  // manifest file with no download has to be built by hand.
  if (downloads.empty()) {
    downloads.push_back("https://cdn.modrinth.com/data/" + path);
  }
  Json file{{"path", path},
            {"hashes", {{"sha1", core::sha1_hex(content)}, {"sha512", core::sha512_hex(content)}}},
            {"downloads", downloads},
            {"fileSize", content.size()}};
  // The key is left out rather than set to null; client_side then reads the file as required.
  if (!env.is_null()) {
    file["env"] = env;
  }
  return file;
}

inline Json pack_manifest(Json files = Json::array(),
                          Json dependencies = {{"minecraft", "1.20.1"},
                                               {"fabric-loader", "0.16.10"}}) {
  return {{"formatVersion", 1},
          {"game", "minecraft"},
          {"versionId", "1.0.0"},
          {"name", "Test Pack"},
          {"summary", "A pack"},
          {"files", std::move(files)},
          {"dependencies", std::move(dependencies)}};
}

// For a symlink, bytes holds the target; for a folder they are ignored.
struct PackEntry {
  std::string name;
  std::string bytes;
  bool symlink = false;
};

// An archive of the entries in order; a name ending in "/" is a folder.
inline void make_archive(const std::filesystem::path &path, const std::vector<PackEntry> &entries) {
  test::ZipWriter writer(path);
  for (const PackEntry &entry : entries) {
    // Tested first, so a symlink stays one even if its name ends in a slash.
    if (entry.symlink) {
      writer.add_symlink(entry.name, entry.bytes);
    } else if (!entry.name.empty() && entry.name.back() == '/') {
      writer.add_directory(entry.name);
    } else {
      writer.add(entry.name, entry.bytes);
    }
  }
  writer.close();
}

inline void make_pack(const std::filesystem::path &path, const Json &manifest,
                      std::vector<PackEntry> entries = {}) {
  // The index goes first in the archive, before the caller's entries. A pack with no index, or
  // with one under another name, is built with make_archive directly.
  entries.insert(entries.begin(), PackEntry{"modrinth.index.json", manifest.dump()});
  make_archive(path, entries);
}

} // namespace tolva::modpacks::fixture
