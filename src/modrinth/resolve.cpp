#include "modrinth/resolve.hpp"

#include "core/error.hpp"
#include "failure_catalogue.hpp"
#include "modrinth/api.hpp"
#include "modrinth/fit_rules.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tolva::modrinth {

namespace {

// A version suits the instance as the kind its own loaders tell.
bool suits_as_inferred(const ModrinthVersion &version, std::string_view loader,
                       std::string_view game) {
  const auto kind = infer_content_kind(version);
  return kind && is_hit_compatible(version, *kind, loader, game);
}

// The one version of `target` a required dependency brings: the pinned
// one, or the best of those that suit. None when no version suits.
std::optional<ModrinthVersion> dependency_version(const store::Store &store,
                                                  const std::string &target,
                                                  const std::optional<std::string> &pinned,
                                                  std::string_view loader, std::string_view game) {
  if (pinned) {
    ModrinthVersion version = fetch_modrinth_version(store, *pinned);
    if (version.project_id != target || !suits_as_inferred(version, loader, game)) {
      return std::nullopt;
    }
    return version;
  }
  auto candidates = fetch_dependency_versions(store, target);
  std::erase_if(candidates, [&](const ModrinthVersion &candidate) {
    return !suits_as_inferred(candidate, loader, game);
  });
  const ModrinthVersion *best = match_version_type(candidates);
  return best ? std::optional<ModrinthVersion>(*best) : std::nullopt;
}

// The required projects a walk cut short at the cap did not take: the
// required ids of the last taken version's dependencies, then the waiting
// versions in the order they were pushed (a parent's declared order) with
// the required ids of their own dependencies, then, in the order they were
// met, what each project not fetched yet requires in turn, so that a chain
// is named to its end. Those lookups are made as the walk's (cached) and
// are at most `max_left_out_followed`; one that fails or finds no version
// that suits only ends that branch: the plan names what it left out, and
// the install is where a missing build is reported.
std::vector<std::string> projects_left_out(const store::Store &store, const ModrinthVersion &last,
                                           const std::vector<ModrinthVersion> &waiting,
                                           const std::set<std::string> &taken,
                                           std::string_view loader, std::string_view game) {
  std::vector<std::string> out;
  // The projects met but not fetched, each with the version its first
  // requirer pinned, in the order met.
  std::vector<std::pair<std::string, std::optional<std::string>>> unfetched;
  std::set<std::string> seen = taken;
  auto add = [&](const std::string &project) {
    if (seen.insert(project).second) {
      out.push_back(project);
      return true;
    }
    return false;
  };
  auto add_required = [&](const ModrinthVersion &version) {
    for (const Dependency &dependency : version.dependencies) {
      if (dependency.dependency_type == "required" && dependency.project_id &&
          add(*dependency.project_id)) {
        unfetched.emplace_back(*dependency.project_id, dependency.version_id);
      }
    }
  };
  add_required(last);
  for (const ModrinthVersion &version : waiting) {
    add(version.project_id);
    add_required(version);
  }
  for (std::size_t next = 0; next < unfetched.size() && next < max_left_out_followed; ++next) {
    // Copied: finding more grows the list.
    const auto [project, pinned] = unfetched[next];
    std::optional<ModrinthVersion> version;
    try {
      version = dependency_version(store, project, pinned, loader, game);
    } catch (const std::exception &) {
      continue;
    }
    if (version) {
      add_required(*version);
    }
  }
  return out;
}

} // namespace

std::vector<ModrinthVersion> resolve_dependencies(const store::Store &store, ModrinthVersion root,
                                                  ContentKind kind, std::string_view loader,
                                                  std::string_view game,
                                                  std::vector<std::string> *left_out) {
  std::vector<ModrinthVersion> stack;
  stack.push_back(std::move(root));
  std::set<std::string> taken_projects;
  std::vector<ModrinthVersion> taken;

  while (!stack.empty()) {
    ModrinthVersion version = std::move(stack.back());
    stack.pop_back();
    if (!taken_projects.insert(version.project_id).second) {
      continue;
    }
    taken.push_back(std::move(version));
    if (taken.size() == max_resolved_versions) {
      if (left_out) {
        *left_out = projects_left_out(store, taken.back(), stack, taken_projects, loader, game);
      }
      break;
    }
    // Copied: pushing onto the stack must not move what is being walked.
    const std::vector<Dependency> dependencies = taken.back().dependencies;
    for (const Dependency &dependency : dependencies) {
      if (dependency.dependency_type != "required") {
        continue;
      }
      std::optional<ModrinthVersion> pinned;
      if (dependency.version_id) {
        pinned = fetch_modrinth_version(store, *dependency.version_id);
      } else if (!dependency.project_id) {
        continue;
      }
      const std::string target =
          dependency.project_id ? *dependency.project_id : pinned->project_id;
      if (taken_projects.contains(target)) {
        continue;
      }
      if (pinned) {
        if (pinned->project_id != target) {
          throw failures::content_dependency_pinned(target, pinned->id, pinned->project_id);
        }
        if (!suits_as_inferred(*pinned, loader, game)) {
          throw failures::content_dependency_incompatible(target, pinned->version_number, loader,
                                                          game);
        }
        stack.push_back(std::move(*pinned));
        continue;
      }
      auto candidates = fetch_dependency_versions(store, target);
      std::erase_if(candidates, [&](const ModrinthVersion &candidate) {
        return !suits_as_inferred(candidate, loader, game);
      });
      const ModrinthVersion *best = match_version_type(candidates);
      if (!best) {
        throw failures::content_dependency_no_build(target, loader, game);
      }
      stack.push_back(*best);
    }
  }

  std::reverse(taken.begin(), taken.end());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    ModrinthVersion &version = taken[i];
    const auto inferred = infer_content_kind(version);
    if (inferred) {
      version.content_kind = inferred;
    } else if (i + 1 == taken.size()) {
      version.content_kind = kind;
    } else {
      // Every dependency was accepted with a kind; kept as a guard.
      fail("cannot determine where dependency {} belongs", version.project_id);
    }
  }
  return taken;
}

} // namespace tolva::modrinth
