#include "host/assets.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tolva::host {

namespace {

class FolderAssets final : public AssetSource {
public:
  explicit FolderAssets(std::filesystem::path root) {
    std::error_code ec;
    root_ = std::filesystem::canonical(root, ec);
    if (ec) {
      root_.clear();
    }
  }

  std::optional<Asset> find(std::string_view path) const override {
    if (root_.empty()) {
      return std::nullopt;
    }
    std::string_view relative = path == "/" ? std::string_view("/index.html") : path;
    if (!is_safe_asset_path(relative)) {
      return std::nullopt;
    }
    std::error_code ec;
    auto file = std::filesystem::canonical(root_ / std::filesystem::path(relative.substr(1)), ec);
    if (ec || !inside_root(file) || !std::filesystem::is_regular_file(file, ec)) {
      return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::ostringstream body;
    body << in.rdbuf();
    return Asset{body.str(), content_type_for(relative), false};
  }

private:
  bool inside_root(const std::filesystem::path &file) const {
    auto r = root_.begin();
    auto f = file.begin();
    for (; r != root_.end(); ++r, ++f) {
      if (f == file.end() || *r != *f) {
        return false;
      }
    }
    return true;
  }

  std::filesystem::path root_;
};

} // namespace

std::shared_ptr<const AssetSource> folder_assets(std::filesystem::path root) {
  return std::make_shared<FolderAssets>(std::move(root));
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto &[extension, type] : types) {
    if (path.size() >= extension.size() &&
        path.substr(path.size() - extension.size()) == extension) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

bool is_safe_asset_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') {
    return false;
  }
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

} // namespace tolva::host
