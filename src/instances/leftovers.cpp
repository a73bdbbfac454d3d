/*
 * Finds and deletes what a broken-off operation left behind. Staging folders are recognised by
 * name alone: `staged_for` recovers the instance folder's name from theirs, and
 * `remove_staging_of` deletes the matches while it holds that name's lock. `staging_prefix` and
 * `staging_lock_path` both take the name from `folder_name_of`, so they agree on odd paths. The
 * public removal routines log failures instead of passing them on.
 */
#include "instances/leftovers.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "install/folder_lock.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tolva::instances {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view staging_mark = ".pack-";
constexpr std::string_view parts_suffix = ".parts";

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The instance folder's name a staging folder's name belongs to: ".{name}.pack-{n}"
// or the same with ".parts"; nothing for any other name.
std::optional<std::string> staged_for(std::string_view entry) {
  // Also keeps `front` from being called on an empty name.
  if (entry.size() < 2 || entry.front() != '.') {
    return std::nullopt;
  }
  if (entry.ends_with(parts_suffix)) {
    entry.remove_suffix(parts_suffix.size());
  }
  // Searches from the end because a folder's name may itself contain the mark: ".a.pack-1.pack-2"
  // belongs to "a.pack-1". In ".foo.pack-12.parts" the suffix is cut first, the mark is at 4, and
  // characters 1 to 3 give "foo". A mark at 0 or 1 would leave no name.
  const std::size_t mark = entry.rfind(staging_mark);
  if (mark == std::string_view::npos || mark <= 1 ||
      !all_digits(entry.substr(mark + staging_mark.size()))) {
    return std::nullopt;
  }
  return std::string(entry.substr(1, mark - 1));
}

// Removes the staging folders in `instances` that belong to the folder
// `name`, while its lock is free; a running install keeps it.
void remove_staging_of(const fs::path &root, const fs::path &instances, const std::string &name) {
  // Held until the function returns, so an install taking the same lock cannot start staging while
  // its folders are being deleted.
  const auto lock = install::FolderLock::try_acquire(staging_lock_path(root, instances / name));
  if (!lock) {
    return;
  }
  std::error_code ec;
  // With `ec`, a directory that cannot be opened gives an empty loop. Advancing can still throw,
  // which the callers catch.
  for (const auto &entry : fs::directory_iterator(instances, ec)) {
    const std::string entry_name = entry.path().filename().string();
    if (staged_for(entry_name) != name) {
      continue;
    }
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) {
      core::logger("instances")
          ->warn("could not remove the unfinished staging folder {}: {}", entry.path().string(),
                 removed.message());
    }
  }
}

std::string folder_name_of(const fs::path &instance_dir) {
  std::string name = instance_dir.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) {
    name = "instance";
  }
  return name;
}

} // namespace

void remove_created_instance(const store::Store &store, const Instance &instance,
                             bool with_folder) {
  // Two separate tries, so a folder that cannot be removed does not keep the row from being
  // deleted.
  if (with_folder) {
    try {
      remove_instance_dir(store.root / "instances", instance_dir(store.root, instance));
    } catch (...) {
      core::logger("instances")
          ->warn("left the folder of instance {} after its operation failed", instance.id);
    }
  }
  try {
    store.with_db([&](store::Connection &conn) { delete_instance_row(conn, instance.id); });
  } catch (...) {
    core::logger("instances")
        ->warn("left the row of instance {} after its operation failed", instance.id);
  }
}

std::string staging_prefix(const fs::path &instance_dir) {
  return "." + folder_name_of(instance_dir) + std::string(staging_mark);
}

fs::path staging_lock_path(const fs::path &root, const fs::path &instance_dir) {
  return root / "tolva-install-locks" / (folder_name_of(instance_dir) + ".lock");
}

void remove_unfinished_staging(const fs::path &root, const fs::path &instance_dir) {
  try {
    remove_staging_of(root, instance_dir.parent_path(), folder_name_of(instance_dir));
  } catch (const std::exception &e) {
    core::logger("instances")->warn("could not look for unfinished staging folders: {}", e.what());
  }
}

void remove_all_unfinished_staging(const fs::path &root) {
  try {
    const fs::path instances = root / "instances";
    // Names are gathered before anything is deleted, so this scan does not run over a changing
    // directory. The set merges ".foo.pack-1" and ".foo.pack-1.parts" into one "foo", whose lock
    // is then tried once.
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(instances, ec)) {
      if (auto name = staged_for(entry.path().filename().string())) {
        names.insert(std::move(*name));
      }
    }
    for (const std::string &name : names) {
      remove_staging_of(root, instances, name);
    }
  } catch (const std::exception &e) {
    core::logger("instances")->warn("could not look for unfinished staging folders: {}", e.what());
  }
}

} // namespace tolva::instances
