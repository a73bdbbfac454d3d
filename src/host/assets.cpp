/*
 * Serves front-end files from a folder on disk and supplies the path check and media-type lookup
 * used for that. A request passes two barriers: its text is checked before the disk is touched,
 * then the resolved file must still lie below the resolved root. Each lookup reads the file
 * afresh, so an edited file shows up on the next request. Every refusal or failure to open gives
 * the same empty result.
 */
#include "host/assets.hpp"

#include "core/paths.hpp"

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
    // Resolved once here, because `inside_root` compares it with resolved file paths; a root
    // reached through a link would otherwise match none of them. If it can't be resolved, the
    // empty root makes each `find` return nothing.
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
    // The leading "/" has to go: joining an absolute path with `/` would replace the root instead
    // of extending it. Resolving also follows links, so the check below sees the real target.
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
  // Compares whole path components, not characters: with root "/srv/dist", "/srv/dist/a.js" passes
  // while "/srv/dist-old/a.js" fails at the second name.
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
    // The length test keeps the subtraction from wrapping on short paths. Matching is
    // case-sensitive, so "/A.PNG" gets the fallback type.
    if (path.size() >= extension.size() &&
        path.substr(path.size() - extension.size()) == extension) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

bool is_safe_asset_path(std::string_view path) {
  // After the leading "/": names only, no "..", "." or empty one, no backslash;
  // a colon is a byte of a name.
  constexpr core::PathPolicy asset_path{
      .parent = core::PathPolicy::Parent::refuse,
      .root = core::PathPolicy::Root::refuse,
      .drive = core::PathPolicy::Drive::keep,
      .backslash = core::PathPolicy::Backslash::refuse,
      .dot = core::PathPolicy::Segment::refuse,
      .empty_segment = core::PathPolicy::Segment::refuse,
      .empty = core::PathPolicy::Empty::refuse,
      .links = core::PathPolicy::Links::follow,
  };
  return path.starts_with('/') && core::try_confine(path.substr(1), asset_path).has_value();
}

} // namespace tolva::host
