// Rule evaluation against an explicit platform: the Windows cases as version
// files write them for the publisher's own systems, and this machine's Linux.
#include "core/record.hpp"
#include "install/library.hpp"
#include "install/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::install {
namespace {

// The platform is passed in, so Windows rules can be evaluated on a Linux machine. Its version is
// empty, which matters for version patterns: only a pattern with nothing left after stripping can
// match it.
const PlatformInfo windows{"windows", "x86_64", ""};
const PlatformInfo linux_x64{"linux", "x86_64", ""};

// Rules go through the JSON reader instead of being built by hand, so the tables also cover null
// members, unknown keys and the array form.
std::vector<Rule> rules_of(const char *document) { return json::read<std::vector<Rule>>(document); }

struct RuleCase {
  const char *rules;
  bool allowed;
};

// With the default empty features, each flag a rule asks about counts as false.
void run_rule_cases(const PlatformInfo &platform, const std::vector<RuleCase> &cases,
                    const FeatureFlags &features = {}) {
  for (const RuleCase &row : cases) {
    // Adds the rule text to a failure message, since the expectation itself would show only two
    // booleans.
    SCOPED_TRACE(row.rules);
    EXPECT_EQ(rules_allow(rules_of(row.rules), platform, features), row.allowed);
  }
}

TEST(RulesAllow, OnWindows) {
  // Only the exact action "allow" permits, so "" and "Allow" forbid. Names are compared exactly
  // too: "Windows" and "windows " do not match. An empty os object matches any platform, and a
  // rule with both os and features needs both to hold. For "$^" neither end carries the anchor
  // that is stripped there, so the text stays and is not found in the empty version.
  run_rule_cases(
      windows, {
                   {R"([])", true},
                   {R"([{"action":"allow"}])", true},
                   {R"([{"action":"disallow"}])", false},
                   {R"([{"action":""}])", false},
                   // The last matching rule decides.
                   {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", false},
                   {R"([{"action":"disallow","os":{"name":"windows"}},{"action":"allow"}])", true},
                   // No rule matches: a non-empty list forbids.
                   {R"([{"action":"disallow","os":{"name":"osx"}}])", false},
                   {R"([{"action":"allow","os":{"name":"osx"}}])", false},
                   {R"([{"action":"allow","os":{"name":"linux"}}])", false},
                   {R"([{"action":"allow","os":{"name":"Windows"}}])", false},
                   {R"([{"action":"allow","os":{"name":"windows "}}])", false},
                   {R"([{"action":"allow","os":{"name":"windows"}}])", true},
                   {R"([{"action":"allow","os":{"arch":"x86"}}])", false},
                   {R"([{"action":"allow","os":{"arch":"x86_64"}}])", true},
                   {R"([{"action":"allow","os":{"name":"windows","arch":"x86"}}])", false},
                   // Version patterns: anchors stripped, the rest literal.
                   {R"([{"action":"allow","os":{"version":""}}])", true},
                   {R"([{"action":"allow","os":{"version":"^"}}])", true},
                   {R"([{"action":"allow","os":{"version":"$"}}])", true},
                   {R"([{"action":"allow","os":{"version":"^$"}}])", true},
                   {R"([{"action":"allow","os":{"version":"^^$$"}}])", true},
                   {R"([{"action":"allow","os":{"version":"$^"}}])", false},
                   {R"([{"action":"allow","os":{"version":"^10\\."}}])", false},
                   {R"([{"action":"allow","os":{"version":".*"}}])", false},
                   {R"([{"action":"allow","os":{"version":" "}}])", false},
                   // Features: a missing name is false.
                   {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
                   {R"([{"action":"allow","features":{"is_demo_user":false}}])", true},
                   {R"([{"action":"allow","features":{"a":false,"b":false}}])", true},
                   {R"([{"action":"allow","features":{"a":false,"b":true}}])", false},
                   {R"([{"action":"allow","features":{}}])", true},
                   {R"([{"action":"Allow"}])", false},
                   {R"([{"action":"allow","os":null,"features":null}])", true},
                   {R"([["allow",null,null]])", true},
                   {R"([{"action":"allow","os":{}}])", true},
                   {R"([{"action":"disallow","os":{}}])", false},
                   {R"([{"action":"allow","os":{"name":"windows"},"features":{"x":true}}])", false},
                   {R"([{"action":"allow","os":{"name":"windows","cpu":"arm"},"note":1}])", true},
               });
}

TEST(RulesAllow, OnThisMachine) {
  // These checks hold only on 64-bit x86 Linux. The empty version means that rules with a real
  // version pattern do not match on the current platform.
  EXPECT_EQ(current_platform().name, "linux");
  EXPECT_EQ(current_platform().arch, "x86_64");
  EXPECT_EQ(current_platform().version, "");
  // The same kind of rules seen from Linux: a disallow for osx leaves the earlier allow in force,
  // while one for linux overrides it.
  run_rule_cases(linux_x64,
                 {
                     {R"([{"action":"allow","os":{"name":"linux"}}])", true},
                     {R"([{"action":"allow","os":{"name":"windows"}}])", false},
                     {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true},
                     {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
                 });
  // A filled version shows that the stripped pattern is searched for anywhere in the text.
  // "^10.0$" becomes "10.0" and is found in "10.0.19045", though as a regular expression it would
  // not match. "^10\\." becomes 10\. with a literal backslash and is not found.
  const PlatformInfo versioned{"windows", "x86_64", "10.0.19045"};
  run_rule_cases(versioned, {
                                {R"([{"action":"allow","os":{"version":"^10\\."}}])", false},
                                {R"([{"action":"allow","os":{"version":"^10.0$"}}])", true},
                                {R"([{"action":"allow","os":{"version":"19045$"}}])", true},
                                {R"([{"action":"allow","os":{"version":"11"}}])", false},
                            });
}

TEST(RulesAllow, FeaturesOfTheRunCount) {
  // A flag that is set satisfies a rule asking for true and fails one asking for false. Setting it
  // leaves other flags alone: is_demo_user is still missing and so still false.
  run_rule_cases(windows,
                 {
                     {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true},
                     {R"([{"action":"allow","features":{"has_custom_resolution":false}}])", false},
                     {R"([{"action":"allow","features":{"is_demo_user":false}}])", true},
                 },
                 FeatureFlags{{"has_custom_resolution", true}});
}

TEST(RulesAllow, LibraryWithoutRulesIsAllowed) {
  // Without a "rules" key the list is empty, and an empty list allows. The osx library below has a
  // list in which nothing matches, and that forbids.
  const Library library = json::read<Library>(R"({"name":"g:a:1"})");
  EXPECT_TRUE(rules_allow(library.rules, windows, {}));
  const Library osx_only =
      json::read<Library>(R"({"name":"g:a:1","rules":[{"action":"allow","os":{"name":"osx"}}]})");
  EXPECT_FALSE(rules_allow(osx_only.rules, windows, {}));
}

} // namespace
} // namespace tolva::install
