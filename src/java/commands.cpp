#include "java/commands.hpp"

#include "java/discovery.hpp"
#include "java/probe_cache.hpp"
#include "java/provision.hpp"
#include "store/store.hpp"

namespace tolva::java {

Json list_java_command(const commands::CommandContext &context, const commands::Args &) {
  // The table runs this command on the blocking pool, so the probes may block.
  const auto &store = context.state<store::Store>();
  Json out = Json::array();
  for (const auto &installation : find_java_installations(
           {store.root / "runtimes"}, system_places(), remembered_java_probe(store))) {
    out.push_back(to_json_value(installation));
  }
  return out;
}

Json probe_java_command(const commands::CommandContext &, const commands::Args &args) {
  const auto path = args.decode("path", [](const Json &value) { return value.get<std::string>(); });
  const auto installation = java_version_probe(path, java_probe_limit());
  return installation ? to_json_value(*installation) : Json(nullptr);
}

Json provision_java_command(const commands::CommandContext &context, const commands::Args &args) {
  const auto major =
      args.decode("major", [](const Json &value) { return value.get<std::uint32_t>(); });
  const auto component = runtime_component_for_major(major);
  if (!component) {
    fail("no runtime is published for Java {}", major);
  }
  const auto &store = context.state<store::Store>();
  const auto java = provision_runtime(store, store.root / "runtimes", *component);
  const auto probed = java_version_probe(java, java_probe_limit());
  if (!probed) {
    fail("the runtime does not run");
  }
  return to_json_value(*probed);
}

} // namespace tolva::java
