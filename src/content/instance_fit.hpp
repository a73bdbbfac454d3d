// How a Modrinth project fits each instance: installed already, and whether
// its versions suit the instance's game and loader.
#pragma once

#include "core/json.hpp"
#include "instances/content_kind.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::content {

using instances::ContentKind;

// One entry per instance, in the instance list's order.
struct InstanceFitEntry {
  std::int64_t id = 0;
  std::string name;
  std::string game;
  std::string loader;
  bool installed = false;
  std::string status;
  std::string reason; // written only when status is not "ok"
};
std::vector<InstanceFitEntry> instance_fit(const store::Store &store, instances::ContentKind kind,
                                           std::string_view project);
Json write_instance_fit_result(const std::vector<InstanceFitEntry> &entries);

} // namespace tolva::content
