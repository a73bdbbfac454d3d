/*
 * Holds the file replacement and the list collectors of the install code. The collectors keep
 * their input order, and their results are plain values that share nothing with the input.
 * Repeated addresses survive `collect_artifact_items` and go away only in
 * `collect_download_items`.
 */
#include "install/utilities.hpp"

#include "core/files.hpp"
#include "core/random.hpp"
#include "install/natives.hpp"
#include "install/publisher.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

namespace tolva::install {

void write_replacing(const std::filesystem::path &path, std::string_view bytes) {
  with_context(fmt::format("writing {}", path.string()), [&] {
    // Formatted: GCC 12 warns falsely about a "." + string sum at -O3.
    const std::filesystem::path temporary =
        path.parent_path() /
        fmt::format(".{}.tmp-{}", path.filename().string(), core::random_hex(6));
    // The temporary lies in the target's own folder because a rename cannot cross file systems.
    // O_EXCL makes an existing file of that name an error instead of overwriting it.
    core::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      throw_errno();
    }
    try {
      core::write_all(fd.get(), bytes);
      // Closing comes before the rename, so an error thrown here still leaves the old content at
      // `path`.
      fd.close_checked();
      if (::rename(temporary.c_str(), path.c_str()) != 0) {
        throw_errno();
      }
    } catch (...) {
      // The descriptor is released and the partial file removed before the error travels on to get
      // its context.
      fd.reset();
      ::unlink(temporary.c_str());
      throw;
    }
  });
}

std::vector<fetch::DownloadItem> collect_download_items(std::vector<fetch::DownloadItem> items) {
  std::unordered_set<std::string> seen;
  seen.reserve(items.size());
  std::vector<fetch::DownloadItem> out;
  out.reserve(items.size());
  for (auto &item : items) {
    // The set stores its own copy of the address, so the item can be moved out right after.
    if (seen.insert(item.url).second) {
      out.push_back(std::move(item));
    }
  }
  return out;
}

std::vector<fetch::DownloadItem> collect_artifact_items(const std::vector<Library> &first,
                                                        const std::vector<Library> &second) {
  std::vector<fetch::DownloadItem> out;
  const std::string base = libraries_base();
  for (const auto *list : {&first, &second}) {
    for (const auto &library : *list) {
      if (auto item = library_artifact_item(library, base)) {
        out.push_back(fetch::DownloadItem{item->url, item->sha1, std::nullopt});
      }
    }
  }
  return out;
}

std::vector<std::string> collect_install_entries(const std::vector<std::string> &keys,
                                                 const std::map<std::string, std::string> &values) {
  std::vector<std::string> out;
  for (const auto &key : keys) {
    auto found = values.find(key);
    if (found == values.end()) {
      continue;
    }
    // With an error code, a path that cannot be examined counts as no regular file and is skipped
    // instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(found->second, ec)) {
      out.push_back(found->second);
    }
  }
  return out;
}

} // namespace tolva::install
