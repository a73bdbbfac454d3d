// A small game version served by the fake publisher: an artifact library, a
// natives library with a real native jar, a coordinate-only library, an
// osx-only library (never routed), a second entry of the first URL, a client
// jar and an asset index of 20 objects, two of them sharing a hash.
#pragma once

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "support/fake_services.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tolva::install::testing {

// The reply text of what `body` throws; "no failure" when it returns.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The inode of the entry itself (a link is not followed).
inline ino_t inode(const std::filesystem::path &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

struct ServedFile {
  std::string path; // on the fake
  std::string bytes;
};

class FixtureVersion {
public:
  // `base` is the fake's base URL; objects live at "{base}/{hh}/{hash}" and
  // Maven paths below "{base}/maven".
  FixtureVersion(const std::string &base, const test::TempDir &temp, std::string id = "t-1.0")
      : base_(base), id_(std::move(id)) {
    add_lib("/libs/art-1.0.jar", test::random_bytes(3000, 11));
    std::filesystem::path jar = temp / "natives-linux.jar";
    test::make_jar(jar, {{"liblwjgl.so", "lwjgl native"},
                         {"x64/", ""},
                         {"x64/libglfw.so", "glfw native"},
                         {"linux/x64/org/lwjgl/liblwjgl_opengl.so", "opengl native"}});
    add_lib("/libs/lwjgl-natives-linux.jar", test::read_file(jar));
    add_lib("/maven/grp/sub/coord/1.0/coord-1.0.jar", test::random_bytes(1500, 12));
    client_ = test::random_bytes(5000, 13);
    files_.push_back({"/client/client.jar", client_});

    Json objects = Json::object();
    for (int i = 0; i < 20; ++i) {
      std::string bytes = "asset object " + std::to_string(i == 7 ? 3 : i);
      std::string hash = core::sha1_hex(bytes);
      objects["minecraft/sounds/s" + std::to_string(i) + ".ogg"] = {{"hash", hash},
                                                                    {"size", bytes.size()}};
      if (hashes_.insert(hash).second) {
        files_.push_back({"/" + hash.substr(0, 2) + "/" + hash, bytes});
      }
    }
    index_ = Json{{"objects", objects}}.dump();
    files_.push_back({"/meta/indexes/t-1.json", index_});
  }

  const std::string &id() const { return id_; }

  // A client jar of its own (a compiled stand-in game) in place of random
  // bytes. Before `serve`.
  void set_client(std::string bytes) {
    client_ = std::move(bytes);
    for (auto &f : files_) {
      if (f.path == "/client/client.jar") {
        f.bytes = client_;
      }
    }
  }
  // `count` more asset objects of `size` random bytes each, named
  // "minecraft/extra/{i}.bin" in the index. Before `serve`.
  void add_objects(int count, std::size_t size, std::uint64_t seed) {
    Json objects = Json::parse(index_)["objects"];
    for (int i = 0; i < count; ++i) {
      std::string bytes = test::random_bytes(size, seed + static_cast<std::uint64_t>(i));
      std::string hash = core::sha1_hex(bytes);
      objects["minecraft/extra/" + std::to_string(i) + ".bin"] = {{"hash", hash},
                                                                  {"size", bytes.size()}};
      if (hashes_.insert(hash).second) {
        files_.push_back({"/" + hash.substr(0, 2) + "/" + hash, std::move(bytes)});
      }
    }
    index_ = Json{{"objects", objects}}.dump();
    for (auto &f : files_) {
      if (f.path == "/meta/indexes/t-1.json") {
        f.bytes = index_;
      }
    }
  }
  // Applied to the version file as served (main class, arguments, Java).
  std::function<void(Json &)> edit_version;
  const std::set<std::string> &object_hashes() const { return hashes_; }
  std::string url(const std::string &path) const { return base_ + path; }

  // The version file as the publisher serves it.
  Json version_json() const {
    auto lib_artifact = [&](const std::string &name, const std::string &path) {
      const std::string &bytes = file(path);
      Json artifact{{"path", path.substr(6)},
                    {"sha1", core::sha1_hex(bytes)},
                    {"size", bytes.size()},
                    {"url", url(path)}};
      Json library = Json::object();
      library["name"] = name;
      library["downloads"]["artifact"] = artifact;
      return library;
    };
    const std::string &natives = file("/libs/lwjgl-natives-linux.jar");
    Json libraries = Json::array();
    libraries.push_back(lib_artifact("com.example:art:1.0", "/libs/art-1.0.jar"));
    libraries.push_back(
        {{"name", "org.lwjgl:lwjgl-natives:3.3.1"},
         {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows-${arch}"}}},
         {"extract", {{"exclude", {"META-INF/"}}}},
         {"downloads",
          {{"classifiers",
            {{"natives-linux",
              {{"sha1", core::sha1_hex(natives)},
               {"size", natives.size()},
               {"url", url("/libs/lwjgl-natives-linux.jar")}}}}}}}});
    libraries.push_back({{"name", "grp.sub:coord:1.0"}});
    libraries.push_back(
        {{"name", "com.example:mac:1.0"},
         {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
         {"downloads",
          {{"artifact",
            {{"sha1", core::sha1_hex("mac")}, {"size", 3}, {"url", url("/libs/mac-only.jar")}}}}}});
    libraries.push_back(lib_artifact("com.example:art-again:1.0", "/libs/art-1.0.jar"));
    Json out{{"id", id_},
             {"type", "release"},
             {"mainClass", "net.example.Main"},
             {"assetIndex",
              {{"id", "t-1"},
               {"sha1", core::sha1_hex(index_)},
               {"size", index_.size()},
               {"totalSize", 0},
               {"url", url("/meta/indexes/t-1.json")}}},
             {"assets", "t-1"},
             {"downloads",
              {{"client",
                {{"sha1", core::sha1_hex(client_)},
                 {"size", client_.size()},
                 {"url", url("/client/client.jar")}}}}},
             {"libraries", libraries}};
    if (edit_version) {
      edit_version(out);
    }
    return out;
  }

  // Every file of the download set (not the index, not the version file).
  std::vector<ServedFile> set_files() const {
    std::vector<ServedFile> out;
    for (const auto &f : files_) {
      if (f.path != "/meta/indexes/t-1.json") {
        out.push_back(f);
      }
    }
    return out;
  }
  std::uint64_t set_bytes() const {
    std::uint64_t total = 0;
    for (const auto &f : set_files()) {
      total += f.bytes.size();
    }
    return total;
  }

  // Routes every file, the version file and a manifest naming it; `skip`
  // leaves one path out (answered by `instead` when given).
  void serve(test::FakeServices &services, const std::string &skip = "",
             std::optional<test::Answer> instead = std::nullopt) const {
    for (const auto &f : files_) {
      if (f.path == skip) {
        if (instead) {
          services.get(f.path, *instead);
        }
        continue;
      }
      services.get(f.path, test::Answer::ok(f.bytes));
    }
    std::string version = version_json().dump();
    services.get("/meta/v1/" + id_ + ".json", test::Answer::json(version));
    Json manifest{{"latest", {{"release", id_}, {"snapshot", id_}}},
                  {"versions",
                   {{{"id", id_},
                     {"type", "release"},
                     {"url", url("/meta/v1/" + id_ + ".json")},
                     {"time", "2024-01-01T00:00:00+00:00"},
                     {"releaseTime", "2024-01-01T00:00:00+00:00"},
                     {"sha1", core::sha1_hex(version)},
                     {"complianceLevel", 1}}}}};
    services.get("/meta/mc/game/version_manifest_v2.json", test::Answer::json(manifest.dump()));
  }

  // A Fabric or Quilt profile of this version as its metadata service
  // publishes it: its own id and main class, and one loader library that only
  // names a Maven repository (the fake's "/maven").
  Json loader_profile(const std::string &kind, const std::string &loader_version) const {
    return Json{
        {"id", kind + "-loader-" + loader_version + "-" + id_},
        {"inheritsFrom", id_},
        {"releaseTime", "2024-01-01T00:00:00+00:00"},
        {"type", "release"},
        {"mainClass", "net." + kind + ".loader.Knot"},
        {"arguments", {{"game", Json::array()}, {"jvm", {"-D" + kind + ".loader=1"}}}},
        {"libraries", {{{"name", loader_library(kind, loader_version)}, {"url", url("/maven/")}}}}};
  }
  static std::string loader_library(const std::string &kind, const std::string &loader_version) {
    return "net." + kind + ":" + kind + "-loader:" + loader_version;
  }
  static std::string loader_jar_path(const std::string &kind, const std::string &loader_version) {
    return "/maven/net/" + kind + "/" + kind + "-loader/" + loader_version + "/" + kind +
           "-loader-" + loader_version + ".jar";
  }
  // Routes the loader list of this version (the given builds, the first one
  // stable), each build's profile below "/{kind}_meta" (the loopback
  // settings' metadata base) and each loader jar.
  void serve_loader(test::FakeServices &services, const std::string &kind,
                    const std::vector<std::string> &loader_versions) const {
    const std::string meta = "/" + kind + "_meta/versions/loader/" + id_;
    Json list = Json::array();
    for (const auto &loader_version : loader_versions) {
      list.push_back(Json{{"loader", Json{{"version", loader_version}, {"stable", list.empty()}}}});
      services.get(meta + "/" + loader_version + "/profile/json",
                   test::Answer::json(loader_profile(kind, loader_version).dump()));
      services.get(loader_jar_path(kind, loader_version),
                   test::Answer::ok("loader jar " + kind + " " + loader_version));
    }
    services.get(meta, test::Answer::json(list.dump()));
  }

  const std::string &file(const std::string &path) const {
    for (const auto &f : files_) {
      if (f.path == path) {
        return f.bytes;
      }
    }
    throw std::runtime_error("no fixture file " + path);
  }

private:
  void add_lib(const std::string &path, std::string bytes) { files_.push_back({path, bytes}); }

  std::string base_;
  std::string id_;
  std::string client_;
  std::string index_;
  std::set<std::string> hashes_;
  std::vector<ServedFile> files_;
};

// The settings that send the publisher's services to the fake: objects at
// its root (so the store keeps them under "assets/hh/hash"), Maven paths
// below "/maven", metadata below "/meta", no mirrors.
inline Json publisher_settings(const test::FakeServices &services) {
  std::string host = "127.0.0.1:" + std::to_string(services.port());
  return Json{{"assets_host", host},
              {"resources_base", services.base_url()},
              {"libraries_base", services.base_url() + "/maven"},
              {"piston_meta_base", services.base_url() + "/meta"},
              {"mirror_bases", Json::array()}};
}

} // namespace tolva::install::testing
