#include "client_content/commands.hpp"

#include "client_content/rules.hpp"
#include "client_content/sync.hpp"
#include "client_profile/placement.hpp"
#include "client_profile/rules.hpp"
#include "commands/commands.hpp"
#include "commands/operations.hpp"
#include "core/files.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "instances/instance.hpp"
#include "store/store.hpp"
#include <algorithm>
#include <sys/stat.h>

namespace tolva::client_content {

namespace {

commands::OperationWork apply_server_content_command(const commands::CommandContext &context,
                                                     const commands::Args &args) {
  ContentSyncRequest request;
  request.instance_id = args.value("instanceId").get<std::int64_t>();
  request.server_key = args.text("serverKey");
  request.revision = args.text("revision");
  request.loader = args.optional_text("loader");
  request.files = args.decode("files", apply_files_from_json);
  request.remove_only = args.value("removeOnly").get<bool>();
  const store::Store &store = context.state<store::Store>();
  return [&store, request = std::move(request)](const commands::Operation &operation) mutable {
    const instances::InstanceWithDir instance =
        instances::load_instance_with_dir(store, request.instance_id);
    request.instance_dir = instance.dir;
    request.instance_loader = instance.loader;
    fetch::ProgressReporter reporter(operation.emitter(), operation.id());
    sync_client_mods(store, reporter, request, operation.cancel());
    return Json(nullptr);
  };
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"apply_server_content", Async, {i64("instanceId"), text("serverKey"), text("revision"), opt_text("loader"), any("files"), boolean("removeOnly"), opt_text("operationId")}, long_operation<core::InstallOperations>("download cancelled", apply_server_content_command)},
  };
  // clang-format on
}

} // namespace tolva::client_content
