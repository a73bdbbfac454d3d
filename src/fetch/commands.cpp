#include "fetch/commands.hpp"

#include "fetch/verified_store.hpp"
#include "store/store.hpp"

namespace tolva::fetch {

Json store_stats_command(const commands::CommandContext &context, const commands::Args &) {
  return store_stats(context.state<store::Store>().fetch.store_dir);
}

} // namespace tolva::fetch
