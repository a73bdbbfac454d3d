#include "client_content/commands.hpp"

#include "client_content/rules.hpp"
#include "client_content/sync.hpp"
#include "client_profile/placement.hpp"
#include "client_profile/rules.hpp"
#include "commands/commands.hpp"
#include "commands/operations.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "instances/instance.hpp"
#include "store/store.hpp"
#include <algorithm>
#include <sys/stat.h>

namespace tolva::client_content {

Json apply_server_content_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  ContentSyncRequest request;
  request.instance_id = args.value("instanceId").get<std::int64_t>();
  request.server_key = args.text("serverKey");
  request.revision = args.text("revision");
  request.loader = args.optional_text("loader");
  request.files = args.decode("files", apply_files_from_json);
  request.remove_only = args.value("removeOnly").get<bool>();
  const std::optional<std::string> operation_id = args.optional_text("operationId");
  const store::Store &store = context.state<store::Store>();
  const std::optional<std::string> registered = core::trimmed_or_none(operation_id);
  return commands::run_operation(
      context.shell(), context.state<core::InstallOperations>(), operation_id, "download cancelled",
      [&](const std::optional<core::CancelToken> &token,
          const commands::OperationEvents &events) -> Json {
        const instances::InstanceWithDir instance =
            instances::load_instance_with_dir(store, request.instance_id);
        request.instance_dir = instance.dir;
        request.instance_loader = instance.loader;
        fetch::ProgressReporter reporter(
            [&events](std::string_view event, const Json &payload) {
              events.emit(std::string(event), payload);
            },
            registered);
        sync_client_mods(store, reporter, request, token ? &*token : nullptr);
        return Json(nullptr);
      });
}

} // namespace tolva::client_content
