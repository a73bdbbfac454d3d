/*
 * Builds the JSON documents and routes that let a test offer modpack releases from the loopback
 * fake. The builders only return JSON, which a test can alter before it is served; the serve
 * functions register it or an archive on the FakeServices passed in. Digest and size in a release
 * come from the same bytes a test hands to serve_archive, so passing different bytes to the two
 * makes a mismatch.
 */
#include "support/fake_catalogue.hpp"

#include "core/config.hpp"
#include "core/digest.hpp"
#include "net/mirror_hosts.hpp"

#include <gtest/gtest.h>

namespace tolva::test {

// The expectation is not fatal: for an address the store does not carry, the test fails but still
// gets the bare "/mirror/" back.
std::string mirror_path(std::string_view url) {
  const auto rel = net::store_rel_path_for_url(url);
  EXPECT_TRUE(rel) << "the store does not carry " << url;
  return "/mirror/" + rel.value_or("");
}

// Any body already set in the answer is overwritten; its other settings are kept.
void serve_archive(FakeServices &services, std::string_view url, std::string bytes, Answer answer) {
  answer.body = std::move(bytes);
  services.get(mirror_path(url), std::move(answer));
}

Json modrinth_pack_project(std::string_view id, std::string_view project_type) {
  return {{"id", id},
          {"slug", std::string(id) + "-slug"},
          {"title", "Pack " + std::string(id)},
          {"icon_url", "https://cdn.modrinth.com/icons/" + std::string(id) + ".png"},
          {"project_type", project_type}};
}

Json modrinth_pack_version(std::string_view id, std::string_view project, std::string_view url,
                           std::string_view filename, const std::string &bytes) {
  return {{"id", id},
          {"project_id", project},
          {"name", "Release " + std::string(id)},
          {"version_number", "v-" + std::string(id)},
          {"version_type", "release"},
          {"status", "listed"},
          {"game_versions", Json::array({"t-1.0"})},
          {"loaders", Json::array({"vanilla"})},
          {"files", Json::array({Json{{"url", url},
                                      {"filename", filename},
                                      {"primary", true},
                                      {"size", bytes.size()},
                                      {"hashes", {{"sha1", core::sha1_hex(bytes)}}}}})}};
}

// The route is taken from the document's own id, which must be a string, so path and body agree.
void serve_modrinth_project(FakeServices &services, const Json &project) {
  services.get("/modrinth_api/project/" + project["id"].get<std::string>(),
               Answer::json(project.dump()));
}

void serve_modrinth_version(FakeServices &services, const Json &version) {
  services.get("/modrinth_api/version/" + version["id"].get<std::string>(),
               Answer::json(version.dump()));
}

// Only the digest and size follow the bytes; the file count, unpacked size and memory are fixed.
// Id 7 gives version "r7".
Json catalogue_release(std::int64_t id, std::string_view url, std::string_view filename,
                       const std::string &bytes) {
  return {{"id", id},
          {"version", "r" + std::to_string(id)},
          {"archiveUrl", url},
          {"archiveFilename", filename},
          {"archiveSha1", core::sha1_hex(bytes)},
          {"archiveSize", bytes.size()},
          {"minecraftVersion", "t-1.0"},
          {"loader", "vanilla"},
          {"embeddedFiles", 1},
          {"unpackedSize", 10},
          {"minimumMemory", 4096}};
}

Json catalogue_pack(std::int64_t id, std::string_view name, Json releases) {
  return {{"id", id},
          {"slug", "pack-" + std::to_string(id)},
          {"name", name},
          {"releases", std::move(releases)}};
}

// The host is read from the settings on each call, so the address follows the configured one.
std::string maker_archive_url(std::string_view filename) {
  return "https://" + core::setting("maker_download_host") + "/modpacks/" + std::string(filename);
}

} // namespace tolva::test

namespace tolva::test {
// The prefix covers each path mirror_path can return.
void refuse_other_mirror_paths(FakeServices &services) {
  services.route({"GET", "/mirror/", PathMatch::prefix, Answer::status_only(404), {}, {}});
}
} // namespace tolva::test
