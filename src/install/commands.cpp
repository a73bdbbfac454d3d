#include "install/commands.hpp"

#include "store/store.hpp"
#include "commands/operations.hpp"
#include "core/unicode.hpp"
#include "install/install.hpp"
#include "install/manifest.hpp"
#include "install/installed.hpp"
#include "install/instance_records.hpp"
#include "install/progress.hpp"

namespace tolva::install {

Json install_command(const commands::CommandContext &context, const commands::Args &args) {
  Spec spec = args.decode("spec", read_spec);
  std::optional<std::string> operation_id = args.optional_text("operationId");
  const store::Store &store = context.state<store::Store>();
  // The id the registry keeps (trimmed; blank registers nothing), which the
  // progress events carry too.
  std::optional<std::string> registered;
  if (operation_id && !core::trim_view(*operation_id).empty()) {
    registered = core::trim(*operation_id);
  }
  return commands::run_operation(
      context.shell(), context.state<core::InstallOperations>(), operation_id, "download cancelled",
      [&](const std::optional<core::CancelToken> &token,
          const commands::OperationEvents &events) -> Json {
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
            write_download_summary(summarize(install_version(progress, store, context.state<core::GameSlot>(), spec, version)));
        events.emit("install:done", summary);
        return summary;
      });
}

Json is_installed_command(const commands::CommandContext &context, const commands::Args &args) {
  Spec spec = args.decode("spec", read_spec);
  const store::Store &store = context.state<store::Store>();
  Version version = resolve_spec_version_json(store, spec);
  return is_spec_installed(store, spec, version);
}

Json list_versions_command(const commands::CommandContext &context, const commands::Args &) {
  return list_versions(context.state<store::Store>());
}

} // namespace tolva::install
