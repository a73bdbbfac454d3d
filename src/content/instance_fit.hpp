// How a Modrinth project fits each instance: installed already, and whether
// its versions suit the instance's game and loader.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "instances/content_kind.hpp"
#include "modrinth/fit_rules.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <optional>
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
  install::LoaderKind loader = install::LoaderKind::vanilla;
  bool installed = false;
  std::string status;
  std::optional<modrinth::FitReason> reason; // none when status is "ok"
};
// The reply form: keys in field order, "reason" left out when there is none.
const json::Record<InstanceFitEntry> &json_record(json::Tag<InstanceFitEntry>);

std::vector<InstanceFitEntry> instance_fit(const store::Store &store, instances::ContentKind kind,
                                           std::string_view project);

} // namespace tolva::content
