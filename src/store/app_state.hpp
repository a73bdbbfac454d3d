// The key-value table `app_state`: small facts the launcher keeps between
// starts (the installation id, seen announcements, Java probe results).
#pragma once

#include "store/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolva::store {

// The value under `key`, or nothing when no row has it. Runs under the
// caller's database lock.
std::optional<std::string> read_app_state(Connection &conn, std::string_view key);
// Inserts or replaces the value under `key`.
void write_app_state(Connection &conn, std::string_view key, std::string_view value);

} // namespace tolva::store
