// The key-value table `app_state`: the installation's analytics id and the
// announcement keys the user has already seen.
#pragma once

#include "store/app_state.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::analytics {

inline constexpr std::string_view install_id_key = "install_id";
inline constexpr std::string_view seen_announcements_key = "launcher_announcements_seen";
// The seen list keeps only the newest keys beyond this many.
inline constexpr std::size_t seen_announcements_limit = 200;

using store::read_app_state;
using store::write_app_state;

// A new installation id: 128 bits from the system's secure random source,
// written as 32 lowercase hexadecimal digits.
std::string make_install_id();

// The stored installation id; when there is none (or it cannot be read) a
// new one is stored, never replacing a row that exists. Nothing when the
// new id cannot be written. Runs under the caller's database lock.
std::optional<std::string> ensure_install_id(store::Connection &conn);

// The seen announcement keys, oldest first. Any failure to read them (no
// row, a database error, a value that is not a JSON array of texts) gives
// the empty list.
std::vector<std::string> get_seen_announcements(const store::Store &store);

// Appends the keys not yet seen (empty texts skipped, each key once) and
// keeps the newest 200. An empty list reads and writes nothing. A database
// failure of the write is thrown and leaves the stored list as it was.
void mark_announcements_seen(const store::Store &store, const std::vector<std::string> &keys);

} // namespace tolva::analytics
