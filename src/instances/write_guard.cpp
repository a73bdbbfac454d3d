/*
 * Decides whether a file may go under a name inside an instance folder. One function walks the
 * path prefix by prefix and hands back the joined path, the other weighs what already lies at the
 * target; both refuse by throwing.
 */
#include "instances/write_guard.hpp"

#include "core/error.hpp"
#include "core/paths.hpp"
#include "failure_catalogue.hpp"

#include <sys/stat.h>
#include <system_error>

namespace tolva::instances {

namespace fs = std::filesystem;

fs::path refuse_links_inside(const fs::path &instance_dir, const fs::path &relative) {
  fs::path current = instance_dir;
  for (const auto &component : relative) {
    if (!core::is_normal_component(component)) {
      throw failures::path_not_plain(relative.string());
    }
    current /= component;
    std::error_code error;
    const auto status = fs::symlink_status(current, error);
    if (!error && fs::is_symlink(status)) {
      throw failures::instance_write_through_link(current.string());
    }
  }
  return current;
}

bool target_needs_write(const fs::path &target, std::string_view filename,
                        const std::function<bool()> &same_contents, bool owned) {
  // lstat counts a dangling link as present, where stat would report nothing there and the
  // comparison below would be skipped.
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    return true;
  }
  if (same_contents()) {
    return false;
  }
  if (owned) {
    return true;
  }
  throw failures::content_differs(filename);
}

} // namespace tolva::instances
