#include "install/commands.hpp"

#include "install/manifest.hpp"
#include "store/store.hpp"

namespace tolva::install {

namespace {

// {} -> the version manifest's versions, newest first, as {id, type, released}.
Json list_versions_command(const commands::CommandContext &context, const commands::Args &) {
  return list_versions(context.state<store::Store>());
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"list_versions", Async, {}, list_versions_command},
  };
  // clang-format on
}

} // namespace tolva::install
