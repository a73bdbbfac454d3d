// The downloadable parts of a version file: libraries with their files by
// classifier, and the one record of every downloadable file (also used by the
// Java runtime manifest and by loader install profiles).
#pragma once

#include "core/record.hpp"
#include "install/rules.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolva::install {

// One downloadable file. Only `url` is always there; nothing is filled in or
// checked (an empty URL, a digest of any length are kept as read).
struct Artifact {
  std::optional<std::string> path;
  std::optional<std::string> sha1; // hexadecimal
  std::optional<std::uint64_t> size;
  std::string url;

  bool operator==(const Artifact &) const = default;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;            // the library's main file
  std::map<std::string, Artifact> classifiers; // further files by classifier

  bool operator==(const LibraryDownloads &) const = default;
};

struct Library {
  std::string name; // Maven coordinate, any text
  LibraryDownloads downloads;
  // OS name to the classifier of its native archive; the classifier may hold
  // "${arch}", kept as written. Present-but-empty differs from absent.
  std::optional<std::map<std::string, std::string>> natives;
  std::vector<Rule> rules;
  std::optional<std::string> url; // Maven base when `downloads` has no artifact
  std::optional<Json> extract;    // unpacking options of the native archive

  bool operator==(const Library &) const = default;
};

// Field tables: "struct Artifact" [path, sha1, size, url], "struct
// LibraryDownloads" [artifact, classifiers], "struct Library" [name,
// downloads, natives, rules, url, extract]. Maps keep the last of a repeated
// key.
const json::Record<Artifact> &json_record(json::Tag<Artifact>);
const json::Record<LibraryDownloads> &json_record(json::Tag<LibraryDownloads>);
const json::Record<Library> &json_record(json::Tag<Library>);

// The readers, for records that hold these (a library list is read as
// `std::vector<Library>`, an optional artifact as `std::optional<Artifact>`).
Artifact read_artifact(json::Input &in);
std::optional<Artifact> read_optional_artifact(json::Input &in);
LibraryDownloads read_library_downloads(json::Input &in);
Library read_library(json::Input &in);
std::vector<Library> read_library_list(json::Input &in);

} // namespace tolva::install
