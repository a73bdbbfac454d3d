/*
 * Ties the catalogue's C++ records to the JSON keys of the Modrinth API and picks the preferred
 * file or version from what was read. Each `json_record` overload describes one type as a list of
 * keys and members, and nested types such as files, hashes and hits have overloads of their own.
 * Two key tables give version and project keys a fixed position for lookup by name. The picking
 * functions return pointers into the caller's data and copy nothing.
 */
#include "modrinth/records.hpp"

#include "core/error.hpp"

#include <array>

namespace tolva::modrinth {

namespace {

// The position of a key is the number `match_modrinth_version_key` returns, so inserting or moving
// one shifts the results for those after it. The keys follow the order of the version record
// below. Its two write-only keys are absent here. Keep the stated size equal to the number of
// keys: spare places would be empty texts that match an empty key.
constexpr std::array<std::string_view, 17> version_keys{"id",
                                                        "project_id",
                                                        "name",
                                                        "version_number",
                                                        "version_type",
                                                        "loaders",
                                                        "game_versions",
                                                        "dependencies",
                                                        "files",
                                                        "date_published",
                                                        "changelog",
                                                        "featured",
                                                        "status",
                                                        "environment",
                                                        "offline",
                                                        "content_kind",
                                                        "satisfied_dependencies"};

// Same arrangement for projects, read row by row: "id" is 0, "icon_url" is 3 and "gallery" is 19.
// The order is that of the `Project` record below, so add a key in both places.
constexpr std::array<std::string_view, 20> project_keys{
    "id",          "slug",         "title",
    "icon_url",    "project_type", "description",
    "body",        "categories",   "additional_categories",
    "downloads",   "followers",    "game_versions",
    "loaders",     "client_side",  "server_side",
    "issues_url",  "source_url",   "wiki_url",
    "discord_url", "gallery"};

// Lower is more stable: 0 for "release", 1 for "beta", and 2 for "alpha" as well as for an empty
// or unknown type, so an unfamiliar type never beats a beta.
int version_type_rank(std::string_view type) {
  if (type == "release") {
    return 0;
  }
  return type == "beta" ? 1 : 2;
}

} // namespace

// The pointer leads into `version.files`, so it is valid only while that version lives and its
// file list is unchanged. Do not call this on a temporary and keep the result.
const VersionFile *chosen_file(const ModrinthVersion &version) {
  for (const VersionFile &file : version.files) {
    // The first file marked primary wins if several are.
    if (file.primary) {
      return &file;
    }
  }
  // Without a primary mark the first file stands in. Null is returned only for a version with no
  // files, and callers have to check for it.
  return version.files.empty() ? nullptr : &version.files.front();
}

// Returns the key's place in the table, so "id" gives 0 and "loaders" gives 5.
int match_modrinth_version_key(std::string_view key) {
  for (std::size_t i = 0; i < version_keys.size(); ++i) {
    if (version_keys[i] == key) {
      return static_cast<int>(i);
    }
  }
  // An unknown key gives the table's size, 17, one past the last valid index. Callers must not
  // index the table with it unchecked.
  return static_cast<int>(version_keys.size());
}

// Works like the version lookup but on the project table, so the two sets of numbers must not be
// mixed: "loaders" is 5 there and 12 here.
int match_project_key(std::string_view key) {
  for (std::size_t i = 0; i < project_keys.size(); ++i) {
    if (project_keys[i] == key) {
      return static_cast<int>(i);
    }
  }
  // Here the answer for an unknown key is 20.
  return static_cast<int>(project_keys.size());
}

// Picks the most stable version by rank alone; dates and version numbers are not looked at. The
// result points into the caller's vector and is null when that is empty.
const ModrinthVersion *match_version_type(const std::vector<ModrinthVersion> &versions) {
  const ModrinthVersion *best = nullptr;
  for (const ModrinthVersion &candidate : versions) {
    // The null test comes first because `best` is read right after it. The strict comparison keeps
    // the earlier of two equals, so for beta, release, release the second entry is chosen. The
    // order of the input therefore matters.
    if (!best ||
        version_type_rank(candidate.version_type) < version_type_rank(best->version_type)) {
      best = &candidate;
    }
  }
  return best;
}

using json::defaulted;
using json::required;

// The tag argument carries no data and is left unnamed; its type alone selects the overload. Both
// hashes are marked defaulted, so code that compares one must allow for its absence.
const json::Record<Hashes> &json_record(json::Tag<Hashes>) {
  static const json::Record<Hashes> record{"Hashes", defaulted("sha1", &Hashes::sha1),
                                           defaulted("sha512", &Hashes::sha512)};
  return record;
}

// Address and file name are the two keys marked required, as a file cannot be fetched and stored
// without them. `primary` is what `chosen_file` looks at.
const json::Record<VersionFile> &json_record(json::Tag<VersionFile>) {
  static const json::Record<VersionFile> record{"VersionFile",
                                                required("url", &VersionFile::url),
                                                required("filename", &VersionFile::filename),
                                                defaulted("primary", &VersionFile::primary),
                                                defaulted("size", &VersionFile::size),
                                                defaulted("hashes", &VersionFile::hashes)};
  return record;
}

// Modrinth lets a dependency name a project, a version or both, so none of the keys is marked
// required. Code that follows a dependency must look at which of the ids it has.
const json::Record<Dependency> &json_record(json::Tag<Dependency>) {
  static const json::Record<Dependency> record{
      "Dependency", defaulted("project_id", &Dependency::project_id),
      defaulted("version_id", &Dependency::version_id),
      defaulted("dependency_type", &Dependency::dependency_type)};
  return record;
}

const json::Record<ModrinthVersion> &json_record(json::Tag<ModrinthVersion>) {
  using V = ModrinthVersion;
  // The last three entries are left out of the output when empty. `satisfied_dependencies` can
  // also be read back, while the two `left_out` entries are write-only: they reach the page but
  // are not taken from incoming JSON. The key texts are what the API and the page see, so renaming
  // a member is free but renaming its key is not.
  static const json::Record<V> record{
      "Version",
      required("id", &V::id),
      required("project_id", &V::project_id),
      defaulted("name", &V::name),
      defaulted("version_number", &V::version_number),
      defaulted("version_type", &V::version_type),
      defaulted("loaders", &V::loaders),
      defaulted("game_versions", &V::game_versions),
      defaulted("dependencies", &V::dependencies),
      defaulted("files", &V::files),
      defaulted("date_published", &V::date_published),
      defaulted("changelog", &V::changelog),
      defaulted("featured", &V::featured),
      defaulted("status", &V::status),
      defaulted("environment", &V::environment),
      defaulted("offline", &V::offline),
      defaulted("content_kind", &V::content_kind),
      defaulted("satisfied_dependencies", &V::satisfied_dependencies).omit_if_empty(),
      defaulted("left_out_dependencies", &V::left_out_dependencies).write_only().omit_if_empty(),
      defaulted("left_out_names", &V::left_out_names).write_only().omit_if_empty()};
  return record;
}

// The address is the one required key, since an image without it cannot be shown; title,
// description and ordering are extras.
const json::Record<GalleryImage> &json_record(json::Tag<GalleryImage>) {
  using G = GalleryImage;
  static const json::Record<G> record{"GalleryImage",
                                      required("url", &G::url),
                                      defaulted("featured", &G::featured),
                                      defaulted("title", &G::title),
                                      defaulted("description", &G::description),
                                      defaulted("ordering", &G::ordering)};
  return record;
}

// Besides the id, just the title is marked required. Single project reads and the list read by ids
// both decode through this record, so a key made required here affects both.
const json::Record<Project> &json_record(json::Tag<Project>) {
  using P = Project;
  static const json::Record<P> record{"Project",
                                      required("id", &P::id),
                                      defaulted("slug", &P::slug),
                                      required("title", &P::title),
                                      defaulted("icon_url", &P::icon_url),
                                      defaulted("project_type", &P::project_type),
                                      defaulted("description", &P::description),
                                      defaulted("body", &P::body),
                                      defaulted("categories", &P::categories),
                                      defaulted("additional_categories", &P::additional_categories),
                                      defaulted("downloads", &P::downloads),
                                      defaulted("followers", &P::followers),
                                      defaulted("game_versions", &P::game_versions),
                                      defaulted("loaders", &P::loaders),
                                      defaulted("client_side", &P::client_side),
                                      defaulted("server_side", &P::server_side),
                                      defaulted("issues_url", &P::issues_url),
                                      defaulted("source_url", &P::source_url),
                                      defaulted("wiki_url", &P::wiki_url),
                                      defaulted("discord_url", &P::discord_url),
                                      defaulted("gallery", &P::gallery)};
  return record;
}

// A search hit is not a shortened `Project`: its id comes under "project_id" where a project has
// "id", and its follower count under "follows" where a project has "followers". The two records
// therefore cannot share their entries. The slug is required here but not for a project.
const json::Record<SearchHit> &json_record(json::Tag<SearchHit>) {
  using H = SearchHit;
  static const json::Record<H> record{"SearchHit",
                                      required("project_id", &H::project_id),
                                      required("slug", &H::slug),
                                      required("title", &H::title),
                                      defaulted("description", &H::description),
                                      defaulted("categories", &H::categories),
                                      defaulted("project_type", &H::project_type),
                                      defaulted("downloads", &H::downloads),
                                      defaulted("icon_url", &H::icon_url),
                                      defaulted("author", &H::author),
                                      defaulted("follows", &H::follows),
                                      defaulted("date_modified", &H::date_modified),
                                      defaulted("client_side", &H::client_side),
                                      defaulted("server_side", &H::server_side),
                                      defaulted("display_categories", &H::display_categories)};
  return record;
}

// One page of results: `hits` is decoded through the `SearchHit` record, and the three numbers
// place the page within the whole result. Only `hits` is required, and an empty list still
// satisfies that.
const json::Record<SearchResponse> &json_record(json::Tag<SearchResponse>) {
  using S = SearchResponse;
  static const json::Record<S> record{
      "SearchResponse", required("hits", &S::hits), defaulted("offset", &S::offset),
      defaulted("limit", &S::limit), defaulted("total_hits", &S::total_hits)};
  return record;
}

// The project type is required along with the name because Modrinth gives categories per project
// type, so the same name can occur more than once and the name alone does not identify an entry.
const json::Record<Category> &json_record(json::Tag<Category>) {
  static const json::Record<Category> record{"Category", required("name", &Category::name),
                                             required("project_type", &Category::project_type),
                                             defaulted("header", &Category::header)};
  return record;
}

// The supported project types are a list, as one loader can serve several. The key is defaulted,
// so a loader may arrive with an empty list.
const json::Record<Loader> &json_record(json::Tag<Loader>) {
  static const json::Record<Loader> record{
      "Loader", required("name", &Loader::name),
      defaulted("supported_project_types", &Loader::supported_project_types)};
  return record;
}

// `version_type` here describes a Minecraft version, not a project's build, so `version_type_rank`
// does not apply to it. The record's name, "GameVersion", is shorter than the type's, as with
// "Version" above.
const json::Record<ModrinthGameVersion> &json_record(json::Tag<ModrinthGameVersion>) {
  using G = ModrinthGameVersion;
  static const json::Record<G> record{"GameVersion", required("version", &G::version),
                                      defaulted("version_type", &G::version_type)};
  return record;
}

} // namespace tolva::modrinth
