#include "content/files.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "install/loader_kind.hpp"
#include "instances/files.hpp"
#include "instances/write_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace tolva::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view disabled_suffix = ".disabled";

using core::DirHandle;

struct RowData {
  std::string project_id;
  std::string version_id;
  std::optional<std::string> version_number;
};

// The names of a folder's entries in listing order; nothing when it cannot
// be read.
std::vector<std::string> folder_names(const fs::path &folder) {
  std::vector<std::string> names;
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) {
    return names;
  }
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  return names;
}

bool is_regular(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A real folder (a link, even to a folder, is not one): what is renamed or
// deleted inside it must lie in the content folder itself.
bool is_real_dir(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Deletes a file (a link itself, never its target); a missing one is fine.
void remove_file_if_present(const fs::path &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw_errno();
  }
}

void rename_replacing(const fs::path &from, const fs::path &to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw_errno();
  }
}

// Runs `step`; a failure comes out as `context` with the OS error as its
// only cause (not the inner context of the file helpers).
template <typename Step> void with_os_context(const std::string &context, Step &&step) {
  try {
    step();
  } catch (const std::exception &error) {
    if (const OsError *os = find_in_chain<OsError>(error)) {
      try {
        throw *os;
      } catch (...) {
        std::throw_with_nested(Error(context));
      }
    }
    std::throw_with_nested(Error(context));
  }
}

// Rows of one text column; a row that cannot be read is skipped. A failure
// of the statement itself is thrown.
std::vector<std::string> read_one_column(store::Statement &statement) {
  std::vector<std::string> out;
  while (statement.step()) {
    try {
      out.push_back(statement.column_text(0));
    } catch (const std::exception &) {
      // Skipped as documented: the other rows still answer.
    }
  }
  return out;
}

// Rows of two text columns; a row that cannot be read is skipped. A failure
// of the statement itself is thrown.
std::vector<std::pair<std::string, std::string>> read_pairs(store::Statement &statement) {
  std::vector<std::pair<std::string, std::string>> out;
  while (statement.step()) {
    try {
      out.emplace_back(statement.column_text(0), statement.column_text(1));
    } catch (const std::exception &) {
      // Skipped as documented: the other rows still answer.
    }
  }
  return out;
}

// Removes the file or folder at `path` together with its rows: the entry is
// first moved aside within its folder (one rename, however big the tree),
// then `delete_rows` runs in one transaction under the database lock, and
// only once that is committed is the moved entry deleted, without the lock.
// When the rows cannot be deleted the entry is moved back, so a row never
// outlives its file or the other way round, and the failure is reported
// under `context`. A missing entry only loses its rows.
template <typename Rows>
void remove_with_rows(store::LockedDatabase &db, const fs::path &path, bool tree,
                      const std::string &context, Rows &&delete_rows) {
  const fs::path aside = path.parent_path() / ("." + path.filename().string() + ".removing");
  bool moved = false;
  with_os_context(context, [&] {
    if (!tree && is_real_dir(path)) {
      throw_errno(EISDIR);
    }
    core::remove_tree_nofollow(aside); // left by an attempt that was cut short
    if (::rename(path.c_str(), aside.c_str()) == 0) {
      moved = true;
    } else if (errno != ENOENT) {
      throw_errno();
    }
  });
  try {
    store::DbGuard guard(db);
    store::Transaction transaction(*guard);
    delete_rows(*guard);
    transaction.commit();
  } catch (...) {
    if (moved) {
      ::rename(aside.c_str(), path.c_str());
    }
    std::throw_with_nested(Error(context));
  }
  if (moved) {
    with_os_context(context, [&] { core::remove_tree_nofollow(aside); });
  }
}

} // namespace

fs::path writable_content_folder(const fs::path &base, instances::ContentKind kind) {
  return instances::refuse_links_inside(base, fs::path(content_folder_name(kind)));
}

const json::Record<InstalledContentEntry> &json_record(json::Tag<InstalledContentEntry>) {
  using E = InstalledContentEntry;
  static const json::Record<E> record{
      "InstalledContentEntry",
      json::required("filename", &E::filename),
      json::required("enabled", &E::enabled),
      json::optional("project_id", &E::project_id),
      json::optional("version_id", &E::version_id),
      json::optional("version_number", &E::version_number),
      json::required("size", &E::size),
      json::optional("disabled_by_world", &E::disabled_by_world).omit_if_absent()};
  return record;
}

std::vector<InstalledContentEntry>
list_instance_content(store::Connection &conn, std::int64_t instance_id, const fs::path &base,
                      instances::ContentKind kind, std::string_view content_key) {
  std::map<std::string, RowData> rows;
  try {
    store::Statement statement(conn, "SELECT filename, project_id, version_id, version_number\n"
                                     "           FROM instance_content WHERE instance_id = ?1 "
                                     "AND kind = ?2");
    statement.bind(1, instance_id).bind(2, content_key);
    while (statement.step()) {
      try {
        rows.emplace(statement.column_text(0),
                     RowData{statement.column_text(1), statement.column_text(2),
                             statement.column_optional_text(3)});
      } catch (const std::exception &) {
        // The file is still listed, without what its row would add.
      }
    }
  } catch (const std::exception &) {
    // What was read before the failure is kept; the files are listed anyway.
  }

  const fs::path folder = content_folder(base, kind);
  std::vector<std::pair<std::string, InstalledContentEntry>> keyed;
  auto fill_row = [&](InstalledContentEntry &entry, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
      auto found = rows.find(std::string(name));
      if (found != rows.end()) {
        entry.project_id = found->second.project_id;
        entry.version_id = found->second.version_id;
        entry.version_number = found->second.version_number;
        return;
      }
    }
  };
  for (const std::string &raw : folder_names(folder)) {
    const fs::path path = folder / raw;
    InstalledContentEntry entry;
    entry.filename = core::decode_utf8_lossy(raw);
    struct stat followed {};
    const bool is_dir = ::stat(path.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
    if (kind == instances::ContentKind::datapack && is_dir) {
      entry.enabled = is_regular(path / "pack.mcmeta");
      if (!entry.enabled && !is_regular(path / "pack.mcmeta.disabled")) {
        continue;
      }
      fill_row(entry, {entry.filename});
      entry.size = 0;
    } else {
      entry.enabled = !entry.filename.ends_with(disabled_suffix);
      const std::string_view base_name = instances::strip_disabled_suffixes(entry.filename);
      if (!base_name.ends_with(".jar") && !base_name.ends_with(".zip")) {
        continue;
      }
      struct stat own {};
      if (::lstat(path.c_str(), &own) != 0) {
        continue; // gone since the listing
      }
      fill_row(entry, {base_name, entry.filename});
      entry.size = static_cast<std::uint64_t>(own.st_size);
    }
    std::string key = instances::lowercase_name(entry.filename);
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<InstalledContentEntry> out;
  out.reserve(keyed.size());
  for (auto &item : keyed) {
    out.push_back(std::move(item.second));
  }
  return out;
}

void set_content_enabled(const fs::path &base, instances::ContentKind kind,
                         std::string_view filename, bool enabled) {
  const fs::path folder = writable_content_folder(base, kind);
  const fs::path path = folder / std::string(filename);
  instances::ensure_plain_filename(folder, path);
  if (kind == instances::ContentKind::datapack && is_real_dir(path)) {
    const fs::path on = path / "pack.mcmeta";
    const fs::path off = path / "pack.mcmeta.disabled";
    with_context(fmt::format("changing datapack state for {}", filename),
                 [&] { enabled ? rename_replacing(off, on) : rename_replacing(on, off); });
    return;
  }
  const std::string base_name(instances::strip_disabled_suffixes(filename));
  const std::string target_name = enabled ? base_name : base_name + std::string(disabled_suffix);
  const fs::path target = folder / target_name;
  if (target.compare(path) == 0) {
    return;
  }
  instances::ensure_plain_filename(folder, target);
  with_context(fmt::format("renaming {} to {}", path.string(), target.string()),
               [&] { rename_replacing(path, target); });
}

bool has_shader_loader(const fs::path &instance_dir, install::LoaderKind loader) {
  if (loader == install::LoaderKind::optifine) {
    return true;
  }
  for (const std::string &name : folder_names(instance_dir / "mods")) {
    const std::string lower = instances::lowercase_name(core::decode_utf8_lossy(name));
    if (lower.starts_with("iris") || lower.starts_with("oculus")) {
      return true;
    }
  }
  return false;
}

void remove_instance_content(store::LockedDatabase &db, std::int64_t instance_id,
                             const fs::path &base, instances::ContentKind kind,
                             std::string_view content_key, std::string_view filename) {
  const std::string base_name(instances::strip_disabled_suffixes(filename));

  std::optional<std::string> root;
  std::vector<std::string> candidates;
  {
    store::DbGuard guard(db);
    try {
      store::Statement statement(*guard, "SELECT project_id FROM instance_content WHERE "
                                         "instance_id = ?1 AND kind = ?2 AND filename IN (?3, "
                                         "?4) LIMIT 1");
      statement.bind(1, instance_id).bind(2, content_key).bind(3, filename).bind(4, base_name);
      if (statement.step()) {
        root = statement.column_text(0);
      }
    } catch (const std::exception &) {
      root.reset();
    }
    if (content_key == content_kind_name(kind) && root) {
      try {
        store::Statement statement(*guard, "SELECT project_id FROM instance_content_requirements "
                                           "WHERE instance_id = ?1 AND root_project = ?2 AND "
                                           "explicit = 0");
        statement.bind(1, instance_id).bind(2, *root);
        candidates = read_one_column(statement);
      } catch (const std::exception &) {
        candidates.clear();
      }
    }
  }

  const fs::path folder = writable_content_folder(base, kind);
  const fs::path path = folder / std::string(filename);
  instances::ensure_plain_filename(folder, path);
  const bool tree = kind == instances::ContentKind::datapack && is_real_dir(path);
  remove_with_rows(
      db, path, tree, fmt::format("removing {}", filename), [&](store::Connection &conn) {
        store::Statement items(conn, "DELETE FROM instance_content\n"
                                     "          WHERE instance_id = ?1 AND kind = ?2 "
                                     "AND filename IN (?3, ?4)");
        items.bind(1, instance_id).bind(2, content_key).bind(3, filename).bind(4, base_name);
        items.run();
        if (root) {
          store::Statement requirements(conn, "DELETE FROM "
                                              "instance_content_requirements WHERE "
                                              "instance_id = ?1 AND root_project = ?2");
          requirements.bind(1, instance_id).bind(2, *root);
          requirements.run();
        }
      });

  for (const std::string &candidate : candidates) {
    std::vector<std::pair<std::string, std::string>> rows;
    {
      store::DbGuard guard(db);
      try {
        store::Statement count(*guard, "SELECT count(*) FROM instance_content_requirements WHERE "
                                       "instance_id = ?1 AND project_id = ?2");
        count.bind(1, instance_id).bind(2, candidate);
        if (!count.step() || count.column_int64(0) != 0) {
          continue;
        }
      } catch (const std::exception &) {
        continue;
      }
      store::Statement files(*guard, "SELECT kind, filename FROM instance_content WHERE "
                                     "instance_id = ?1 AND project_id = ?2");
      files.bind(1, instance_id).bind(2, candidate);
      rows = read_pairs(files);
    }
    for (const auto &[key, name] : rows) {
      const std::optional<instances::ContentKind> row_kind = instances::content_kind_from_name(key);
      if (!row_kind) {
        continue; // a world's data pack is never an orphan of instance content
      }
      const fs::path row_folder = writable_content_folder(base, *row_kind);
      const fs::path row_path = row_folder / name;
      instances::ensure_plain_filename(row_folder, row_path);
      // Only the recorded name goes: a dependency the player had disabled
      // keeps its ".disabled" file, listed from then on without project data.
      remove_with_rows(
          db, row_path, false, fmt::format("removing orphaned dependency {}", name),
          [&](store::Connection &conn) {
            store::Statement remove(conn, "DELETE FROM instance_content WHERE "
                                          "instance_id = ?1 AND kind = ?2 AND "
                                          "filename = ?3");
            remove.bind(1, instance_id).bind(2, content_kind_name(*row_kind)).bind(3, name);
            remove.run();
          });
    }
  }
}

void prune_instance_content(store::Connection &conn, std::int64_t instance_id,
                            const fs::path &content_folder, std::string_view content_key,
                            const std::vector<NewContentFile> &files) {
  std::map<std::string, std::string> new_names;
  for (const NewContentFile &file : files) {
    if (file.filename) {
      new_names[file.project_id] = *file.filename;
    }
  }
  if (new_names.empty()) {
    return;
  }
  // Only the rows of the new files' projects, through the project index: an
  // install of many files would otherwise read every row of the kind once
  // for each file.
  store::Statement select(conn,
                          "SELECT filename FROM instance_content\n"
                          "          WHERE instance_id = ?1 AND kind = ?2 AND project_id = ?3");
  select.bind(1, instance_id).bind(2, content_key);
  auto delete_file = [&](const fs::path &path) {
    instances::ensure_plain_filename(content_folder, path);
    with_os_context(fmt::format("removing {}", path.string()),
                    [&] { remove_file_if_present(path); });
  };
  for (const auto &[project, new_name] : new_names) {
    select.reset();
    select.bind(3, project);
    for (const std::string &name : read_one_column(select)) {
      delete_file(content_folder / (name + std::string(disabled_suffix)));
      if (name == new_name) {
        continue;
      }
      delete_file(content_folder / name);
      store::Statement remove(conn, "DELETE FROM instance_content\n"
                                    "              WHERE instance_id = ?1 AND kind = ?2 AND "
                                    "filename = ?3");
      remove.bind(1, instance_id).bind(2, content_key).bind(3, name);
      remove.run();
    }
  }
}

void remove_other_project_files(store::LockedDatabase &db, std::int64_t instance_id,
                                const fs::path &base, std::string_view project_id,
                                instances::ContentKind kind) {
  store::DbGuard guard(db);
  store::Connection &conn = guard.connection();
  std::vector<std::pair<std::string, std::string>> rows;
  {
    store::Statement select(conn, "SELECT kind, filename FROM instance_content\n"
                                  "          WHERE instance_id = ?1 AND project_id = ?2 AND "
                                  "kind != ?3");
    select.bind(1, instance_id).bind(2, project_id).bind(3, content_kind_name(kind));
    while (select.step()) {
      // Unlike the other walks, a row that cannot be read ends this one: the
      // install must not go on with half of the project's old files.
      rows.emplace_back(select.column_text(0), select.column_text(1));
    }
  }
  for (const auto &[key, name] : rows) {
    const std::optional<instances::ContentKind> row_kind = instances::content_kind_from_name(key);
    if (!row_kind) {
      continue;
    }
    const fs::path folder = writable_content_folder(base, *row_kind);
    for (const std::string &candidate : {name, name + std::string(disabled_suffix)}) {
      const fs::path path = folder / candidate;
      instances::ensure_plain_filename(folder, path);
      with_os_context(fmt::format("removing {}", path.string()),
                      [&] { remove_file_if_present(path); });
    }
    store::Statement remove(conn, "DELETE FROM instance_content\n"
                                  "              WHERE instance_id = ?1 AND kind = ?2 AND "
                                  "filename = ?3");
    remove.bind(1, instance_id).bind(2, key).bind(3, name);
    remove.run();
  }
}

} // namespace tolva::content
