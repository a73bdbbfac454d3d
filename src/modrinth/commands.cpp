#include "modrinth/commands.hpp"

#include "core/record.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/catalogue.hpp"
#include "modrinth/fit_rules.hpp"
#include "store/store.hpp"

#include <cstdint>

namespace tolva::modrinth {

namespace {

const store::Store &store_of(const commands::CommandContext &context) {
  return context.state<store::Store>();
}

// The page arguments every search shares, in their decoding order.
SearchQuery page_of(const commands::Args &args, std::string facets) {
  SearchQuery query;
  query.query = args.text("query");
  query.index = args.text("index");
  query.facets = std::move(facets);
  query.limit = args.get<std::uint32_t>("limit");
  query.offset = args.get<std::uint32_t>("offset");
  return query;
}

std::vector<std::string> categories_arg(const commands::Args &args) {
  return args.get<std::vector<std::string>>("categories");
}

} // namespace

Json modrinth_search_command(const commands::CommandContext &context, const commands::Args &args) {
  // The instance is looked up before the kind, so an unknown id answers first.
  const auto instance = instances::load_instance_with_dir(context.state<store::Store>(),
                                                          args.get<std::int64_t>("instanceId"));
  const ContentKind kind = parse_content_kind(args.text("kind"));
  const auto facets =
      build_search_facets(kind, instance.loader, instance.game, categories_arg(args));
  return json::to_json(
      search_modrinth(store_of(context), page_of(args, facets), "modrinth search response"));
}

Json modrinth_discover_command(const commands::CommandContext &context,
                               const commands::Args &args) {
  const ContentKind kind = parse_content_kind(args.text("kind"));
  const auto facets =
      build_search_facets(kind, args.text("loader"), args.text("game"), categories_arg(args));
  return json::to_json(
      search_modrinth(store_of(context), page_of(args, facets), "modrinth search response"));
}

Json modrinth_modpack_discover_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  const auto facets =
      build_modpack_facets(args.text("loader"), args.text("game"), categories_arg(args));
  return json::to_json(search_modrinth(store_of(context), page_of(args, facets),
                                       "modrinth modpack search response"));
}

Json modrinth_project_command(const commands::CommandContext &context, const commands::Args &args) {
  return json::to_json(fetch_modrinth_project(store_of(context), args.text("project")));
}

Json modrinth_projects_command(const commands::CommandContext &context,
                               const commands::Args &args) {
  const auto ids = args.get<std::vector<std::string>>("ids");
  if (ids.empty()) {
    return Json::array();
  }
  const std::string path = "/projects?ids=" + percent_encode_component(json::write(ids));
  return json::to_json(fetch_api_json<std::vector<Project>>(
      store_of(context), path, catalogue_max_age, "modrinth projects"));
}

Json modrinth_project_versions_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  const ContentKind kind = parse_content_kind(args.text("kind"));
  return json::to_json(root_version_candidates(store_of(context), args.text("project"), kind,
                                               args.text("loader"), args.text("game")));
}

Json modrinth_versions_command(const commands::CommandContext &context,
                               const commands::Args &args) {
  const auto instance = instances::load_instance_with_dir(context.state<store::Store>(),
                                                          args.get<std::int64_t>("instanceId"));
  const ContentKind kind = parse_content_kind(args.text("kind"));
  return json::to_json(fetch_modrinth_versions(store_of(context), args.text("project"), kind,
                                               instance.loader, instance.game));
}

Json modrinth_modpack_versions_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  return json::to_json(modpack_versions(store_of(context), args.text("project"),
                                        args.text("loader"), args.text("game")));
}

Json modrinth_categories_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  const ContentKind kind = parse_content_kind(args.text("kind"));
  auto list = fetch_api_json<std::vector<Category>>(store_of(context), "/tag/category", tag_max_age,
                                                    "modrinth category tags");
  return json::to_json(collect_categories_for_kind(std::move(list), kind));
}

Json modrinth_modpack_categories_command(const commands::CommandContext &context,
                                         const commands::Args &) {
  auto list = fetch_api_json<std::vector<Category>>(store_of(context), "/tag/category", tag_max_age,
                                                    "modrinth modpack category tags");
  return json::to_json(collect_modpack_categories(std::move(list)));
}

Json modrinth_loaders_command(const commands::CommandContext &context, const commands::Args &args) {
  const ContentKind kind = parse_content_kind(args.text("kind"));
  const auto list = fetch_api_json<std::vector<Loader>>(store_of(context), "/tag/loader",
                                                        tag_max_age, "loader tags");
  return json::to_json(collect_loaders_for_kind(list, kind));
}

Json modrinth_modpack_loaders_command(const commands::CommandContext &context,
                                      const commands::Args &) {
  const auto list = fetch_api_json<std::vector<Loader>>(
      store_of(context), "/tag/loader", tag_max_age, "modrinth modpack loader tags");
  return json::to_json(collect_modpack_loaders(list));
}

Json modrinth_game_versions_command(const commands::CommandContext &context,
                                    const commands::Args &) {
  const auto list = fetch_api_json<std::vector<ModrinthGameVersion>>(
      store_of(context), "/tag/game_version", tag_max_age, "game version tags");
  return json::to_json(collect_release_game_versions(list));
}

} // namespace tolva::modrinth
