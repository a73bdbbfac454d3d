/*
 * Binds the command name "launcher_partners" to a fetch of the partner list; its handler ignores
 * both parameters, returns the list as JSON and lets an exception from the fetch pass through
 * uncaught.
 */
#include "servers/partners/commands.hpp"

#include "core/config.hpp"
#include "servers/partners/partners.hpp"
#include "servers/public_servers/maker_api.hpp"

namespace tolva::servers::partners {

namespace {

Json launcher_partners_command(const commands::CommandContext &, const commands::Args &) {
  return write_partner_list(fetch_partners());
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"launcher_partners", Async, {}, launcher_partners_command},
  };
  // clang-format on
}

} // namespace tolva::servers::partners
