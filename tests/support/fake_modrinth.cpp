/*
 * Keeps projects, versions and file bytes in one State and serves them through two prefix routes,
 * one for the API and one for the CDN. project() and version() write records under the state's
 * mutex, mod() builds a simple version and passes it on to version(), and the handlers read under
 * the same mutex, so records can be added between requests. A version's list is reachable only
 * once its project has been added too. datapack_zip() stands apart and just builds archive bytes.
 */
#include "support/fake_modrinth.hpp"

#include "core/digest.hpp"
#include "core/files.hpp"
#include "support/fixtures.hpp"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace tolva::test {

namespace {

constexpr std::string_view api_prefix = "/modrinth_api";

// An entry needs all three fields, as at() throws on a shorter one. Empty ids become null: {"abc",
// "", "required"} gives project_id "abc" and version_id null.
Json dependency_json(const std::vector<std::string> &entry) {
  auto optional = [](const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); };
  return Json{{"project_id", optional(entry.at(0))},
              {"version_id", optional(entry.at(1))},
              {"dependency_type", entry.at(2)}};
}

} // namespace

// The maps sort by key, so the two vectors keep the order in which records were added. Each id in
// project_order must have a record in projects, and each id in versions_of one in versions,
// because the handlers look them up with at(), which throws on a missing key.
struct FakeModrinth::State {
  mutable std::mutex mutex;
  std::vector<std::string> project_order;
  std::map<std::string, Json> projects;
  std::map<std::string, std::vector<std::string>> versions_of;
  std::map<std::string, Json> versions;
  std::map<std::string, std::string> files; // path below "/cdn" to bytes
};

FakeModrinth::FakeModrinth(FakeServices &services)
    : services_(services), state_(std::make_shared<State>()) {
  // The handlers stay with the services and may be called after this object is gone. Holding the
  // state weakly, and not capturing this, lets them answer 503 then.
  std::weak_ptr<State> weak = state_;
  services_.route(
      Route{"GET",
            std::string(api_prefix) + "/",
            PathMatch::prefix,
            {},
            [weak](const RecordedRequest &request) {
              auto state = weak.lock();
              if (!state) {
                return Answer::status_only(503);
              }
              std::lock_guard lock(state->mutex);
              const std::string path = request.path.substr(api_prefix.size());
              // The query is not looked at: every project is a hit, in the order added. The limit
              // of 20 is only reported, not applied.
              if (path == "/search") {
                Json hits = Json::array();
                for (const std::string &id : state->project_order) {
                  const Json &p = state->projects.at(id);
                  hits.push_back(Json{{"project_id", id},
                                      {"slug", p["slug"]},
                                      {"title", p["title"]},
                                      {"description", p["description"]},
                                      {"project_type", p["project_type"]},
                                      {"categories", Json::array()},
                                      {"downloads", 10},
                                      {"author", "someone"}});
                }
                return Answer::json(
                    Json{{"hits", hits}, {"offset", 0}, {"limit", 20}, {"total_hits", hits.size()}}
                        .dump());
              }
              // Like the search, this gives all projects, whichever ids the request names.
              if (path == "/projects") {
                Json out = Json::array();
                for (const std::string &id : state->project_order) {
                  out.push_back(state->projects.at(id));
                }
                return Answer::json(out.dump());
              }
              const std::string project_prefix = "/project/";
              if (path.starts_with(project_prefix)) {
                std::string rest = path.substr(project_prefix.size());
                // Both project routes share this branch: "/project/abc/version" leaves
                // "abc/version", which is cut to "abc" and marked as a list request.
                const bool list = rest.ends_with("/version");
                if (list) {
                  rest.resize(rest.size() - std::string("/version").size());
                }
                auto found = state->projects.find(rest);
                if (found == state->projects.end()) {
                  return Answer::json(R"({"error":"not_found"})", 404);
                }
                if (!list) {
                  return Answer::json(found->second.dump());
                }
                Json out = Json::array();
                // The project is known to exist here, so one without versions gets an empty array
                // and not a 404; the subscript creates its empty list.
                for (const std::string &id : state->versions_of[rest]) {
                  out.push_back(state->versions.at(id));
                }
                return Answer::json(out.dump());
              }
              const std::string version_prefix = "/version/";
              if (path.starts_with(version_prefix)) {
                auto found = state->versions.find(path.substr(version_prefix.size()));
                if (found != state->versions.end()) {
                  return Answer::json(found->second.dump());
                }
              }
              return Answer::json(R"({"error":"not_found"})", 404);
            }});
  services_.route(
      Route{"GET", "/cdn/", PathMatch::prefix, {}, [weak](const RecordedRequest &request) {
              auto state = weak.lock();
              if (!state) {
                return Answer::status_only(503);
              }
              std::lock_guard lock(state->mutex);
              // Drops the four characters of "/cdn" and keeps the slash, which matches the
              // "/data/..." keys that version() writes.
              auto found = state->files.find(request.path.substr(4));
              if (found == state->files.end()) {
                return Answer::status_only(404);
              }
              return Answer::ok(found->second);
            }});
}

Json FakeModrinth::settings() const {
  return Json{{"modrinth_cdn_host", "127.0.0.1:" + std::to_string(services_.port())}};
}

std::string FakeModrinth::api_base() const { return services_.url(api_prefix); }

std::string FakeModrinth::file_url(const std::string &path) const {
  return services_.url("/cdn" + path);
}

void FakeModrinth::project(const std::string &id, const std::string &type,
                           const std::string &title) {
  // The slug equals the id, so the lookup by id also serves a client that asks by slug.
  Json project{{"id", id},
               {"slug", id},
               {"title", title.empty() ? id : title},
               {"icon_url", nullptr},
               {"project_type", type},
               {"description", "About " + id},
               {"body", "# " + id},
               {"categories", Json::array()},
               {"additional_categories", Json::array()},
               {"downloads", 10},
               {"followers", 1},
               {"game_versions", Json::array({"1.20.1"})},
               {"loaders", Json::array({"fabric"})},
               {"client_side", "required"},
               {"server_side", "optional"},
               {"issues_url", nullptr},
               {"source_url", nullptr},
               {"wiki_url", nullptr},
               {"discord_url", nullptr},
               {"gallery", Json::array()}};
  std::lock_guard lock(state_->mutex);
  // Adding a known id again replaces its record but keeps its place in the order, and avoids
  // listing it twice.
  if (!state_->projects.contains(id)) {
    state_->project_order.push_back(id);
  }
  state_->projects[id] = std::move(project);
}

Json FakeModrinth::version(const FakeModrinthVersion &version) {
  Json files = Json::array();
  // Held to the end, so a request sees the version with its files and its list entry or none of
  // them. The mutex is not recursive, so callers such as mod() must not hold it.
  std::lock_guard lock(state_->mutex);
  for (const FakeModrinthFile &file : version.files) {
    // The last part is the first 12 hex digits of the name's SHA-1. Two files with the same name
    // in one version get the same path, and the later bytes replace the earlier.
    const std::string path = "/data/" + version.project + "/versions/" + version.id + "/" +
                             // The served path never carries the raw name: a
                             // hostile name is exactly what a test checks.
                             core::sha1_hex(file.filename).substr(0, 12) + ".bin";
    state_->files[path] = file.bytes;
    // Hashes are taken from the bytes actually served, so they match the download; one that is
    // switched off is written as null.
    Json hashes{{"sha1", file.with_sha1 ? Json(core::sha1_hex(file.bytes)) : Json(nullptr)},
                {"sha512", file.with_sha512 ? Json(core::sha512_hex(file.bytes)) : Json(nullptr)}};
    files.push_back(Json{{"url", file_url(path)},
                         {"filename", file.filename},
                         {"primary", file.primary},
                         {"size", file.bytes.size()},
                         {"hashes", hashes}});
  }
  Json dependencies = Json::array();
  for (const auto &entry : version.dependencies) {
    dependencies.push_back(dependency_json(entry));
  }
  Json out{{"id", version.id},
           {"project_id", version.project},
           {"name", version.project + " " + version.number},
           {"version_number", version.number},
           {"version_type", version.type},
           {"loaders", version.loaders},
           {"game_versions", version.games},
           {"dependencies", dependencies},
           {"files", files},
           {"date_published", "2024-01-01T00:00:00Z"},
           {"changelog", nullptr},
           {"featured", false},
           {"status", "listed"}};
  // A repeated version id overwrites the record. The check below keeps it from appearing twice in
  // the list, where it stays at its first position.
  state_->versions[version.id] = out;
  auto &list = state_->versions_of[version.project];
  if (std::find(list.begin(), list.end(), version.id) == list.end()) {
    list.push_back(version.id);
  }
  return out;
}

Json FakeModrinth::mod(const std::string &project, const std::string &id,
                       const std::vector<std::string> &required, const std::string &number) {
  FakeModrinthVersion v;
  v.id = id;
  v.project = project;
  v.number = number;
  for (const std::string &dependency : required) {
    // Only the project is named and the version stays empty, which dependency_json() writes as
    // null. The required projects are not created here and need their own project() calls.
    v.dependencies.push_back({dependency, "", "required"});
  }
  // The fields not given keep their defaults, so the file is primary and carries a SHA-1 but no
  // SHA-512.
  v.files.push_back({project + "-" + number + ".jar", project + " " + number});
  return version(v);
}

std::size_t FakeModrinth::api_requests(const std::string &path) const {
  return services_.requests_to(std::string(api_prefix) + path).size();
}

std::string datapack_zip(const std::vector<std::pair<std::string, std::string>> &extra,
                         bool with_meta, bool with_data) {
  std::vector<ZipFixtureEntry> entries;
  // Either standard entry can be left out to get an incomplete pack. The extra entries come last,
  // in the order given.
  if (with_meta) {
    entries.push_back({"pack.mcmeta", R"({"pack":{"pack_format":15,"description":"t"}})"});
  }
  if (with_data) {
    entries.push_back({"data/t/functions/hello.mcfunction", "say hello"});
  }
  for (const auto &[name, bytes] : extra) {
    entries.push_back({name, bytes});
  }
  // The process id keeps test programs running side by side apart, and the atomic counter does so
  // for calls within one process, so no two write the same temporary file.
  static std::atomic<int> counter{0};
  const auto path =
      std::filesystem::temp_directory_path() / ("tolva-pack-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(counter.fetch_add(1)) + ".zip");
  make_zip(path, entries);
  // make_zip() writes to a path, so the archive is read back into memory and the file removed
  // before returning.
  std::string bytes = core::read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

} // namespace tolva::test
