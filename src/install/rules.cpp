/*
 * Decides whether a conditional library or launch argument applies to this run. Each rule passes
 * through its OS test and then its feature test, and every rule that passes both overwrites one
 * running verdict in list order. The field tables at the end tell the JSON reader how to fill the
 * rules, which `read_rule_list` uses for values parsed earlier.
 */
#include "install/rules.hpp"

#include <string_view>

namespace tolva::install {
namespace {

// Version files write anchored patterns ("^10\\."); the anchors are dropped
// and the rest is compared literally, so no pattern can be a costly or
// malformed regular expression.
bool version_pattern_holds(std::string_view pattern, std::string_view version) {
  // A pattern made of anchors alone ends up empty, and an empty text is found in every version, so
  // it holds everywhere.
  while (!pattern.empty() && pattern.front() == '^') {
    pattern.remove_prefix(1);
  }
  while (!pattern.empty() && pattern.back() == '$') {
    pattern.remove_suffix(1);
  }
  return version.find(pattern) != std::string_view::npos;
}

bool os_matches(const OsRule &os, const PlatformInfo &platform) {
  if (os.name && *os.name != platform.name) {
    return false;
  }
  if (os.arch && *os.arch != platform.arch) {
    return false;
  }
  return !os.version || version_pattern_holds(*os.version, platform.version);
}

bool features_match(const std::unordered_map<std::string, bool> &wanted,
                    const FeatureFlags &features) {
  for (const auto &[name, value] : wanted) {
    auto it = features.find(name);
    // A rule that wants false therefore also matches a run that never mentions the feature.
    const bool actual = it != features.end() && it->second;
    if (actual != value) {
      return false;
    }
  }
  return true;
}

bool rule_matches(const Rule &rule, const PlatformInfo &platform, const FeatureFlags &features) {
  if (rule.os && !os_matches(*rule.os, platform)) {
    return false;
  }
  return !rule.features || features_match(*rule.features, features);
}

} // namespace

bool rules_allow(const std::vector<Rule> &rules, const PlatformInfo &platform,
                 const FeatureFlags &features) {
  if (rules.empty()) {
    return true;
  }
  // There is no early exit, because a later match may overturn an earlier one. With "allow" for
  // every system followed by "disallow" for "osx", a platform named "osx" goes true, then false,
  // while "linux" stays true.
  bool allowed = false;
  for (const Rule &rule : rules) {
    if (rule_matches(rule, platform, features)) {
      allowed = rule.action == "allow";
    }
  }
  return allowed;
}

std::vector<Rule> read_rule_list(const Json &value) {
  return json::from_json<std::vector<Rule>>(value);
}

const json::Record<OsRule> &json_record(json::Tag<OsRule>) {
  static const json::Record<OsRule> record{"OsRule", json::optional("name", &OsRule::name),
                                           json::optional("version", &OsRule::version),
                                           json::optional("arch", &OsRule::arch)};
  return record;
}

const json::Record<Rule> &json_record(json::Tag<Rule>) {
  static const json::Record<Rule> record{"Rule", json::required("action", &Rule::action),
                                         json::optional("os", &Rule::os),
                                         json::optional("features", &Rule::features)};
  return record;
}

} // namespace tolva::install
