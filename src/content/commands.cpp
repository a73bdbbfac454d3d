#include "content/commands.hpp"

#include "content/instance_fit.hpp"

#include "content/files.hpp"
#include "content/worlds.hpp"
#include "content/worlds_datapacks.hpp"
#include "instances/content_kind.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/fit_rules.hpp"
#include <algorithm>

namespace tolva::instances {

namespace {

std::int64_t instance_id(const commands::Args &args) {
  return args.get<std::int64_t>("instanceId");
}

} // namespace

Json installed_content(const store::Store &store, std::int64_t instance_id, std::string_view kind) {
  const InstanceWithDir instance = load_instance_with_dir(store, instance_id);
  return store.with_db([&](store::Connection &conn) {
    const ContentKind parsed = instances::parse_content_kind(kind);
    return installed_content_to_json(
        list_instance_content(conn, instance_id, instance.dir, parsed, content_kind_name(parsed)));
  });
}

Json set_installed_content_enabled(const store::Store &store, std::int64_t instance_id,
                                   std::string_view kind, std::string_view filename, bool enabled) {
  const InstanceWithDir instance = load_instance_with_dir(store, instance_id);
  set_content_enabled(instance.dir, instances::parse_content_kind(kind), filename, enabled);
  return nullptr;
}

Json shader_support(const store::Store &store, std::int64_t instance_id) {
  const InstanceWithDir instance = load_instance_with_dir(store, instance_id);
  return has_shader_loader(instance.dir, instance.loader);
}

Json remove_installed_content(const store::Store &store, std::int64_t instance_id,
                              std::string_view kind, std::string_view filename) {
  const InstanceWithDir instance = load_instance_with_dir(store, instance_id);
  store.with_db([&](store::Connection &conn) {
    const ContentKind parsed = instances::parse_content_kind(kind);
    remove_instance_content(conn, instance_id, instance.dir, parsed, content_kind_name(parsed),
                            filename);
  });
  return nullptr;
}

Json list_worlds(const store::Store &store, std::int64_t instance_id) {
  const InstanceWithDir instance = load_instance_with_dir(store, instance_id);
  Json out = Json::array();
  for (const WorldSummary &world : list_world_summaries(instance.dir, instance.game)) {
    out.push_back(world_summary_to_json(world));
  }
  return out;
}

Json modrinth_installed_command(const commands::CommandContext &context,
                                const commands::Args &args) {
  return installed_content(context.state<store::Store>(), instance_id(args), args.text("kind"));
}

Json modrinth_set_enabled_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  return set_installed_content_enabled(context.state<store::Store>(), instance_id(args),
                                       args.text("kind"), args.text("filename"),
                                       args.get<bool>("enabled"));
}

Json modrinth_shader_support_command(const commands::CommandContext &context,
                                     const commands::Args &args) {
  return shader_support(context.state<store::Store>(), instance_id(args));
}

Json modrinth_remove_command(const commands::CommandContext &context, const commands::Args &args) {
  return remove_installed_content(context.state<store::Store>(), instance_id(args),
                                  args.text("kind"), args.text("filename"));
}

Json list_worlds_command(const commands::CommandContext &context, const commands::Args &args) {
  return list_worlds(context.state<store::Store>(), instance_id(args));
}

Json world_datapacks_command(const commands::CommandContext &context, const commands::Args &args) {
  return world_datapacks(context.state<store::Store>(), instance_id(args), args.text("world"));
}

Json set_world_datapack_enabled_command(const commands::CommandContext &context,
                                        const commands::Args &args) {
  return set_world_datapack_enabled(context.state<store::Store>(), context.state<core::GameSlot>(),
                                    instance_id(args), args.text("world"), args.text("filename"),
                                    args.get<bool>("enabled"));
}

Json remove_world_datapack_command(const commands::CommandContext &context,
                                   const commands::Args &args) {
  return remove_world_datapack(context.state<store::Store>(), context.state<core::GameSlot>(),
                               instance_id(args), args.text("world"), args.text("filename"));
}

Json open_world_datapacks_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  return open_world_datapacks(context.state<store::Store>(), instance_id(args), args.text("world"));
}

Json import_world_datapack_command(const commands::CommandContext &context,
                                   const commands::Args &args) {
  return import_world_datapack(context.state<store::Store>(), context.state<core::GameSlot>(),
                               instance_id(args), args.text("world"), args.text("source"));
}

Json activate_staged_datapack_command(const commands::CommandContext &context,
                                      const commands::Args &args) {
  return activate_staged_datapack(context.state<store::Store>(), context.state<core::GameSlot>(),
                                  instance_id(args), args.text("world"), args.text("filename"));
}

} // namespace tolva::instances

namespace tolva::modrinth {

Json modrinth_instance_fit_command(const commands::CommandContext &context,
                                   const commands::Args &args) {
  const ContentKind kind = instances::parse_content_kind(args.text("kind"));
  return write_instance_fit_result(
      instance_fit(context.state<store::Store>(), kind, args.text("project")));
}

} // namespace tolva::modrinth
