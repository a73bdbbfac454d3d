#include "content/commands.hpp"

#include "content/instance_fit.hpp"

#include "commands/operations.hpp"
#include "content/files.hpp"
#include "content/install.hpp"
#include "content/plan.hpp"
#include "content/worlds.hpp"
#include "content/worlds_datapacks.hpp"
#include "core/game_slot.hpp"
#include "core/operations.hpp"
#include "core/unicode.hpp"
#include "fetch/download_set.hpp"
#include "instances/content_kind.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/fit_rules.hpp"
#include <algorithm>

namespace tolva::content {

namespace {

std::int64_t instance_id(const commands::Args &args) {
  return args.get<std::int64_t>("instanceId");
}

std::vector<modrinth::ModrinthVersion> versions_arg(const commands::Args &args) {
  return args.decode("versions", [](const Json &value) {
    return json::from_json<std::vector<modrinth::ModrinthVersion>>(value);
  });
}

Json plan_reply(const ContentPlan &plan) { return content_plan_to_json(plan); }

// The frame both installs share: the operation registered (a cancel that
// came first answers "download cancelled" before anything else), progress
// reported under its trimmed id, `work` run with the token.
template <typename Work>
Json run_content_install(const commands::CommandContext &context, const commands::Args &args,
                         Work &&work) {
  const std::optional<std::string> operation_id = args.optional_text("operationId");
  const std::optional<std::string> registered = core::trimmed_or_none(operation_id);
  return commands::run_operation(context.shell(), context.state<core::InstallOperations>(),
                                 operation_id, "download cancelled",
                                 [&](const std::optional<core::CancelToken> &token,
                                     const commands::OperationEvents &events) -> Json {
                                   fetch::ProgressReporter progress(
                                       [&events](std::string_view event, const Json &payload) {
                                         events.emit(std::string(event), payload);
                                       },
                                       registered);
                                   return work(progress, token ? &*token : nullptr, events);
                                 });
}

Json file_names(const std::vector<std::string> &names) {
  Json out = Json::array();
  for (const std::string &name : names) {
    out.push_back(name);
  }
  return out;
}

} // namespace

Json installed_content(const store::Store &store, std::int64_t instance_id, std::string_view kind) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  return store.with_db([&](store::Connection &conn) {
    const instances::ContentKind parsed = instances::parse_content_kind(kind);
    return installed_content_to_json(
        list_instance_content(conn, instance_id, instance.dir, parsed, content_kind_name(parsed)));
  });
}

Json set_installed_content_enabled(const store::Store &store, std::int64_t instance_id,
                                   std::string_view kind, std::string_view filename, bool enabled) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  const ContentLock lock(instance_id);
  set_content_enabled(instance.dir, instances::parse_content_kind(kind), filename, enabled);
  return nullptr;
}

Json shader_support(const store::Store &store, std::int64_t instance_id) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  return has_shader_loader(instance.dir, instance.loader);
}

Json remove_installed_content(const store::Store &store, std::int64_t instance_id,
                              std::string_view kind, std::string_view filename) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  const ContentLock lock(instance_id);
  const instances::ContentKind parsed = instances::parse_content_kind(kind);
  remove_instance_content(*store.db, instance_id, instance.dir, parsed, content_kind_name(parsed),
                          filename);
  return nullptr;
}

Json list_worlds(const store::Store &store, std::int64_t instance_id) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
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

Json modrinth_plan_command(const commands::CommandContext &context, const commands::Args &args) {
  return plan_reply(plan_instance_content(context.state<store::Store>(), instance_id(args),
                                          args.text("kind"), args.text("project"),
                                          args.optional_text("versionId")));
}

Json world_datapack_plan_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  return plan_reply(plan_world_datapack(context.state<store::Store>(), instance_id(args),
                                        args.text("world"), args.text("project"),
                                        args.optional_text("versionId")));
}

Json modrinth_install_command(const commands::CommandContext &context, const commands::Args &args) {
  const std::int64_t id = instance_id(args);
  const std::string kind = args.text("kind");
  const auto versions = versions_arg(args);
  return run_content_install(
      context, args,
      [&](fetch::ProgressSink &progress, const core::CancelToken *cancel,
          const commands::OperationEvents &events) {
        const store::Store &store = context.state<store::Store>();
        const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, id);
        const instances::ContentKind parsed = instances::parse_content_kind(kind);
        const auto names =
            install_content(store, progress, cancel, instance.dir, versions, id, parsed);
        events.emit("install:done", Json{{"cached", 0},
                                         {"fetched", names.size()},
                                         {"bytes", 0},
                                         {"failures", Json::array()}});
        return file_names(names);
      });
}

Json install_world_datapack_command(const commands::CommandContext &context,
                                    const commands::Args &args) {
  const std::int64_t id = instance_id(args);
  const std::string world = args.text("world");
  const auto versions = versions_arg(args);
  return run_content_install(
      context, args,
      [&](fetch::ProgressSink &progress, const core::CancelToken *cancel,
          const commands::OperationEvents &) {
        const store::Store &store = context.state<store::Store>();
        ensure_game_not_running(context.state<core::GameSlot>());
        const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, id);
        if (!game_supports_datapacks(instance.game)) {
          fail("Minecraft {} does not support datapacks", instance.game);
        }
        resolve_world_dir(instance.dir, world);
        const auto names = install_content(store, progress, cancel, instance.dir, versions, id,
                                           instances::ContentKind::datapack);
        for (const auto &version : versions) {
          const modrinth::VersionFile *file = modrinth::chosen_file(version);
          if (file && version_kind(version, std::nullopt) == instances::ContentKind::datapack) {
            activate_staged_datapack_file(instance.dir, world, file->filename);
          }
        }
        return file_names(names);
      });
}

} // namespace tolva::content

namespace tolva::content {

Json modrinth_instance_fit_command(const commands::CommandContext &context,
                                   const commands::Args &args) {
  const instances::ContentKind kind = instances::parse_content_kind(args.text("kind"));
  return write_instance_fit_result(
      instance_fit(context.state<store::Store>(), kind, args.text("project")));
}

} // namespace tolva::content
