// The content and world commands as the command table calls them: the
// arguments read from the request, then the routines of content_files.hpp,
// worlds.hpp and worlds_datapacks.hpp. Each failure becomes the reply text
// at the command boundary.
#pragma once

#include "commands/commands.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <string_view>

namespace tolva::content {

// The bodies over the launcher state, for callers without a request.
Json installed_content(const store::Store &store, std::int64_t instance_id, std::string_view kind);
Json set_installed_content_enabled(const store::Store &store, std::int64_t instance_id,
                                   std::string_view kind, std::string_view filename, bool enabled);
Json shader_support(const store::Store &store, std::int64_t instance_id);
Json remove_installed_content(const store::Store &store, std::int64_t instance_id,
                              std::string_view kind, std::string_view filename);
Json list_worlds(const store::Store &store, std::int64_t instance_id);

Json modrinth_installed_command(const commands::CommandContext &context,
                                const commands::Args &args);
Json modrinth_set_enabled_command(const commands::CommandContext &context,
                                  const commands::Args &args);
Json modrinth_shader_support_command(const commands::CommandContext &context,
                                     const commands::Args &args);
Json modrinth_remove_command(const commands::CommandContext &context, const commands::Args &args);
Json list_worlds_command(const commands::CommandContext &context, const commands::Args &args);
Json world_datapacks_command(const commands::CommandContext &context, const commands::Args &args);
Json set_world_datapack_enabled_command(const commands::CommandContext &context,
                                        const commands::Args &args);
Json remove_world_datapack_command(const commands::CommandContext &context,
                                   const commands::Args &args);
Json open_world_datapacks_command(const commands::CommandContext &context,
                                  const commands::Args &args);
Json import_world_datapack_command(const commands::CommandContext &context,
                                   const commands::Args &args);
Json activate_staged_datapack_command(const commands::CommandContext &context,
                                      const commands::Args &args);
// {instanceId, kind, project, versionId?}: the plan of one project.
Json modrinth_plan_command(const commands::CommandContext &context, const commands::Args &args);
// {instanceId, world, project, versionId?}: the plan of a data pack for a world.
Json world_datapack_plan_command(const commands::CommandContext &context,
                                 const commands::Args &args);
// {instanceId, kind, versions, operationId?}: installs a plan; "install:done".
Json modrinth_install_command(const commands::CommandContext &context, const commands::Args &args);
// {instanceId, world, versions, operationId?}: installs a plan's data packs
// into the instance and adds them to the world.
Json install_world_datapack_command(const commands::CommandContext &context,
                                    const commands::Args &args);

} // namespace tolva::content

namespace tolva::content {

Json modrinth_instance_fit_command(const commands::CommandContext &context,
                                   const commands::Args &args);

} // namespace tolva::content
