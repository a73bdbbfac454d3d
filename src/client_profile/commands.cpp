/*
 * Connects two named commands to the profile planner and the profile sync. Both decode the server
 * key and profile in the same way; planning answers at once, while syncing hands back work that
 * runs later as a cancellable operation with progress.
 */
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
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include <set>
#include <system_error>

namespace tolva::client_profile {

namespace {

// Arguments are decoded here, not inside the work, so a decoding error surfaces before any work is
// returned. The work owns its request but holds the store by reference, so the store must outlive
// it.
commands::OperationWork sync_client_profile_command(const commands::CommandContext &context,
                                                    const commands::Args &args) {
  ApplyRequest request;
  request.server_key = args.text("serverKey");
  request.profile = args.decode("profile", client_profile_from_json);
  request.fallback_name = args.text("fallbackName");
  request.fallback_icon = args.optional_text("fallbackIcon");
  const store::Store &store = context.state<store::Store>();
  return [&store, request = std::move(request)](const commands::Operation &operation) mutable {
    fetch::ProgressReporter reporter(operation.emitter(), operation.id());
    // The clock is read when the work runs, so a new instance's creation time does not include any
    // wait beforehand. Writing to the captured request is why the lambda is mutable.
    request.now_secs = auth::unix_now_secs();
    return json::to_json(apply_client_profile(store, reporter, request, operation.cancel()));
  };
}

Json plan_client_profile_sync_command(const commands::CommandContext &context,
                                      const commands::Args &args) {
  const std::string server_key = args.text("serverKey");
  const ClientProfile profile = args.decode("profile", client_profile_from_json);
  return json::to_json(plan_profile_sync(context.state<store::Store>(), server_key, profile));
}

} // namespace

// The argument names here must match those the handlers read, so a rename has to be made in both
// places. "operationId" is declared here but not read by the handler above.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"plan_client_profile_sync", Sync, {text("serverKey"), any("profile")}, plan_client_profile_sync_command},
      {"sync_client_profile", Async, {text("serverKey"), any("profile"), text("fallbackName"), opt_text("fallbackIcon"), opt_text("operationId")}, long_operation<core::InstallOperations>("download cancelled", sync_client_profile_command)},
  };
  // clang-format on
}

} // namespace tolva::client_profile
