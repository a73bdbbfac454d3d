/*
 * Assembles the arguments of a game launch, from the first JVM option to the server to join.
 * substitute_arguments drives the rest: it builds the classpath text and one placeholder table,
 * then uses that table for both the JVM and the game arguments. A version comes in one of two
 * forms, chosen by has_arguments: lists of JSON entries that may carry rules, or a single
 * minecraftArguments string. The order of the result matters, because Java takes what precedes the
 * main class as its own options and hands what follows to the game.
 */
#include "launch/command_line.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "launch/arguments.hpp"

namespace tolva::launch {

namespace fs = std::filesystem;

std::string display_text(const fs::path &path) { return core::decode_utf8_lossy(path.native()); }

std::string classpath_text(const std::vector<fs::path> &classpath, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < classpath.size(); ++i) {
    // The separator goes only between entries, so an empty classpath gives an empty string.
    if (i > 0) {
      out.append(separator);
    }
    out.append(display_text(classpath[i]));
  }
  return out;
}

PlaceholderTable placeholder_table(const VersionArguments &version, const LaunchOptions &options,
                                   const std::string &classpath, std::string_view separator,
                                   const fs::path &natives_dir, const fs::path &assets_dir) {
  return PlaceholderTable{
      {"auth_player_name", options.player_name},
      {"version_name", version.id},
      {"game_directory", display_text(options.game_dir)},
      {"assets_root", display_text(assets_dir)},
      {"game_assets", display_text(assets_dir / "virtual/legacy")},
      {"assets_index_name", version.asset_index_id.value_or(version.assets.value_or("legacy"))},
      {"auth_uuid", options.uuid},
      {"auth_access_token", options.access_token},
      {"auth_session", options.access_token},
      {"user_type", options.user_type},
      {"version_type", version.type.value_or("release")},
      {"natives_directory", display_text(natives_dir)},
      {"classpath", classpath},
      {"classpath_separator", std::string(separator)},
      {"launcher_name", "tolva-launcher"},
      {"launcher_version", std::string(core::app_version)},
      {"user_properties", "{}"},
      {"clientid", ""},
      {"auth_xuid", ""},
      {"library_directory", display_text(options.library_dir)},
  };
}

// Keeps the order of the entries. An entry that is neither a string nor an object is skipped
// without an error, as are items of a value array that are not strings.
std::vector<std::string> collect_rule_arguments(const std::vector<Json> &entries,
                                                const PlaceholderTable &table,
                                                const ArgumentRules &rules) {
  std::vector<std::string> out;
  for (const auto &entry : entries) {
    if (entry.is_string()) {
      out.push_back(rules.substitute(entry.get_ref<const std::string &>(), table));
      continue;
    }
    if (!entry.is_object()) {
      continue;
    }
    const auto found = entry.find("rules");
    const Json empty = Json::array();
    // Rules that cannot be read count as none; the check decides that.
    if (!rules.allows(found == entry.end() ? empty : *found)) {
      continue;
    }
    const auto value = entry.find("value");
    if (value == entry.end()) {
      continue;
    }
    if (value->is_string()) {
      out.push_back(rules.substitute(value->get_ref<const std::string &>(), table));
    } else if (value->is_array()) {
      // Each string of the array becomes an argument of its own: ["-a", "b"] adds two, not one
      // joined text.
      for (const auto &item : *value) {
        if (item.is_string()) {
          out.push_back(rules.substitute(item.get_ref<const std::string &>(), table));
        }
      }
    }
  }
  return out;
}

bool mentions_quick_play(const VersionArguments &version) {
  if (!version.has_arguments) {
    return false;
  }
  for (const auto &entry : version.game) {
    // Searches the whole entry as JSON text, so the name is found in a value or inside a rule
    // alike. The rules are not evaluated here, so an entry that they would exclude still counts.
    if (entry.dump().find("quick_play_multiplayer") != std::string::npos) {
      return true;
    }
  }
  return false;
}

namespace {

// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto step = core::decode_utf8_next(text, offset);
    if (step.valid && core::is_white_space(step.scalar)) {
      // Pushing only non-empty pieces collapses runs of white space: "a  b " gives a and b. Quotes
      // have no meaning here, unlike in split_command_line.
      if (!current.empty()) {
        out.push_back(std::move(current));
        current.clear();
      }
    } else {
      current.append(text.substr(offset, step.length));
    }
    offset += step.length;
  }
  if (!current.empty()) {
    out.push_back(std::move(current));
  }
  return out;
}

} // namespace

std::vector<std::string>
substitute_arguments(const VersionArguments &version, const LaunchOptions &options,
                     const std::vector<fs::path> &classpath, std::string_view separator,
                     const fs::path &natives_dir, const fs::path &assets_dir,
                     const ArgumentRules &rules) {
  // Built before the table because the same text is also the value of the `classpath` placeholder.
  const auto cp = classpath_text(classpath, separator);
  const auto table = placeholder_table(version, options, cp, separator, natives_dir, assets_dir);
  std::vector<std::string> out = options.jvm_args;
  // A version without argument lists has no JVM entries of its own, so the natives folder and the
  // classpath are added here. Otherwise both depend on the version's entries naming their
  // placeholders.
  if (!version.has_arguments) {
    out.push_back("-Djava.library.path=" + display_text(natives_dir));
    out.push_back("-cp");
    out.push_back(cp);
  } else {
    for (auto &arg : collect_rule_arguments(version.jvm, table, rules)) {
      out.push_back(std::move(arg));
    }
  }
  if (version.logging) {
    out.push_back(
        rules.substitute(version.logging->argument,
                         PlaceholderTable{{"path", display_text(version.logging->file)}}));
  }
  if (!version.mainClass) {
    fail("version {} has no mainClass", version.id);
  }
  out.push_back(*version.mainClass);
  if (!version.has_arguments) {
    if (!version.minecraftArguments) {
      fail("version {} has no arguments", version.id);
    }
    // Split first and substituted after, so a value with spaces stays one argument: a game folder
    // "/games/my pack" is not broken in two.
    for (const auto &piece : split_white_space(*version.minecraftArguments)) {
      out.push_back(rules.substitute(piece, table));
    }
  } else {
    for (auto &arg : collect_rule_arguments(version.game, table, rules)) {
      out.push_back(std::move(arg));
    }
  }
  if (options.server) {
    // Joining comes last, after the version's own game arguments. An address of only white space
    // adds nothing.
    for (auto &arg : server_join_args(*options.server, mentions_quick_play(version))) {
      out.push_back(std::move(arg));
    }
  }
  return out;
}

} // namespace tolva::launch
