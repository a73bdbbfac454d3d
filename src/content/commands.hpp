// The content and world commands: the arguments read from the request, then
// the routines of content_files.hpp, worlds.hpp and worlds_datapacks.hpp.
// Each failure becomes the reply text at the command boundary.
#pragma once

#include "commands/commands.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <string_view>

namespace tolva::content {

// The bodies over the launcher state, for callers without a request.
Json installed_content(const store::Store &store, std::int64_t instance_id, std::string_view kind);
Json set_installed_content_enabled(const store::Store &store, std::int64_t instance_id,
                                   std::string_view kind, std::string_view filename, bool enabled);
Json shader_support(const store::Store &store, std::int64_t instance_id);
Json remove_installed_content(const store::Store &store, std::int64_t instance_id,
                              std::string_view kind, std::string_view filename);
Json list_worlds(const store::Store &store, std::int64_t instance_id);

// This module's lines of the command table.
std::vector<commands::CommandSpec> command_lines();

} // namespace tolva::content
