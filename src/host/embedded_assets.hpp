// The front end compiled into the executable: every file of the built
// front end under its URL path, stored as one brotli stream (RFC 7932), with
// its media type. Both shells serve their pages from this table.
#pragma once

#include "core/encoding.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::host {

class AssetSource;

struct EmbeddedAsset {
  std::string_view path;         // beginning with "/"
  std::string_view content_type; // "text/html", "text/javascript", "font/woff2", ...
  std::size_t plain_size = 0;
  std::string_view brotli; // the stored, compressed bytes
};

// The entry at exactly `path` ("/index.html"); nothing for any other text.
std::optional<EmbeddedAsset> find_asset(std::string_view path);
// Every entry, sorted by path.
std::vector<EmbeddedAsset> all_assets();

// The file's bytes; fails when the stream is damaged or its size is not the
// recorded one.
std::string decompress_asset(const EmbeddedAsset &asset);
// One complete brotli stream to its bytes (core/encoding.hpp).
using core::brotli_decompress;

// "'sha256-<base64>'" of every inline script of the embedded HTML pages: what
// the content security policy admits besides the application's own files.
std::span<const std::string_view> inline_script_digests();
// The same digest of every script file in the table.
std::span<const std::string_view> script_file_digests();

// The table as the shells' asset source: "/" is the index page, bodies stay
// compressed (the headless shell sends them as they are to a client that
// accepts brotli).
std::shared_ptr<const AssetSource> embedded_asset_source();

} // namespace tolva::host
