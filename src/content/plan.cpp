/*
 * Works out which versions installing a Modrinth project would bring, without installing them.
 * Both entry points load the instance, pick a root version among the candidates for its loader and
 * game, and hand it to one shared step that resolves the dependencies and prunes them against the
 * content already there. The root stays last in the vector all the way: the pruning, the left-out
 * lists and the satisfied ids rely on back() being the root. The listings are read under the
 * store's lock; resolution and the request for titles run outside it.
 */
#include "content/plan.hpp"

#include "content/files.hpp"
#include "content/worlds_datapacks.hpp"
#include "core/error.hpp"
#include "failure_catalogue.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/catalogue.hpp"
#include "modrinth/fit_rules.hpp"
#include "modrinth/resolve.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace tolva::content {

namespace fs = std::filesystem;
using modrinth::ModrinthVersion;

namespace {

// The candidate the user picked, or the best one; none when nothing suits.
std::optional<modrinth::ModrinthVersion>
pick_root(std::vector<modrinth::ModrinthVersion> candidates,
          const std::optional<std::string> &version_id) {
  // A version asked for by id must be among the candidates. An id outside them gives none and does
  // not fall back to the best one, so the caller reports that there is no build.
  if (version_id) {
    auto found =
        std::find_if(candidates.begin(), candidates.end(),
                     [&](const modrinth::ModrinthVersion &v) { return v.id == *version_id; });
    if (found == candidates.end()) {
      return std::nullopt;
    }
    return std::move(*found);
  }
  const modrinth::ModrinthVersion *best = modrinth::match_version_type(candidates);
  if (!best) {
    return std::nullopt;
  }
  return *best;
}

// The titles the catalogue gives the projects, in their order, for the
// player to read; a project it does not answer for, or every one when the
// request fails, keeps its id: the plan is still right without its names.
std::vector<std::string> left_out_titles(const store::Store &store,
                                         const std::vector<std::string> &projects) {
  // Starting from the ids gives the early returns the right length and order. For projects {"a",
  // "b"} and an answer only for "b", titled "Beta", the result is {"a", "Beta"}.
  std::vector<std::string> titles = projects;
  if (projects.empty()) {
    return titles;
  }
  std::vector<modrinth::Project> answered;
  try {
    answered = modrinth::fetch_api_json<std::vector<modrinth::Project>>(
        store, "/projects?ids=" + modrinth::percent_encode_component(json::write(projects)),
        modrinth::catalogue_max_age, "modrinth projects");
  } catch (const std::exception &) {
    return titles;
  }
  // Each title still holds its id or slug when it is compared, as it is overwritten only after its
  // own match. An answer with an empty title leaves the id in place.
  for (std::string &title : titles) {
    const auto found = std::find_if(answered.begin(), answered.end(), [&](const auto &project) {
      return project.id == title || project.slug == title;
    });
    if (found != answered.end() && !found->title.empty()) {
      title = found->title;
    }
  }
  return titles;
}

// Resolves the root's dependencies and builds the plan over the listings.
ContentPlan resolve_plan(const store::Store &store, std::int64_t instance_id,
                         const instances::InstanceWithDir &instance, modrinth::ModrinthVersion root,
                         instances::ContentKind requested,
                         const std::optional<WorldTarget> &world) {
  // Read before root is moved into the resolver. The kind inferred from the version itself wins
  // over the requested one, and later serves as the fallback for dependencies whose own kind
  // cannot be told.
  const instances::ContentKind kind = modrinth::infer_content_kind(root).value_or(requested);
  std::vector<std::string> left_out;
  ContentPlan plan = modrinth::resolve_dependencies(
      store, std::move(root), kind, install::to_string(instance.loader), instance.game, &left_out);
  if (plan.empty()) {
    return plan;
  }
  // Set on the root before the pruning, which also removes from this list what the instance or
  // world already provides.
  plan.back().left_out_dependencies = std::move(left_out);
  store.with_db([&](store::Connection &conn) {
    build_content_plan(conn, instance_id, instance.dir, kind, plan, world);
  });
  // Asked for after the pruning, so that names and ids match index by index, and outside with_db,
  // so that the request does not run under the lock.
  plan.back().left_out_names = left_out_titles(store, plan.back().left_out_dependencies);
  return plan;
}

} // namespace

void build_content_plan(store::Connection &conn, std::int64_t instance_id,
                        const fs::path &instance_dir, instances::ContentKind fallback,
                        ContentPlan &resolved, const std::optional<WorldTarget> &world) {
  if (resolved.empty() || (resolved.size() == 1 && resolved.back().left_out_dependencies.empty())) {
    return;
  }
  // Each kind is listed once, where it would be placed: with a world, its
  // data packs in the world.
  std::map<instances::ContentKind, std::vector<InstalledContentEntry>> listings;
  // Lists a kind on first use and returns the stored entries afterwards, so ten mod dependencies
  // cost one listing. Dependencies of other kinds are looked for in the instance even when a world
  // is given.
  auto listing = [&](instances::ContentKind kind) -> const std::vector<InstalledContentEntry> & {
    auto found = listings.find(kind);
    if (found == listings.end()) {
      const bool in_world = kind == instances::ContentKind::datapack && world.has_value();
      auto entries = in_world ? list_instance_content(conn, instance_id, world->world_dir, kind,
                                                      world->content_key)
                              : list_instance_content(conn, instance_id, instance_dir, kind,
                                                      content_kind_name(kind));
      found = listings.emplace(kind, std::move(entries)).first;
    }
    return found->second;
  };
  // A disabled entry does not count, so its project stays in the plan.
  auto provides = [](const InstalledContentEntry &entry, const std::string &project) {
    return entry.enabled && entry.project_id == project;
  };
  std::vector<std::string> satisfied;
  std::vector<modrinth::ModrinthVersion> kept;
  // Stops short of the root: with three versions, i takes 0 and 1, and index 2 is not tested
  // against the listings.
  for (std::size_t i = 0; i + 1 < resolved.size(); ++i) {
    modrinth::ModrinthVersion &dependency = resolved[i];
    const instances::ContentKind kind =
        dependency.content_kind ? *dependency.content_kind
                                : modrinth::infer_content_kind(dependency).value_or(fallback);
    const auto &entries = listing(kind);
    const modrinth::VersionFile *primary = modrinth::chosen_file(dependency);
    // The file name catches an entry whose recorded project id does not match. Without a chosen
    // file only the project id can decide.
    const bool installed = std::any_of(entries.begin(), entries.end(), [&](const auto &entry) {
      return provides(entry, dependency.project_id) ||
             (entry.enabled && primary && entry.filename == primary->filename);
    });
    if (installed) {
      satisfied.push_back(dependency.project_id);
    } else {
      kept.push_back(std::move(dependency));
    }
  }
  // A left-out project was never fetched, so its kind is unknown: any kind
  // that holds it provides it.
  std::erase_if(resolved.back().left_out_dependencies, [&](const std::string &project) {
    for (const instances::ContentKind kind :
         {instances::ContentKind::mod, instances::ContentKind::resourcepack,
          instances::ContentKind::shader, instances::ContentKind::datapack}) {
      const auto &entries = listing(kind);
      if (std::any_of(entries.begin(), entries.end(),
                      [&](const auto &entry) { return provides(entry, project); })) {
        satisfied.push_back(project);
        return true;
      }
    }
    return false;
  });
  modrinth::ModrinthVersion &root = resolved.back();
  // A project can be in satisfied twice, or on the root already. With A, B, A here and B on the
  // root, the root ends with B, A. The root's own id is passed over, so it is not named as its own
  // dependency.
  for (const std::string &project : satisfied) {
    if (project != root.project_id &&
        std::find(root.satisfied_dependencies.begin(), root.satisfied_dependencies.end(),
                  project) == root.satisfied_dependencies.end()) {
      root.satisfied_dependencies.push_back(project);
    }
  }
  // root refers into resolved, so it must be moved out before resolved is replaced on the next
  // line.
  kept.push_back(std::move(root));
  resolved = std::move(kept);
}

ContentPlan plan_instance_content(const store::Store &store, std::int64_t instance_id,
                                  std::string_view kind, std::string_view project,
                                  const std::optional<std::string> &version_id) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  const instances::ContentKind parsed = instances::parse_content_kind(kind);
  auto root =
      pick_root(modrinth::root_version_candidates(
                    store, project, parsed, install::to_string(instance.loader), instance.game),
                version_id);
  if (!root) {
    throw failures::content_no_build(project, install::to_string(instance.loader), instance.game);
  }
  return resolve_plan(store, instance_id, instance, std::move(*root), parsed, std::nullopt);
}

ContentPlan plan_world_datapack(const store::Store &store, std::int64_t instance_id,
                                std::string_view world, std::string_view project,
                                const std::optional<std::string> &version_id) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  // Comes before the candidates are asked for, so an error about the world is thrown first.
  const WorldDatapackTarget target = world_datapacks_dir(store, instance_id, world);
  auto root = pick_root(
      modrinth::root_version_candidates(store, project, instances::ContentKind::datapack,
                                        install::to_string(instance.loader), instance.game),
      version_id);
  if (!root) {
    throw failures::content_no_datapack_build(project, instance.game);
  }
  return resolve_plan(store, instance_id, instance, std::move(*root),
                      instances::ContentKind::datapack,
                      WorldTarget{target.world_dir, target.content_key});
}

} // namespace tolva::content
