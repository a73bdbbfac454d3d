/*
 * Answers the page's catalogue commands by turning decoded arguments into Modrinth API reads and
 * the results into JSON. Control enters through the table at the end, which pairs a command name
 * and its parameter list with a handler. A handler parses the content kind and loads the instance
 * where it needs them, then does its search, project or version read inside `api_read`, which
 * supplies the failure entry and the pause events. The tag handlers fetch directly and narrow the
 * list before answering. The handlers keep no state of their own; what they share is the store
 * held by the command context.
 */
#include "modrinth/commands.hpp"

#include "core/record.hpp"
#include "failure_catalogue.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/catalogue.hpp"
#include "modrinth/fit_rules.hpp"
#include "net/source_pauses.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <utility>

namespace tolva::modrinth {

namespace {

// Hands out a reference to the store in the context's state, so the handlers below work on one
// shared store and must not keep the reference beyond the context's life.
const store::Store &store_of(const commands::CommandContext &context) {
  return context.state<store::Store>();
}

// The page arguments every search shares, in their decoding order.
SearchQuery page_of(const commands::Args &args, std::string facets) {
  // The facets come in ready-made because their rules differ between content and modpack searches.
  // They are still plain JSON text here, as the builders do not percent-encode them.
  SearchQuery query;
  query.query = args.text("query");
  query.index = args.text("index");
  query.facets = std::move(facets);
  query.limit = args.get<std::uint32_t>("limit");
  query.offset = args.get<std::uint32_t>("offset");
  return query;
}

// A read of the API under its failure's entry. While a source's pause holds
// it up, the page hears "modrinth:wait" with the seconds left each second,
// and 0 once it is over, so its loading state can say why nothing comes.
template <typename Body>
Json api_read(const commands::CommandContext &context, Failure entry, Body &&body) {
  // The watch has to be a named local: it then lives until the return expression below has been
  // evaluated, so it covers the whole read. An unnamed temporary would be gone before the body
  // started. Its callback holds the context by reference, which is sound because the watch ends
  // with this call.
  const net::PauseWatch watch([&context](std::uint64_t seconds) {
    context.emit("modrinth:wait", Json{{"seconds", seconds}});
  });
  // The body is handed to `with_context` unevaluated, so what it raises comes up under the entry.
  // Anything a handler does before calling `api_read` stays outside that entry and outside the
  // watch.
  return with_context(std::move(entry), std::forward<Body>(body));
}

// The type asked for here has to stay in step with the `text_list("categories")` parameter in the
// command table.
std::vector<std::string> categories_arg(const commands::Args &args) {
  return args.get<std::vector<std::string>>("categories");
}

// {instanceId, kind, query, index, categories, limit, offset}: a search page
// for the instance's loader and game version.
Json modrinth_search_command(const commands::CommandContext &context, const commands::Args &args) {
  // The instance is looked up before the kind, so an unknown id answers first.
  const auto instance = instances::load_instance_with_dir(context.state<store::Store>(),
                                                          args.get<std::int64_t>("instanceId"));
  // Parsed before `api_read`, so a bad kind is not reported as a failed search.
  const ContentKind kind = parse_content_kind(args.text("kind"));
  // Loader and game come from the instance and not from the page, so the page cannot ask for a
  // search that disagrees with the instance it names.
  const auto facets = build_search_facets(kind, install::to_string(instance.loader), instance.game,
                                          categories_arg(args));
  // The body captures by reference, so it must not outlive this call. The query, index, limit and
  // offset are decoded inside it by `page_of`, and so under the search entry, while the kind and
  // the categories were decoded before it.
  return api_read(context, failures::modrinth_search_failed(), [&] {
    return json::to_json(
        search_modrinth(store_of(context), page_of(args, facets), "modrinth search response"));
  });
}

// {kind, loader, game, query, index, categories, limit, offset}.
Json modrinth_discover_command(const commands::CommandContext &context,
                               const commands::Args &args) {
  // The same search as for an instance, but loader and game are the page's own choice. Either may
  // be empty, and the facet builder then leaves its group out.
  const ContentKind kind = parse_content_kind(args.text("kind"));
  const auto facets =
      build_search_facets(kind, args.text("loader"), args.text("game"), categories_arg(args));
  return api_read(context, failures::modrinth_search_failed(), [&] {
    return json::to_json(
        search_modrinth(store_of(context), page_of(args, facets), "modrinth search response"));
  });
}

// {loader, game, query, index, categories, limit, offset}: modpacks.
Json modrinth_modpack_discover_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  // Modpacks have no content kind to parse, and their facets follow a separate rule: the loader is
  // taken exactly as given, without the Quilt and vanilla cases of a content search.
  const auto facets =
      build_modpack_facets(args.text("loader"), args.text("game"), categories_arg(args));
  return api_read(context, failures::modrinth_search_failed(), [&] {
    return json::to_json(search_modrinth(store_of(context), page_of(args, facets),
                                         "modrinth modpack search response"));
  });
}

// {project}: one project.
Json modrinth_project_command(const commands::CommandContext &context, const commands::Args &args) {
  // The project text goes to the fetch as received. It is decoded inside the body, so trouble with
  // it falls under the read entry.
  return api_read(context, failures::modrinth_read_failed(), [&] {
    return json::to_json(fetch_modrinth_project(store_of(context), args.text("project")));
  });
}

// {ids}: the projects the API answers for the ids, in its order.
Json modrinth_projects_command(const commands::CommandContext &context,
                               const commands::Args &args) {
  const auto ids = args.get<std::vector<std::string>>("ids");
  // No ids means nothing to ask, so the answer is an empty array without a request, a pause watch
  // or a failure entry.
  if (ids.empty()) {
    return Json::array();
  }
  // The ids travel as one JSON array in the query string, so its brackets, quotes and commas must
  // be encoded. The ids a and b are written as ["a","b"] and become %5B%22a%22%2C%22b%22%5D. The
  // path follows the order of the ids, so the same ids in another order give another path.
  const std::string path = "/projects?ids=" + percent_encode_component(json::write(ids));
  return api_read(context, failures::modrinth_read_failed(), [&] {
    return json::to_json(fetch_api_json<std::vector<Project>>(
        store_of(context), path, catalogue_max_age, "modrinth projects"));
  });
}

// {kind, project, loader, game}: the versions for a chosen loader and game.
Json modrinth_project_versions_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  // Serves a page that has no instance yet: loader and game come from the arguments and go to
  // `root_version_candidates`, whereas the instance command below uses `fetch_modrinth_versions`.
  const ContentKind kind = parse_content_kind(args.text("kind"));
  return api_read(context, failures::modrinth_read_failed(), [&] {
    return json::to_json(root_version_candidates(store_of(context), args.text("project"), kind,
                                                 args.text("loader"), args.text("game")));
  });
}

// {instanceId, kind, project}: the versions for one instance.
Json modrinth_versions_command(const commands::CommandContext &context,
                               const commands::Args &args) {
  // As in the search command, the instance is loaded before the kind is parsed, so a missing
  // instance is answered ahead of a bad kind.
  const auto instance = instances::load_instance_with_dir(context.state<store::Store>(),
                                                          args.get<std::int64_t>("instanceId"));
  const ContentKind kind = parse_content_kind(args.text("kind"));
  return api_read(context, failures::modrinth_read_failed(), [&] {
    return json::to_json(fetch_modrinth_versions(store_of(context), args.text("project"), kind,
                                                 install::to_string(instance.loader),
                                                 instance.game));
  });
}

// {project, loader, game}: a modpack project's versions.
Json modrinth_modpack_versions_command(const commands::CommandContext &context,
                                       const commands::Args &args) {
  // There is no kind argument, since a modpack is not one of the content kinds that
  // `parse_content_kind` yields here.
  return api_read(context, failures::modrinth_read_failed(), [&] {
    return json::to_json(modpack_versions(store_of(context), args.text("project"),
                                          args.text("loader"), args.text("game")));
  });
}

// Tag lists narrowed for a view.
Json modrinth_categories_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  const ContentKind kind = parse_content_kind(args.text("kind"));
  // The list is left non-const so that it can be moved into the collector; making it const would
  // turn that move into a copy.
  auto list = fetch_api_json<std::vector<Category>>(store_of(context), "/tag/category", tag_max_age,
                                                    "modrinth category tags");
  return json::to_json(collect_categories_for_kind(std::move(list), kind));
}

// Reads the same "/tag/category" path as the command above. The two differ in the label given to
// the fetch and in the rule that narrows the list.
Json modrinth_modpack_categories_command(const commands::CommandContext &context,
                                         const commands::Args &) {
  auto list = fetch_api_json<std::vector<Category>>(store_of(context), "/tag/category", tag_max_age,
                                                    "modrinth modpack category tags");
  return json::to_json(collect_modpack_categories(std::move(list)));
}

// The loader tags stay const because the collector is given the list itself and not a moved one.
Json modrinth_loaders_command(const commands::CommandContext &context, const commands::Args &args) {
  const ContentKind kind = parse_content_kind(args.text("kind"));
  const auto list = fetch_api_json<std::vector<Loader>>(store_of(context), "/tag/loader",
                                                        tag_max_age, "loader tags");
  return json::to_json(collect_loaders_for_kind(list, kind));
}

// Takes no arguments, hence the unnamed parameter, which is there because the table needs one
// handler signature.
Json modrinth_modpack_loaders_command(const commands::CommandContext &context,
                                      const commands::Args &) {
  const auto list = fetch_api_json<std::vector<Loader>>(
      store_of(context), "/tag/loader", tag_max_age, "modrinth modpack loader tags");
  return json::to_json(collect_modpack_loaders(list));
}

// The full list of game versions is fetched and narrowed here, so the page gets what
// `collect_release_game_versions` leaves and needs no filter of its own.
Json modrinth_game_versions_command(const commands::CommandContext &context,
                                    const commands::Args &) {
  const auto list = fetch_api_json<std::vector<ModrinthGameVersion>>(
      store_of(context), "/tag/game_version", tag_max_age, "game version tags");
  return json::to_json(collect_release_game_versions(list));
}

} // namespace

// The parameter names and types in a row must match what its handler reads: `i64` goes with
// `get<std::int64_t>`, `u32` with `get<std::uint32_t>` and `text_list` with a vector of strings.
// The compiler does not check this, so change a row and its handler together. The command names
// are what the page calls, so renaming one breaks its callers. Rows are kept in alphabetical
// order, and all run in `Async` mode because their handlers may wait for the network.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"modrinth_categories", Async, {text("kind")}, modrinth_categories_command},
      {"modrinth_discover", Async, {text("kind"), text("loader"), text("game"), text("query"), text("index"), text_list("categories"), u32("limit"), u32("offset")}, modrinth_discover_command},
      {"modrinth_game_versions", Async, {}, modrinth_game_versions_command},
      {"modrinth_loaders", Async, {text("kind")}, modrinth_loaders_command},
      {"modrinth_modpack_categories", Async, {}, modrinth_modpack_categories_command},
      {"modrinth_modpack_discover", Async, {text("loader"), text("game"), text("query"), text("index"), text_list("categories"), u32("limit"), u32("offset")}, modrinth_modpack_discover_command},
      {"modrinth_modpack_loaders", Async, {}, modrinth_modpack_loaders_command},
      {"modrinth_modpack_versions", Async, {text("project"), text("loader"), text("game")}, modrinth_modpack_versions_command},
      {"modrinth_project", Async, {text("project")}, modrinth_project_command},
      {"modrinth_project_versions", Async, {text("kind"), text("project"), text("loader"), text("game")}, modrinth_project_versions_command},
      {"modrinth_projects", Async, {text_list("ids")}, modrinth_projects_command},
      {"modrinth_search", Async, {i64("instanceId"), text("kind"), text("query"), text("index"), text_list("categories"), u32("limit"), u32("offset")}, modrinth_search_command},
      {"modrinth_versions", Async, {i64("instanceId"), text("kind"), text("project")}, modrinth_versions_command},
  };
  // clang-format on
}

} // namespace tolva::modrinth
