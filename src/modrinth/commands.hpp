// The catalogue's front-end commands: search and discovery, projects and
// their versions, the fit of a project for every instance, and the tag lists.
// Each answers compact JSON of the catalogue's records.
#pragma once

#include "commands/commands.hpp"

namespace tolva::modrinth {

// {instanceId, kind, query, index, categories, limit, offset}: a search page
// for the instance's loader and game version.
Json modrinth_search_command(const commands::CommandContext &context, const commands::Args &args);
// {kind, loader, game, query, index, categories, limit, offset}.
Json modrinth_discover_command(const commands::CommandContext &context, const commands::Args &args);
// {loader, game, query, index, categories, limit, offset}: modpacks.
Json modrinth_modpack_discover_command(const commands::CommandContext &context,
                                       const commands::Args &args);

// {project}: one project.
Json modrinth_project_command(const commands::CommandContext &context, const commands::Args &args);
// {ids}: the projects the API answers for the ids, in its order.
Json modrinth_projects_command(const commands::CommandContext &context, const commands::Args &args);
// {kind, project, loader, game}: the versions for a chosen loader and game.
Json modrinth_project_versions_command(const commands::CommandContext &context,
                                       const commands::Args &args);
// {instanceId, kind, project}: the versions for one instance.
Json modrinth_versions_command(const commands::CommandContext &context, const commands::Args &args);
// {project, loader, game}: a modpack project's versions.
Json modrinth_modpack_versions_command(const commands::CommandContext &context,
                                       const commands::Args &args);

// {kind, project}: for every instance, whether the project fits, is there,
// or why not.

// Tag lists narrowed for a view.
Json modrinth_categories_command(const commands::CommandContext &context,
                                 const commands::Args &args);
Json modrinth_modpack_categories_command(const commands::CommandContext &context,
                                         const commands::Args &args);
Json modrinth_loaders_command(const commands::CommandContext &context, const commands::Args &args);
Json modrinth_modpack_loaders_command(const commands::CommandContext &context,
                                      const commands::Args &args);
Json modrinth_game_versions_command(const commands::CommandContext &context,
                                    const commands::Args &args);

} // namespace tolva::modrinth
