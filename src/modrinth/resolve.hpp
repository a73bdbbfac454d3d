// The versions an install of one chosen version needs: the version itself and,
// recursively, one suitable version of every project it requires.
#pragma once

#include "modrinth/records.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::modrinth {

// The most versions one resolution takes, the root included.
inline constexpr std::size_t max_resolved_versions = 33;
// The most projects a walk cut short looks up past the cap to name what
// they require in turn.
inline constexpr std::size_t max_left_out_followed = 64;

// Walks the "required" dependencies of `root` (depth first, a project taken
// once) and gives the versions to install, dependencies first and the root
// last, each with `content_kind` set: the kind its loaders tell, or for the
// root `kind` when they tell none. Requests are made one at a time.
//
// The walk stops at `max_resolved_versions`. Then `left_out`, when given,
// receives the required projects it did not take: those the last taken
// version requires, then the versions still waiting in the order they were
// pushed, each followed by the projects it requires, then what the projects
// not fetched yet require in turn, looked up past the cap (at most
// `max_left_out_followed` lookups, a failed one ending its branch). Empty
// when nothing was left out.
std::vector<ModrinthVersion> resolve_dependencies(const store::Store &store, ModrinthVersion root,
                                                  ContentKind kind, std::string_view loader,
                                                  std::string_view game,
                                                  std::vector<std::string> *left_out = nullptr);

} // namespace tolva::modrinth
