#include "client_profile/commands.hpp"

#include "client_profile/plan.hpp"

#include "auth/accounts.hpp"
#include "client_profile/apply.hpp"
#include "client_profile/placement.hpp"
#include "client_profile/rules.hpp"
#include "commands/commands.hpp"
#include "commands/operations.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include <set>
#include <system_error>

namespace tolva::client_profile {

Json sync_client_profile_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  ApplyRequest request;
  request.server_key = args.text("serverKey");
  request.profile = args.decode("profile", client_profile_from_json);
  request.fallback_name = args.text("fallbackName");
  request.fallback_icon = args.optional_text("fallbackIcon");
  const std::optional<std::string> operation_id = args.optional_text("operationId");
  const store::Store &store = context.state<store::Store>();
  const std::optional<std::string> registered = core::trimmed_or_none(operation_id);
  return commands::run_operation(context.shell(), context.state<core::InstallOperations>(),
                                 operation_id, "download cancelled",
                                 [&](const std::optional<core::CancelToken> &token,
                                     const commands::OperationEvents &events) -> Json {
                                   fetch::ProgressReporter reporter(
                                       [&events](std::string_view event, const Json &payload) {
                                         events.emit(std::string(event), payload);
                                       },
                                       registered);
                                   request.now_secs = auth::unix_now_secs();
                                   return sync_result_to_json(apply_client_profile(
                                       store, reporter, request, token ? &*token : nullptr));
                                 });
}

Json plan_client_profile_sync_command(const commands::CommandContext &context,
                                      const commands::Args &args) {
  const std::string server_key = args.text("serverKey");
  const ClientProfile profile = args.decode("profile", client_profile_from_json);
  return plan_to_json(plan_profile_sync(context.state<store::Store>(), server_key, profile));
}

} // namespace tolva::client_profile
