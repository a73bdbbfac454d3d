#include "modpacks/commands.hpp"

#include "install/instance_records.hpp"
#include "instances/instance.hpp"
#include "modpacks/import.hpp"
#include "modpacks/state.hpp"

namespace tolva::modpacks {

Json modpack_inspect_command(const commands::CommandContext &, const commands::Args &args) {
  return write_modpack_inspection(inspect_mrpack(args.text("source")));
}

Json modpack_status_command(const commands::CommandContext &context, const commands::Args &args) {
  const auto id = args.get<std::int64_t>("instanceId");
  const store::Store &store = *context.launcher().store;
  return store.with_db([&](store::Connection &conn) -> Json {
    const auto instance = instances::get_instance(conn, id);
    if (!instance) {
      fail("instance not found");
    }
    // The instance's own folder (its row is read under the lock already).
    const auto dir = instances::instance_dir(store.root, *instance);
    const auto state = read_modpack_state(conn, id, dir);
    return state ? write_modpack_status(*state) : Json(nullptr);
  });
}

} // namespace tolva::modpacks
