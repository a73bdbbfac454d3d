#include "fetch/commands.hpp"

#include "fetch/verified_store.hpp"
#include "store/store.hpp"

namespace tolva::fetch {

namespace {

// `store_stats`: the store folder's file count, bytes and root.
Json store_stats_command(const commands::CommandContext &context, const commands::Args &) {
  return json::to_json(store_stats(context.state<store::Store>().fetch.store_dir));
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"store_stats", Blocking, {}, store_stats_command},
  };
  // clang-format on
}

} // namespace tolva::fetch
