// The Modrinth records: versions with their files, hashes and dependencies,
// projects with their gallery, search pages, the three tag lists and the three tag lists. Each
// mirrors the API's object key for key and is read by the strict rules of core/record.hpp (unknown
// keys skipped, a repeated key refused, the array form accepted) and written back compact in its
// declared order.
#pragma once

#include "core/record.hpp"
#include "instances/content_kind.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::modrinth {

// The content kinds and their names are the instance-content module's.
using instances::content_folder_name;
using instances::content_kind_from_name;
using instances::content_kind_name;
using instances::ContentKind;
using instances::parse_content_kind;

struct Hashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  bool operator==(const Hashes &) const = default;
};

struct VersionFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::optional<std::uint64_t> size;
  Hashes hashes;
  bool operator==(const VersionFile &) const = default;
};

struct Dependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string dependency_type; // "required", "optional", "incompatible", "embedded"
  bool operator==(const Dependency &) const = default;
};

// One published build of a project. The last five fields are the
// launcher's own: the catalogue never sends them, the front end hands them
// back unchanged with a plan. The two left-out lists are set only on a
// plan's root (see content/plan.hpp) and never read back.
struct ModrinthVersion {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::string version_type;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::vector<Dependency> dependencies;
  std::vector<VersionFile> files;
  std::optional<std::string> date_published;
  std::optional<std::string> changelog;
  bool featured = false;
  std::string status;
  std::string environment;
  bool offline = false; // the chosen file is already held in the verified store
  std::optional<ContentKind> content_kind;
  std::vector<std::string> satisfied_dependencies; // written only when not empty
  std::vector<std::string> left_out_dependencies;  // written only when not empty
  std::vector<std::string> left_out_names;         // the titles of the above
  bool operator==(const ModrinthVersion &) const = default;
};

// The file an install of `version` fetches: its first primary file, else its
// first file; none without files.
const VersionFile *chosen_file(const ModrinthVersion &version);

// The field number of a key in declared order (0 to 16), 17 for any other.
int match_modrinth_version_key(std::string_view key);

// The preferred version: the first "release", else the first "beta", else the
// first; none for an empty list.
const ModrinthVersion *match_version_type(const std::vector<ModrinthVersion> &versions);

struct GalleryImage {
  std::string url;
  bool featured = false;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::int64_t ordering = 0;
  bool operator==(const GalleryImage &) const = default;
};

struct Project {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> icon_url;
  std::string project_type;
  std::string description;
  std::string body;
  std::vector<std::string> categories;
  std::vector<std::string> additional_categories;
  std::uint64_t downloads = 0;
  std::uint64_t followers = 0;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::string client_side;
  std::string server_side;
  std::optional<std::string> issues_url;
  std::optional<std::string> source_url;
  std::optional<std::string> wiki_url;
  std::optional<std::string> discord_url;
  std::vector<GalleryImage> gallery;
  bool operator==(const Project &) const = default;
};

// The field number of a project key in declared order (0 to 19), 20 for any
// other.
int match_project_key(std::string_view key);

struct SearchHit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::vector<std::string> categories;
  std::string project_type;
  std::uint64_t downloads = 0;
  std::optional<std::string> icon_url;
  std::string author;
  std::uint64_t follows = 0;
  std::optional<std::string> date_modified;
  std::string client_side;
  std::string server_side;
  std::vector<std::string> display_categories;
  bool operator==(const SearchHit &) const = default;
};

struct SearchResponse {
  std::vector<SearchHit> hits;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  std::uint64_t total_hits = 0;
  bool operator==(const SearchResponse &) const = default;
};

struct Category {
  std::string name;
  std::string project_type;
  std::string header;
  bool operator==(const Category &) const = default;
};

struct Loader {
  std::string name;
  std::vector<std::string> supported_project_types;
  bool operator==(const Loader &) const = default;
};

struct ModrinthGameVersion {
  std::string version;
  std::string version_type;
  bool operator==(const ModrinthGameVersion &) const = default;
};

const json::Record<Hashes> &json_record(json::Tag<Hashes>);
const json::Record<VersionFile> &json_record(json::Tag<VersionFile>);
const json::Record<Dependency> &json_record(json::Tag<Dependency>);
// A version leaves `satisfied_dependencies` and the two left-out lists out
// when they are empty; the left-out lists are never read.
const json::Record<ModrinthVersion> &json_record(json::Tag<ModrinthVersion>);
const json::Record<GalleryImage> &json_record(json::Tag<GalleryImage>);
const json::Record<Project> &json_record(json::Tag<Project>);
const json::Record<SearchHit> &json_record(json::Tag<SearchHit>);
const json::Record<SearchResponse> &json_record(json::Tag<SearchResponse>);
const json::Record<Category> &json_record(json::Tag<Category>);
const json::Record<Loader> &json_record(json::Tag<Loader>);
const json::Record<ModrinthGameVersion> &json_record(json::Tag<ModrinthGameVersion>);

} // namespace tolva::modrinth
