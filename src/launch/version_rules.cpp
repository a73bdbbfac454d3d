#include "launch/version_rules.hpp"

#include "loader/maven.hpp"

#include <type_traits>

namespace tolva::launch {

VersionArguments version_arguments(const install::Version &version) {
  VersionArguments out;
  out.id = version.id;
  out.type = version.type;
  out.mainClass = version.mainClass;
  out.minecraftArguments = version.minecraftArguments;
  if (version.arguments) {
    out.has_arguments = true;
    out.game = version.arguments->game;
    out.jvm = version.arguments->jvm;
  }
  out.assets = version.assets;
  if (version.assetIndex) {
    out.asset_index_id = version.assetIndex->id;
  }
  return out;
}

ArgumentRules shared_argument_rules(const install::PlatformInfo &platform) {
  ArgumentRules rules;
  rules.allows = [platform](const Json &value) {
    std::vector<install::Rule> list;
    try {
      list = install::read_rule_list(value);
    } catch (const std::exception &) {
      list.clear();
    }
    return install::rules_allow(list, platform, install::FeatureFlags{});
  };
  static_assert(std::is_same_v<PlaceholderTable, loader::PlaceholderValues>);
  rules.substitute = [](std::string_view text, const PlaceholderTable &table) {
    return loader::substitute_placeholders(text, table);
  };
  return rules;
}

std::string_view classpath_separator(const install::PlatformInfo &platform) {
  return platform.name == "windows" ? ";" : ":";
}

} // namespace tolva::launch
