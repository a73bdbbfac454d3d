// The table of every command the front end may call: name, mode, argument
// keys in parameter order with the kind the dispatcher checks, and the body
// (or, for a long operation, its registry, cancel text and body). Each
// module keeps its own lines beside its bodies; the table is their union in
// name order, the order of the list shared with the front end.
#include "analytics/commands.hpp"
#include "app/builtin_commands.hpp"
#include "app/dispatch.hpp"
#include "auth/commands.hpp"
#include "client_content/commands.hpp"
#include "client_profile/commands.hpp"
#include "content/commands.hpp"
#include "fetch/commands.hpp"
#include "install/commands.hpp"
#include "instances/commands.hpp"
#include "java/commands.hpp"
#include "launch/commands.hpp"
#include "loader/commands.hpp"
#include "maker_account/commands.hpp"
#include "microsoft/commands.hpp"
#include "modpacks/commands.hpp"
#include "modrinth/commands.hpp"
#include "servers/announcements/commands.hpp"
#include "servers/hosted/commands.hpp"
#include "servers/partners/commands.hpp"
#include "servers/public_servers/commands.hpp"
#include "servers/recent/commands.hpp"
#include "servers/share_links/commands.hpp"
#include "store/commands.hpp"

#include <algorithm>
#include <iterator>

namespace tolva::app {

const std::vector<CommandSpec> &command_table() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all;
    for (auto *lines : {
             builtin_command_lines,
             analytics::command_lines,
             auth::command_lines,
             client_content::command_lines,
             client_profile::command_lines,
             content::command_lines,
             fetch::command_lines,
             install::command_lines,
             instances::command_lines,
             java::command_lines,
             launch::command_lines,
             loader::command_lines,
             maker_account::command_lines,
             microsoft::command_lines,
             modpacks::command_lines,
             modrinth::command_lines,
             servers::announcements::command_lines,
             servers::hosted::command_lines,
             servers::partners::command_lines,
             servers::public_servers::command_lines,
             servers::recent::command_lines,
             servers::share_links::command_lines,
             store::command_lines,
         }) {
      std::ranges::move(lines(), std::back_inserter(all));
    }
    std::ranges::sort(all, {}, &CommandSpec::name);
    const auto twice = std::ranges::adjacent_find(all, {}, &CommandSpec::name);
    if (twice != all.end()) {
      fail("command {} is in the table twice", twice->name);
    }
    return all;
  }();
  return table;
}

} // namespace tolva::app
