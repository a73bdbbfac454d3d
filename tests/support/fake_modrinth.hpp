// A Modrinth API and file CDN on the FakeServices of a test: projects and
// their versions are added as records, files as bytes, and the routes answer
// the API's paths ("/project/{id}", "/project/{id}/version",
// "/version/{id}", "/projects", "/search") below `api_base()` and every file
// below "/cdn/". Files are addressed on the CDN host, so the verified store
// carries them.
#pragma once

#include "core/json.hpp"
#include "support/fake_services.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolva::test {

struct FakeModrinthFile {
  std::string filename;
  std::string bytes;
  bool primary = true;
  bool with_sha1 = true;
  bool with_sha512 = false;
};

struct FakeModrinthVersion {
  std::string id;
  std::string project;
  std::string number = "1.0.0";
  std::string type = "release";
  std::vector<std::string> loaders{"fabric"};
  std::vector<std::string> games{"1.20.1"};
  // (project_id or "", version_id or "", dependency_type)
  std::vector<std::vector<std::string>> dependencies;
  std::vector<FakeModrinthFile> files;
};

class FakeModrinth {
public:
  explicit FakeModrinth(FakeServices &services);

  // The settings that send the launcher's Modrinth API and CDN here.
  Json settings() const;
  std::string api_base() const;

  void project(const std::string &id, const std::string &type = "mod",
               const std::string &title = "");
  // Adds the version after the project's others (the list answers in that
  // order) and serves its files; gives the version as the API writes it.
  Json version(const FakeModrinthVersion &version);
  // A version of `project` with one file "{project}-{number}.jar" holding
  // "{project} {number}", depending on `required` projects.
  Json mod(const std::string &project, const std::string &id,
           const std::vector<std::string> &required = {}, const std::string &number = "1.0.0");

  std::string file_url(const std::string &path) const;
  // How many requests the API saw for exactly this path (below api_base).
  std::size_t api_requests(const std::string &path) const;

private:
  struct State;
  FakeServices &services_;
  std::shared_ptr<State> state_;
};

// A data-pack archive: pack.mcmeta and one function file, plus `extra`
// entries (name, bytes).
std::string datapack_zip(const std::vector<std::pair<std::string, std::string>> &extra = {},
                         bool with_meta = true, bool with_data = true);

} // namespace tolva::test
