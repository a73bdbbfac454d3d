/*
 * Turns named requests into work on an instance's files, database rows and worlds. A request
 * arrives through the table at the end, whose row picks an adapter; the adapter reads its values
 * from args, fetches the shared Store (and the GameSlot where a world is changed) from the
 * context, and hands plain values on. The routines defined here first load the instance, because
 * its folder is what the file helpers work from. The two installs run in two stages: the adapter
 * reads the arguments and returns a closure, and the downloading happens when an operation later
 * runs that closure.
 */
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
#include "failure_catalogue.hpp"
#include "fetch/download_set.hpp"
#include "install/progress.hpp"
#include "instances/content_kind.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/fit_rules.hpp"
#include <algorithm>

namespace tolva::content {

namespace {

// Shared by the adapters so that the key "instanceId" is spelled once. In the routines that have a
// parameter called instance_id, the parameter hides this function.
std::int64_t instance_id(const commands::Args &args) {
  return args.get<std::int64_t>("instanceId");
}

// The table declares "versions" with any(), so the list gets its typed shape here. Both installs
// call this before they build their closure, so a list that cannot be decoded fails the request
// itself and no download has begun.
std::vector<modrinth::ModrinthVersion> versions_arg(const commands::Args &args) {
  return args.decode("versions", [](const Json &value) {
    return json::from_json<std::vector<modrinth::ModrinthVersion>>(value);
  });
}

// Starts from an explicit array, so that an install that yields no names still replies with an
// empty list and not with null.
Json file_names(const std::vector<std::string> &names) {
  Json out = Json::array();
  for (const std::string &name : names) {
    out.push_back(name);
  }
  return out;
}

} // namespace

// The listing runs inside the with_db callback because it joins two sources: the files in the
// folder and the rows read through conn. A file without a row is still listed, only without its
// project data.
Json installed_content(const store::Store &store, std::int64_t instance_id, std::string_view kind) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  return store.with_db([&](store::Connection &conn) {
    const instances::ContentKind parsed = instances::parse_content_kind(kind);
    // The rows are looked up by the name of the parsed kind, not by the caller's text, so the
    // folder and the database key come from the same value.
    return json::to_json(
        list_instance_content(conn, instance_id, instance.dir, parsed, content_kind_name(parsed)));
  });
}

// Works by renaming alone and touches no row. Disabling "a.jar" makes it "a.jar.disabled" while
// its row stays under "a.jar"; the listing strips the suffix before it looks the row up, so the
// project data survives. A data pack that is a folder keeps its name, and the pack.mcmeta inside
// it is renamed instead.
Json set_installed_content_enabled(const store::Store &store, std::int64_t instance_id,
                                   std::string_view kind, std::string_view filename, bool enabled) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  // Held until the function returns, so that it covers the rename below. A change that alters the
  // content folder here needs to stay within its scope.
  const ContentLock lock(instance_id);
  set_content_enabled(instance.dir, instances::parse_content_kind(kind), filename, enabled);
  return nullptr;
}

// An OptiFine instance answers true from its loader alone; for other loaders the names in the mods
// folder decide.
Json shader_support(const store::Store &store, std::int64_t instance_id) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  return has_shader_loader(instance.dir, instance.loader);
}

Json remove_installed_content(const store::Store &store, std::int64_t instance_id,
                              std::string_view kind, std::string_view filename) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  // Taken before the removal and kept to the end, since one call can delete several files: the
  // named one, then dependencies that no remaining project requires.
  const ContentLock lock(instance_id);
  const instances::ContentKind parsed = instances::parse_content_kind(kind);
  // Passes the locked database and not a connection, unlike the listing. The removal takes the
  // database guard itself for short stretches and deletes the moved-aside files between them, so a
  // large folder does not hold up other database users.
  remove_instance_content(*store.db, instance_id, instance.dir, parsed, content_kind_name(parsed),
                          filename);
  return nullptr;
}

Json list_worlds(const store::Store &store, std::int64_t instance_id) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  return json::to_json(list_world_summaries(instance.dir, instance.game));
}

namespace {

// Here and in the adapters below, each key read from args has to match the name in the command's
// row of the table; renaming one means changing both.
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

// The adapters that change a world's data packs pass the GameSlot along with the Store; those that
// list, plan or open them pass the Store alone.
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

// {instanceId, kind, project, versionId?}: the plan of one project.
Json modrinth_plan_command(const commands::CommandContext &context, const commands::Args &args) {
  return json::to_json(plan_instance_content(context.state<store::Store>(), instance_id(args),
                                             args.text("kind"), args.text("project"),
                                             args.optional_text("versionId")));
}

// {instanceId, world, project, versionId?}: the plan of a data pack for a world.
Json world_datapack_plan_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  return json::to_json(plan_world_datapack(context.state<store::Store>(), instance_id(args),
                                           args.text("world"), args.text("project"),
                                           args.optional_text("versionId")));
}

// {instanceId, kind, versions, operationId?}: installs a plan; "install:done".
commands::OperationWork modrinth_install_command(const commands::CommandContext &context,
                                                 const commands::Args &args) {
  // The values are copied out now because args is only borrowed for this call, while the closure
  // runs later. The context is captured by reference, so it has to outlive the operation.
  const std::int64_t id = instance_id(args);
  const std::string kind = args.text("kind");
  auto versions = versions_arg(args);
  return [&context, id, kind,
          versions = std::move(versions)](const commands::Operation &operation) -> Json {
    fetch::ProgressReporter progress(operation.emitter(), operation.id());
    // Never read again, but kept in a named local so that what watch_pauses returns lives until
    // the work ends; as a discarded temporary it would be destroyed at once.
    const auto waits = fetch::watch_pauses(operation.emitter(), operation.id());
    const store::Store &store = context.state<store::Store>();
    const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, id);
    const instances::ContentKind parsed = instances::parse_content_kind(kind);
    const InstalledContent installed =
        install_content(store, progress, operation.cancel(), instance.dir, versions, id, parsed);
    // Reached only when install_content returns normally, so a failed or cancelled install that
    // throws emits no "install:done" from here. The event carries the download summary, while the
    // reply carries the file names.
    operation.emit("install:done", json::to_json(install::summarize(installed.downloads)));
    return file_names(installed.names);
  };
}

// {instanceId, world, versions, operationId?}: installs a plan's data packs
// into the instance and adds them to the world.
commands::OperationWork install_world_datapack_command(const commands::CommandContext &context,
                                                       const commands::Args &args) {
  const std::int64_t id = instance_id(args);
  const std::string world = args.text("world");
  auto versions = versions_arg(args);
  return [&context, id, world,
          versions = std::move(versions)](const commands::Operation &operation) -> Json {
    fetch::ProgressReporter progress(operation.emitter(), operation.id());
    const auto waits = fetch::watch_pauses(operation.emitter(), operation.id());
    const store::Store &store = context.state<store::Store>();
    // The checks from here to the world lookup stand before install_content, so a request refused
    // by one of them has downloaded nothing.
    ensure_game_not_running(context.state<core::GameSlot>());
    const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, id);
    if (!game_supports_datapacks(instance.game)) {
      throw failures::datapacks_unsupported(instance.game);
    }
    // The resolved folder is not used; the call is made so that a world that cannot be resolved
    // stops the work before the download.
    resolve_world_dir(instance.dir, world);
    // First stage: the files go into the instance's own data pack content. Only the names are
    // kept, and this work emits no "install:done" itself.
    const auto names = install_content(store, progress, operation.cancel(), instance.dir, versions,
                                       id, instances::ContentKind::datapack)
                           .names;
    // Second stage, begun once the whole install has succeeded. It walks the versions and not the
    // names, because the kind has to be known: with data pack A and mod B in the plan, A is added
    // to the world and B is left as installed. An activation that throws ends the loop, and the
    // packs added before it stay in the world.
    for (const auto &version : versions) {
      const modrinth::VersionFile *file = modrinth::chosen_file(version);
      // The null test comes first because a version may have no chosen file; such a version is
      // passed over.
      if (file && version_kind(version, std::nullopt) == instances::ContentKind::datapack) {
        activate_staged_datapack_file(instance.dir, world, file->filename);
      }
    }
    // Replies with what the install reported, which can include files that were not added to the
    // world.
    return file_names(names);
  };
}

// {kind, project}: for every instance, whether the project fits, is there,
// or why not.
Json modrinth_instance_fit_command(const commands::CommandContext &context,
                                   const commands::Args &args) {
  // Parsed once, before the instances are gone through, so that they are all judged against the
  // same kind.
  const instances::ContentKind kind = instances::parse_content_kind(args.text("kind"));
  return json::to_json(instance_fit(context.state<store::Store>(), kind, args.text("project")));
}

} // namespace

// Each row gives the command's name, how it is run, its arguments and its handler, sorted by name.
// The two installs return work instead of a reply, so they are wrapped in long_operation, with the
// text for a cancelled download. Their "operationId" is declared here although the handlers do not
// read it. Formatting is switched off to keep one command to a line.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"activate_staged_datapack", Async, {i64("instanceId"), text("world"), text("filename")}, activate_staged_datapack_command},
      {"import_world_datapack", Async, {i64("instanceId"), text("world"), text("source")}, import_world_datapack_command},
      {"install_world_datapack", Async, {i64("instanceId"), text("world"), any("versions"), opt_text("operationId")}, long_operation<core::InstallOperations>("download cancelled", install_world_datapack_command)},
      {"list_worlds", Blocking, {i64("instanceId")}, list_worlds_command},
      {"modrinth_install", Async, {i64("instanceId"), text("kind"), any("versions"), opt_text("operationId")}, long_operation<core::InstallOperations>("download cancelled", modrinth_install_command)},
      {"modrinth_installed", Sync, {i64("instanceId"), text("kind")}, modrinth_installed_command},
      {"modrinth_instance_fit", Async, {text("kind"), text("project")}, modrinth_instance_fit_command},
      {"modrinth_plan", Async, {i64("instanceId"), text("kind"), text("project"), any("versionId")}, modrinth_plan_command},
      {"modrinth_remove", Sync, {i64("instanceId"), text("kind"), text("filename")}, modrinth_remove_command},
      {"modrinth_set_enabled", Sync, {i64("instanceId"), text("kind"), text("filename"), boolean("enabled")}, modrinth_set_enabled_command},
      {"modrinth_shader_support", Sync, {i64("instanceId")}, modrinth_shader_support_command},
      {"open_world_datapacks", Async, {i64("instanceId"), text("world")}, open_world_datapacks_command},
      {"remove_world_datapack", Async, {i64("instanceId"), text("world"), text("filename")}, remove_world_datapack_command},
      {"set_world_datapack_enabled", Async, {i64("instanceId"), text("world"), text("filename"), boolean("enabled")}, set_world_datapack_enabled_command},
      {"world_datapack_plan", Async, {i64("instanceId"), text("world"), text("project"), any("versionId")}, world_datapack_plan_command},
      {"world_datapacks", Blocking, {i64("instanceId"), text("world")}, world_datapacks_command},
  };
  // clang-format on
}

} // namespace tolva::content
