// Native libraries: the platform's native jars of a version, unpacked flat
// into an instance's `natives` folder.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::install {

// The most bytes one native jar may unpack to. Real native jars hold a few
// megabytes; the cap stops a crafted archive from filling the disk.
inline constexpr std::uint64_t native_extract_limit = std::uint64_t{512} << 20;

// Where an archive entry lands when unpacked flat, or nothing when it is
// skipped. Both "/" and "\" separate components; "." and empty components are
// dropped and ".." climbs one level (above the top, the entry is skipped); a
// drive prefix ("C:") at the start is dropped; a NUL anywhere skips the entry.
struct NativeEntryName {
  std::string path; // the cleaned path, components joined with "/"
  std::string file; // its last component: the name in the natives folder
};
std::optional<NativeEntryName> native_entry_name(std::string_view stored_name);

// The string members of a JSON array in order; other members are passed over.
std::vector<std::string> collect_natives_entries(const Json &array);

// The prefixes a library's `extract` excludes: the string members of its
// `exclude` array when that is an array, else the single "META-INF/".
std::vector<std::string> native_exclusions(const std::optional<Json> &extract);

// Unpacks the jar's files, flat, into `natives_dir` (which must exist):
// directory entries (a stored name ending in "/" or "\"), unsafe names and
// entries whose cleaned path begins with an exclusion are skipped; a later
// file of the same name replaces an earlier one. Targets are opened without
// following links and no link is ever created. Returns the files written.
// A jar that is not a ZIP archive fails with "opening {jar}".
std::uint64_t extract_native_jar(const std::filesystem::path &jar,
                                 const std::vector<std::string> &exclusions,
                                 const std::filesystem::path &natives_dir,
                                 std::uint64_t limit = native_extract_limit);

} // namespace tolva::install
