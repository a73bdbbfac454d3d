// Remote modpack releases on the loopback fake: Modrinth modpack projects and
// versions below "/modrinth_api", the maker's catalogue below "/game_server",
// and archives served from the mirror under their store path, so an https
// address of a host the store carries downloads from 127.0.0.1.
#pragma once

#include "core/json.hpp"
#include "support/fake_services.hpp"

#include <string>
#include <string_view>

namespace tolva::test {

// The mirror path ("/mirror/{store path}") an archive address is served at.
std::string mirror_path(std::string_view url);

// Serves `bytes` for the archive address (an https address of a host the
// store carries) through the mirror; `answer` shapes the response.
void serve_archive(FakeServices &services, std::string_view url, std::string bytes,
                   Answer answer = {});

// A Modrinth project of type "modpack" (unless `project_type` says otherwise).
Json modrinth_pack_project(std::string_view id, std::string_view project_type = "modpack");
// A Modrinth version of `project` with one primary archive file named
// `filename` at `url`, whose SHA-1 and size are those of `bytes`.
Json modrinth_pack_version(std::string_view id, std::string_view project, std::string_view url,
                           std::string_view filename, const std::string &bytes);
void serve_modrinth_project(FakeServices &services, const Json &project);
void serve_modrinth_version(FakeServices &services, const Json &version);

// The catalogue route the launcher asks ("/game_server/launcher/modpacks").
inline constexpr std::string_view catalogue_path = "/game_server/launcher/modpacks";
// One release of the catalogue naming the archive `bytes` at `url`.
Json catalogue_release(std::int64_t id, std::string_view url, std::string_view filename,
                       const std::string &bytes);
// One pack with its releases, every optional key left out.
Json catalogue_pack(std::int64_t id, std::string_view name, Json releases);

// An https address on the maker's download host under "/modpacks/".
std::string maker_archive_url(std::string_view filename);

} // namespace tolva::test

namespace tolva::test {
// Answers 404 for every other mirror path, so items that the mirror does not
// hold fall through to their own address. Add it after the served archives.
void refuse_other_mirror_paths(FakeServices &services);
} // namespace tolva::test
