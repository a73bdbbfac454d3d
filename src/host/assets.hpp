// The front end the shell serves, looked up by URL path. The built-in asset
// table is one (embedded_assets.hpp); the files of a built `dist/` folder are
// another, for front-end work in a build with the test seams.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::host {

struct Asset {
  std::string body;
  std::string content_type;
  // The body is brotli-compressed (RFC 7932).
  bool brotli = false;
};

class AssetSource {
public:
  virtual ~AssetSource() = default;
  // The asset at an absolute URL path such as "/index.html"; "/" is the
  // index page. Nothing for an unknown path or one that tries to leave the
  // front end (".." segments, backslashes, NUL).
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

// Files below `root`; a path that resolves outside it (through "..", or a
// link) is not found.
std::shared_ptr<const AssetSource> folder_assets(std::filesystem::path root);

// The content type of a path, by its extension.
std::string content_type_for(std::string_view path);

// True for a URL path that stays inside the front end: starts with "/", no
// empty, "." or ".." segment, no backslash or NUL.
bool is_safe_asset_path(std::string_view path);

} // namespace tolva::host
