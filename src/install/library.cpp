/*
 * Binds the artifact and library structs to their JSON keys and gives each a plain reader
 * function. The tables nest: a library holds its downloads, which hold their artifacts. Each table
 * is a function-local static, built on first use, so none depends on the order of static
 * initialisation.
 */
#include "install/library.hpp"

namespace tolva::install {

// An entry without a url fails to read, while a missing path, sha1 or size leaves an empty
// optional.
const json::Record<Artifact> &json_record(json::Tag<Artifact>) {
  static const json::Record<Artifact> record{
      "Artifact", json::optional("path", &Artifact::path), json::optional("sha1", &Artifact::sha1),
      json::optional("size", &Artifact::size), json::required("url", &Artifact::url)};
  return record;
}

const json::Record<LibraryDownloads> &json_record(json::Tag<LibraryDownloads>) {
  static const json::Record<LibraryDownloads> record{
      "LibraryDownloads", json::optional("artifact", &LibraryDownloads::artifact),
      json::defaulted("classifiers", &LibraryDownloads::classifiers)};
  return record;
}

// natives is optional rather than defaulted because an absent map and an empty one must stay
// distinct.
const json::Record<Library> &json_record(json::Tag<Library>) {
  static const json::Record<Library> record{"Library",
                                            json::required("name", &Library::name),
                                            json::defaulted("downloads", &Library::downloads),
                                            json::optional("natives", &Library::natives),
                                            json::defaulted("rules", &Library::rules),
                                            json::optional("url", &Library::url),
                                            json::optional("extract", &Library::extract)};
  return record;
}

namespace {
// T appears only in the return type, so callers have to name it. The value starts out initialised,
// never indeterminate.
template <class T> T read_one(json::Input &in) {
  T out{};
  json::read_value(in, out);
  return out;
}
} // namespace

Artifact read_artifact(json::Input &in) { return read_one<Artifact>(in); }
std::optional<Artifact> read_optional_artifact(json::Input &in) {
  return read_one<std::optional<Artifact>>(in);
}
LibraryDownloads read_library_downloads(json::Input &in) { return read_one<LibraryDownloads>(in); }
Library read_library(json::Input &in) { return read_one<Library>(in); }
std::vector<Library> read_library_list(json::Input &in) {
  return read_one<std::vector<Library>>(in);
}

} // namespace tolva::install
