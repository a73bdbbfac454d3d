#include "java/commands.hpp"

#include "failure_catalogue.hpp"
#include "java/discovery.hpp"
#include "java/probe_cache.hpp"
#include "java/provision.hpp"
#include "store/store.hpp"

namespace tolva::java {

namespace {

// The installed Javas, the data root's "runtimes" folder searched as well.
Json list_java_command(const commands::CommandContext &context, const commands::Args &) {
  // The table runs this command on the blocking pool, so the probes may block.
  const auto &store = context.state<store::Store>();
  return json::to_json(find_java_installations({store.root / "runtimes"}, system_places(),
                                               remembered_java_probe(store)));
}

// The probe of the program at `path`, or null.
Json probe_java_command(const commands::CommandContext &, const commands::Args &args) {
  const auto path = args.decode("path", [](const Json &value) { return value.get<std::string>(); });
  const auto installation = java_version_probe(path, java_probe_limit());
  return json::to_json(installation);
}

// Provisions the runtime published for `major` and answers its probe.
Json provision_java_command(const commands::CommandContext &context, const commands::Args &args) {
  const auto major =
      args.decode("major", [](const Json &value) { return value.get<std::uint32_t>(); });
  const auto component = runtime_component_for_major(major);
  if (!component) {
    throw failures::java_not_published(major);
  }
  const auto &store = context.state<store::Store>();
  const auto java = provision_runtime(store, store.root / "runtimes", *component);
  const auto probed = java_version_probe(java, java_probe_limit());
  if (!probed) {
    throw failures::java_does_not_run();
  }
  return json::to_json(*probed);
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"list_java", Blocking, {}, list_java_command},
      {"probe_java", Async, {text("path")}, probe_java_command},
      {"provision_java", Async, {u32("major")}, provision_java_command},
  };
  // clang-format on
}

} // namespace tolva::java
