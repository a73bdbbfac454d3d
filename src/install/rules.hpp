// Conditions of version files: the rule records of libraries and launch
// arguments, the features of a run, and the one evaluation every caller uses.
#pragma once

#include "core/record.hpp"
#include "install/spec.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolva::install {

// Feature name to its value in this run; a name that is missing counts as
// false.
using FeatureFlags = std::unordered_map<std::string, bool>;

// The OS condition of a rule; an absent field is no condition, so `{}`
// matches every system.
struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> version; // a pattern: see rules_allow
  std::optional<std::string> arch;

  bool operator==(const OsRule &) const = default;
};

struct Rule {
  std::string action; // "allow" permits; any other text forbids
  std::optional<OsRule> os;
  std::optional<std::unordered_map<std::string, bool>> features;

  bool operator==(const Rule &) const = default;
};

// True when the list allows its entry on `platform` with `features`: an empty
// list allows; otherwise the last rule that matches decides, and a list in
// which no rule matches forbids. Names and architectures compare exactly; an
// OS version pattern loses its leading "^" and trailing "$" and must then be
// contained in the platform version (literally, not as a regular
// expression). Allocates nothing.
bool rules_allow(const std::vector<Rule> &rules, const PlatformInfo &platform,
                 const FeatureFlags &features);

// A rule list from an already parsed value (the `rules` of a conditional
// launch argument), by the same rules as in a file; the messages carry no
// position. Throws json::ReadError.
std::vector<Rule> read_rule_list(const Json &value);

// Field tables: "struct OsRule" [name, version, arch] and "struct Rule"
// [action, os, features].
const json::Record<OsRule> &json_record(json::Tag<OsRule>);
const json::Record<Rule> &json_record(json::Tag<Rule>);

} // namespace tolva::install
