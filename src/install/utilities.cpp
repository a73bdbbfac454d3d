#include "install/utilities.hpp"

#include "core/files.hpp"
#include "install/natives.hpp"
#include "install/publisher.hpp"

#include <unordered_set>

namespace tolva::install {

void write_replacing(const std::filesystem::path &path, std::string_view bytes) {
  core::replace_file(path, [&](int fd) { core::write_all(fd, bytes); }, {0644, false});
}

std::vector<fetch::DownloadItem> collect_download_items(std::vector<fetch::DownloadItem> items) {
  std::unordered_set<std::string> seen;
  seen.reserve(items.size());
  std::vector<fetch::DownloadItem> out;
  out.reserve(items.size());
  for (auto &item : items) {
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
    std::error_code ec;
    if (std::filesystem::is_regular_file(found->second, ec)) {
      out.push_back(found->second);
    }
  }
  return out;
}

} // namespace tolva::install
