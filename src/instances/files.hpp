// Looking into an instance's folder and handing things to the desktop: the
// folder listing and file tail of the instance page, opening a path inside
// an instance, and opening a web address.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::instances {

// `instance_file_tail` reads at most this many bytes (512 KiB).
inline constexpr std::uint64_t instance_tail_limit = 524288;

// Joins a relative path (either separator) inside the instance folder and
// makes sure it stays there. Refused with "{} leaves the instance directory"
// when the text itself leaves (a "..", a root or leading separator, a drive
// prefix, a NUL), and with "{} resolves outside the instance directory" when
// a link on the way leads outside the real instance folder; the deepest
// existing part of the path is checked, so a link to a place that does not
// exist yet is caught too. Gives the real path (links resolved) when the
// whole path exists, else the joined path. Reads metadata only.
std::filesystem::path resolve_in_instance(const std::filesystem::path &instance_dir,
                                          std::string_view relative);

// The full Unicode lower-case form of a name, the sort key of listings.
std::string lowercase_name(std::string_view text);

// One entry of a folder listing.
struct InstanceFileEntry {
  std::string name;                     // invalid UTF-8 replaced by U+FFFD
  bool is_dir = false;                  // a folder and not a link
  std::optional<std::uint64_t> size;    // exactly when not a folder
  std::optional<std::uint64_t> items;   // exactly when a folder; 0 when unreadable
  std::optional<std::int64_t> modified; // whole seconds since 1970; none before
  std::optional<std::int64_t> created;

  bool operator==(const InstanceFileEntry &) const = default;
};

// The reply form: every key in field order, absent values as null.
const json::Record<InstanceFileEntry> &json_record(json::Tag<InstanceFileEntry>);

// The entries of the folder `path` names: folders first, then by the
// lowercased name (full Unicode mapping) in UTF-8 byte order. A missing path
// or a file gives the empty list.
std::vector<InstanceFileEntry> list_instance_dir(const std::filesystem::path &instance_dir,
                                                 std::string_view path);

// The last at most `limit` bytes of the file `path` names, decoded as UTF-8
// with each invalid sequence as U+FFFD. "{} is not a file" for a missing
// path or anything but a regular file.
std::string read_instance_file_tail(const std::filesystem::path &instance_dir,
                                    std::string_view path, std::uint64_t limit);

// The folder of the instance with the id; "no instance with id {}" when no
// row has it, or the text of the lookup failure.
std::filesystem::path instance_dir_by_id(const store::Store &store, std::int64_t id);

// `instance_files`: JSON array of entries.
Json instance_files(const store::Store &store, std::int64_t id, const std::string &path);
// `instance_file_tail`: JSON string.
Json instance_file_tail(const store::Store &store, std::int64_t id, const std::string &path);
// `open_instance_path`: creates a missing target as a folder, then opens it;
// null.
Json open_instance_path(const store::Store &store, std::int64_t id, const std::string &path);

} // namespace tolva::instances
