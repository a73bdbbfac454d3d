// Installed content on disk and in `instance_content`: the listing that joins
// a content folder with its rows, enabling and disabling by renaming, the
// shader-loader test, and the three ways content leaves an instance (removal
// by the player with its orphaned dependencies, pruning of a project's
// replaced files, and removal of a project's files under other kinds).
//
// Disabled content is marked on disk only: a file by the suffix ".disabled",
// a data-pack folder by "pack.mcmeta" renamed to "pack.mcmeta.disabled".
// The routines take a base folder and a content key, so a world's data packs
// (base: the world folder, key: "datapack:{world}") use them too.
//
// Routines taking a `Connection` expect the caller to hold the database lock;
// `remove_other_project_files` takes it itself.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "install/loader_kind.hpp"
#include "instances/content_kind.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::content {

struct InstalledContentEntry {
  std::string filename; // as on disk, ".disabled" included
  bool enabled = false;
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::optional<std::string> version_number;
  std::uint64_t size = 0; // 0 for a data-pack folder
  // Set only in a world's data-pack listing: the world keeps the pack off.
  std::optional<bool> disabled_by_world;

  bool operator==(const InstalledContentEntry &) const = default;
};

// The reply form: keys in the order filename, enabled, project_id,
// version_id, version_number, size, absent values as null; then
// disabled_by_world, left out when not set.
const json::Record<InstalledContentEntry> &json_record(json::Tag<InstalledContentEntry>);

// The content folder of `kind` under `base`, joined with its rows of
// (instance, content key), ordered by the lowercased name. Never fails: a
// database or folder error only reduces what is listed.
std::vector<InstalledContentEntry> list_instance_content(store::Connection &conn,
                                                         std::int64_t instance_id,
                                                         const std::filesystem::path &base,
                                                         instances::ContentKind kind,
                                                         std::string_view content_key);

// The kind's folder under `base` for writing: refused ("refusing to write
// through symlink {}") when it is a link, so nothing is ever placed, renamed
// or deleted in a folder elsewhere.
std::filesystem::path writable_content_folder(const std::filesystem::path &base,
                                              instances::ContentKind kind);

// Renames the item to its enabled or disabled form; no table is touched.
// A data-pack folder keeps its name and its pack.mcmeta is renamed.
void set_content_enabled(const std::filesystem::path &base, instances::ContentKind kind,
                         std::string_view filename, bool enabled);

// "optifine" as the loader, or a mods entry whose lowercased name starts with
// "iris" or "oculus".
bool has_shader_loader(const std::filesystem::path &instance_dir, install::LoaderKind loader);

// Removes one listed item (its file or data-pack folder, its rows, its root's
// requirement rows) and, for instance content, the dependencies nothing else
// requires any more (only under their recorded names: a dependency the
// player had disabled keeps its file). Each entry and its rows go together:
// when the rows cannot be deleted the entry stays and the failure is
// thrown. Takes the database lock itself, never across deleting a folder
// tree: the caller must not hold it.
void remove_instance_content(store::LockedDatabase &db, std::int64_t instance_id,
                             const std::filesystem::path &base, instances::ContentKind kind,
                             std::string_view content_key, std::string_view filename);

// The file an install places for one project: the project id and the name of
// its chosen file (none when the version has no file).
struct NewContentFile {
  std::string project_id;
  std::optional<std::string> filename;
};

// Before an install places its files in `content_folder`: for each project
// being installed (a later entry of the same project wins), deletes the
// ".disabled" twin of every recorded file, and every recorded file other than
// the project's new one together with its row.
void prune_instance_content(store::Connection &conn, std::int64_t instance_id,
                            const std::filesystem::path &content_folder,
                            std::string_view content_key, const std::vector<NewContentFile> &files);

// Deletes what the project left under the other instance kinds (files, their
// ".disabled" twins, rows); rows under a world's key stay. Takes the database
// lock itself: the caller must not hold it.
void remove_other_project_files(store::LockedDatabase &db, std::int64_t instance_id,
                                const std::filesystem::path &base, std::string_view project_id,
                                instances::ContentKind kind);

} // namespace tolva::content
