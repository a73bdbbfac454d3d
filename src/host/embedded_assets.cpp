/*
 * Looks up front-end files in the generated table and adapts them to the asset-source interface.
 * Lookups are binary searches that hand out the stored compressed bytes; decompression happens
 * only when `decompress_asset` is called.
 */
#include "host/embedded_assets.hpp"

#include "core/encoding.hpp"
#include "core/error.hpp"
#include "embedded_assets_data.hpp"
#include "host/assets.hpp"

#include <algorithm>
#include <memory>

namespace tolva::host {

namespace {

EmbeddedAsset from_record(const generated::AssetRecord &record) {
  return EmbeddedAsset{record.path, record.content_type, record.plain_size, record.brotli};
}

class EmbeddedAssetSource final : public AssetSource {
public:
  std::optional<Asset> find(std::string_view path) const override {
    auto asset = find_asset(path == "/" ? std::string_view("/index.html") : path);
    if (!asset) {
      return std::nullopt;
    }
    // Over HTTP the text types name their encoding, as the folder source does.
    std::string type(asset->content_type);
    // "text/html" becomes "text/html; charset=utf-8", while "font/woff2" stays as recorded.
    if (type.rfind("text/", 0) == 0) {
      type += "; charset=utf-8";
    }
    return Asset{std::string(asset->brotli), std::move(type), true};
  }
};

} // namespace

std::shared_ptr<const AssetSource> embedded_asset_source() {
  static const auto source = std::make_shared<EmbeddedAssetSource>();
  return source;
}

// Depends on the generated records being sorted by path in `string_view` order. The search stops
// at the first path not less than the key, which may be a neighbour, hence the equality test.
std::optional<EmbeddedAsset> find_asset(std::string_view path) {
  const auto &records = generated::asset_records;
  auto it = std::lower_bound(
      records.begin(), records.end(), path,
      [](const generated::AssetRecord &record, std::string_view key) { return record.path < key; });
  if (it == records.end() || it->path != path) {
    return std::nullopt;
  }
  return from_record(*it);
}

std::vector<EmbeddedAsset> all_assets() {
  std::vector<EmbeddedAsset> out;
  out.reserve(generated::asset_records.size());
  for (const auto &record : generated::asset_records) {
    out.push_back(from_record(record));
  }
  return out;
}

// The recorded plain size goes to the decoder with the stream, and the added context puts the
// asset's path into any error.
std::string decompress_asset(const EmbeddedAsset &asset) {
  return with_context(fmt::format("decompressing {}", asset.path),
                      [&] { return brotli_decompress(asset.brotli, asset.plain_size); });
}

std::span<const std::string_view> inline_script_digests() {
  return generated::inline_script_digests;
}

std::span<const std::string_view> script_file_digests() { return generated::script_file_digests; }

} // namespace tolva::host
