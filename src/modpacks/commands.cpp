#include "modpacks/commands.hpp"

#include "modpacks/install_instance.hpp"

#include "auth/accounts.hpp"
#include "commands/operations.hpp"
#include "core/error.hpp"
#include "core/unicode.hpp"
#include "install/instance_records.hpp"
#include "install/progress.hpp"
#include "instances/instance.hpp"
#include "loader/target.hpp"
#include "modpacks/import.hpp"
#include "modpacks/install.hpp"
#include "modpacks/state.hpp"
#include "store/store.hpp"
#include <set>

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
    // The instance's own folder (its row is read under the lock already).
    const auto dir = instances::instance_dir(store.root, *instance);
    const auto state = read_modpack_state(conn, id, dir);
    return state ? write_modpack_status(*state) : Json(nullptr);
  });
}

Json modpack_install_command(const commands::CommandContext &context, const commands::Args &args) {
  ModpackInstallRequest request;
  request.archive = args.text("source");
  request.name = args.text("name");
  request.optional_paths = args.get<std::vector<std::string>>("optionalPaths");
  request.operation_id = args.text("operationId");
  request.store = &context.state<store::Store>();
  request.game = &context.state<core::GameSlot>();
  request.cancel = register_modpack_install_operation(context.state<core::InstallOperations>(),
                                                      request.operation_id);
  request.emit = [&context](const std::string &event, const Json &payload) {
    context.emit(event, payload);
  };
  try {
    Json reply = write_modpack_fetch_summary(install_modpack_instance(request));
    context.state<core::InstallOperations>().remove(request.operation_id);
    return reply;
  } catch (...) {
    context.state<core::InstallOperations>().remove(request.operation_id);
    throw;
  }
}

} // namespace tolva::modpacks
