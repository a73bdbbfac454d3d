#include "install/commands.hpp"

#include "app/launcher.hpp"
#include "commands/operations.hpp"
#include "core/unicode.hpp"
#include "install/install.hpp"
#include "install/installed.hpp"
#include "install/instance_records.hpp"
#include "install/progress.hpp"

namespace tolva::install {

Json install_command(const commands::CommandContext &context, const commands::Args &args) {
  Spec spec = args.decode("spec", read_spec);
  std::optional<std::string> operation_id = args.optional_text("operationId");
  store::Launcher &launcher = context.launcher();
  // The id the registry keeps (trimmed; blank registers nothing), which the
  // progress events carry too.
  const std::optional<std::string> registered = core::trimmed_or_none(operation_id);
  return commands::run_operation(
      context.shell(), launcher.operations, operation_id, "download cancelled",
      [&](const std::optional<core::CancelToken> &token,
          const commands::OperationEvents &events) -> Json {
        const store::Store &store = *launcher.store;
        ensure_no_unfinished_modpack(store, spec);
        const core::CancelToken *cancel = token ? &*token : nullptr;
        Version version =
            resolve_spec_version_json(store, spec, LocalCopy::replace_unparsable, cancel);
        ProgressContext progress{[&events](std::string_view event, const Json &payload) {
                                   events.emit(std::string(event), payload);
                                 },
                                 registered, token};
        progress.check_cancelled();
        Json summary =
            write_download_summary(summarize(install_version(progress, launcher, spec, version)));
        events.emit("install:done", summary);
        return summary;
      });
}

Json is_installed_command(const commands::CommandContext &context, const commands::Args &args) {
  Spec spec = args.decode("spec", read_spec);
  const store::Store &store = *context.launcher().store;
  Version version = resolve_spec_version_json(store, spec);
  return is_spec_installed(store, spec, version);
}

} // namespace tolva::install
