// The game's command line after the Java binary: JVM arguments, class path,
// main class, game arguments with their placeholders filled in, and the
// arguments that join a server.
//
// The version file's fields arrive as `VersionArguments` (the fields of the
// merged version file that the command line reads), and the two shared rules
// of version files, the rule evaluation and the one-pass placeholder
// substitution, are passed in, so this module has exactly one of each.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::launch {

struct LaunchOptions {
  std::string player_name = "Player";
  std::string uuid; // the offline UUID of "Player" unless an account sets it
  std::string access_token = "0";
  std::string user_type = "legacy";
  std::filesystem::path game_dir = ".";
  std::filesystem::path java_path = "java";
  std::vector<std::string> jvm_args{"-Xmx2G"};
  std::filesystem::path library_dir = ".";
  std::optional<std::string> server; // an address to join at start
};

// What the command line reads of the merged version file.
struct VersionArguments {
  std::string id;
  std::optional<std::string> type;
  std::optional<std::string> mainClass;
  std::optional<std::string> minecraftArguments;
  bool has_arguments = false; // a modern file: `arguments` is present
  std::vector<Json> game;
  std::vector<Json> jvm;
  std::optional<std::string> assets;
  std::optional<std::string> asset_index_id;
  // The version's logging configuration: the argument that names it, with
  // "${path}" standing for `file`.
  struct Logging {
    std::string argument;
    std::filesystem::path file;
  };
  std::optional<Logging> logging;
};

using PlaceholderTable = std::map<std::string, std::string, std::less<>>;
// True when the `rules` value of an argument entry allows it here (an entry
// without rules passes an empty list).
using RuleCheck = std::function<bool(const Json &rules)>;
// Fills the "${key}" placeholders of one text from the table, in one pass.
using Substitute = std::function<std::string(std::string_view, const PlaceholderTable &)>;

struct ArgumentRules {
  RuleCheck allows;
  Substitute substitute;
};

// The display text of a path: invalid UTF-8 becomes U+FFFD.
std::string display_text(const std::filesystem::path &path);

// The class path entries joined with `separator`.
std::string classpath_text(const std::vector<std::filesystem::path> &classpath,
                           std::string_view separator);

// The 20 placeholders of a launch.
PlaceholderTable placeholder_table(const VersionArguments &version, const LaunchOptions &options,
                                   const std::string &classpath, std::string_view separator,
                                   const std::filesystem::path &natives_dir,
                                   const std::filesystem::path &assets_dir);

// Texts as they stand; objects whose rules allow them contribute their string
// `value` or the strings of their list `value`; everything else nothing.
std::vector<std::string> collect_rule_arguments(const std::vector<Json> &entries,
                                                const PlaceholderTable &table,
                                                const ArgumentRules &rules);

// True when an entry of the game list, written as compact JSON, mentions
// "quick_play_multiplayer".
bool mentions_quick_play(const VersionArguments &version);

// The whole list: `jvm_args`, the JVM part (legacy: library path, "-cp" and
// the class path; modern: the allowed `jvm` entries; then the logging
// argument when the version has one), the main class, the game part and the
// join arguments. Fails with "version {} has no mainClass" or, for a legacy
// file, "version {} has no arguments".
std::vector<std::string>
substitute_arguments(const VersionArguments &version, const LaunchOptions &options,
                     const std::vector<std::filesystem::path> &classpath,
                     std::string_view separator, const std::filesystem::path &natives_dir,
                     const std::filesystem::path &assets_dir, const ArgumentRules &rules);

} // namespace tolva::launch
