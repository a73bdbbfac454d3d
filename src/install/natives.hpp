// Native libraries: the platform's native jars of a version, unpacked flat
// into an instance's `natives` folder.
#pragma once

#include "core/json.hpp"
#include "fetch/download.hpp"
#include "install/rules.hpp"
#include "install/version.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::install {

// One file of a library: its single address and the SHA-1 the version file
// gives. No size: a version file's sizes are not carried into downloads.
struct LibraryItem {
  std::string url;
  std::optional<std::string> sha1;

  bool operator==(const LibraryItem &) const = default;
};

// The native classifier's file for the platform's OS: "${arch}" in the
// classifier becomes "32" on "x86" and "64" on anything else.
std::optional<LibraryItem> native_artifact_item(const Library &library,
                                                const PlatformInfo &platform);

// The library's main file: its artifact (none when the URL is empty), else
// the Maven path of its name below its own `url` or the publisher's libraries
// service (trailing "/" of the base ignored; no SHA-1).
std::optional<LibraryItem> library_artifact_item(const Library &library);
std::optional<LibraryItem> library_artifact_item(const Library &library,
                                                 std::string_view libraries_base);

// Every library item of a version for this platform, in library order: the
// native item before the main item; a library that declares natives gets no
// coordinate-built address. Nothing is de-duplicated.
std::vector<LibraryItem> collect_library_downloads(const Version &version,
                                                   const PlatformInfo &platform,
                                                   const FeatureFlags &features);

// Download items with the same URL and SHA-1, no size, in the same order.
std::vector<fetch::DownloadItem> collect_version_records(const std::vector<LibraryItem> &items);

// Unpacks every allowed library's native jar found in the verified store into
// `natives_dir` (created with its parents), in library order; a jar that is
// not in the store is skipped. Returns the files written.
std::uint64_t extract_natives(const Version &version, const store::Store &store,
                              const PlatformInfo &platform, const FeatureFlags &features,
                              const std::filesystem::path &natives_dir);

// The record beside the natives folder of what it was last filled with.
std::filesystem::path natives_record_path(const std::filesystem::path &natives_dir);

// True when the natives folder holds exactly what its record says the last
// renewal left there (each file's size and time), from the same jars (their
// store paths, sizes, times and exclusions) that this version would unpack
// now. Reads the record and stats each file; reads no other file.
bool natives_in_place(const Version &version, const store::Store &store,
                      const PlatformInfo &platform, const FeatureFlags &features,
                      const std::filesystem::path &natives_dir);

// Removes the record and the folder (a failed removal is only logged),
// unpacks with extract_natives and writes the record of the result.
void renew_natives(const Version &version, const store::Store &store, const PlatformInfo &platform,
                   const FeatureFlags &features, const std::filesystem::path &natives_dir);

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
