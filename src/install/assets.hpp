// The asset index of a version and its objects: the objects are fetched by
// hash into the verified store and placed, content-addressed, under
// `assets/objects`; the index itself is copied to `assets/indexes`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolva::install {

// One usable object of an index: its hash is 40 hexadecimal digits, kept in
// lower case.
struct AssetObject {
  std::string name;
  std::string hash;
  std::optional<std::uint64_t> size; // when the index gives a non-negative integer
};

struct AssetIndexObjects {
  std::vector<AssetObject> objects; // in ascending byte order of their names
  std::uint64_t skipped = 0;        // entries whose hash is not 40 hex digits
};

// The usable objects of an index document. Fails with the JSON reader's
// error, or with "no objects" when `objects` is missing or not an object.
// Members other than `hash` and `size` are ignored, of any kind; an entry
// that is not an object, or whose hash is unusable, is skipped (counted).
AssetIndexObjects parse_asset_index(std::string_view bytes);

// Lower-case 40-digit hexadecimal SHA-1, or nothing.
std::optional<std::string> asset_hash(std::string_view text);

// "{base}/{hh}/{hash}" on the publisher's resources service.
std::string asset_object_url(std::string_view resources_base, std::string_view hash);

// Where the verified store keeps an object: "{store}/assets/{hh}/{hash}".
std::filesystem::path asset_store_path(const std::filesystem::path &store_dir,
                                       std::string_view hash);

struct AssetPlacement {
  std::uint64_t linked = 0;
  std::uint64_t copied = 0;
  std::uint64_t present = 0; // destination already the store file (or a good copy)
  std::uint64_t missing = 0; // no store copy: skipped
};

// Writes the index copy "{assets}/indexes/{id}.json" (replacing it) and places
// every usable object at "{assets}/objects/{hh}/{hash}": a hard link to its
// store copy, or where linking fails a copy written to a temporary file and
// renamed into place. An existing destination that is not the store file is
// replaced the same way (a copy is kept when its content has the object's
// hash); a destination is never opened for writing. A destination of the
// object's size that has other links is taken for the store file unlooked
// (objects are linked from the store only), so a complete folder costs one
// test per object. Fails with
// "asset index has no objects", the JSON reader's error, the OS error of a
// folder, of the index copy or of a failed copy (placing stops there), or
// when `id` is not a plain file name.
AssetPlacement read_asset_index(const std::filesystem::path &store_dir, std::string_view id,
                                std::string_view index_bytes,
                                const std::filesystem::path &assets_dir);

// The first half of read_asset_index: the index copy alone.
void write_asset_index_copy(std::string_view id, std::string_view index_bytes,
                            const std::filesystem::path &assets_dir);

// The index copy of an install, from the store copy whose bytes were read:
// written as above and given the store copy's modification time, unless the
// copy already has the store copy's size and time (then nothing is read or
// written). True when it was written.
bool renew_asset_index_copy(std::string_view id, const std::filesystem::path &store_copy,
                            std::string_view index_bytes, const std::filesystem::path &assets_dir);

// Places already parsed objects (the second half of read_asset_index).
// `stored` names (by hash) the objects the caller's download set has just
// written to the store itself: regular files it made, which are linked
// without a look at them first.
AssetPlacement place_asset_objects(const std::filesystem::path &store_dir,
                                   const std::vector<AssetObject> &objects,
                                   const std::filesystem::path &assets_dir,
                                   const std::unordered_set<std::string_view> *stored = nullptr);

} // namespace tolva::install
