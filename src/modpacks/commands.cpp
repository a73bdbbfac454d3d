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
  const store::Store &store = context.state<store::Store>();
  return store.with_db([&](store::Connection &conn) -> Json {
    const auto instance = instances::get_instance(conn, id);
    if (!instance) {
      fail("instance not found");
    }
    // The folder follows from the instance's name and target, never a
    // stored path.
    const auto dir = install::instance_dir_for_spec(store, instances::spec_for_instance(*instance));
    const auto state = read_modpack_state(conn, id, dir);
    return state ? write_modpack_status(*state) : Json(nullptr);
  });
}

} // namespace tolva::modpacks
