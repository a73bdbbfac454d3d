/*
 * Checks substitute_arguments, which builds a full Java command line from a version description,
 * launch options, class path and folders. The expected order is the options' JVM arguments, the
 * version's JVM part, the main class, the game arguments and last the server to join. Two sample
 * versions cover the single-string form and the list form, with simple rule and placeholder
 * functions passed in. The last test starts a real Java process with the result and compares what
 * its main method received.
 */
#include "launch/command_line.hpp"

#include "launch/game_process.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <thread>

namespace tolva::launch {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Stand-ins for the shared version-file rules: a rule list allows when every
// rule is an "allow" without features for no OS or for Linux; placeholders
// are filled in one pass, so a filled value is never read again.
ArgumentRules stand_in_rules() {
  ArgumentRules rules;
  rules.allows = [](const Json &list) {
    // An empty list skips the loop and so allows. A rule without an `action` reads as an empty one
    // and refuses.
    for (const auto &rule : list) {
      if (rule.value("action", "") != "allow" || rule.contains("features") ||
          (rule.contains("os") && rule["os"].value("name", "") != "linux")) {
        return false;
      }
    }
    return true;
  };
  rules.substitute = [](std::string_view text, const PlaceholderTable &table) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      const auto open = text.find("${", pos);
      // A missing opening and a missing close both end the loop through npos, and the rest of the
      // text, an unclosed `${` included, is copied at the end.
      const auto close = open == std::string_view::npos ? open : text.find('}', open);
      if (close == std::string_view::npos) {
        break;
      }
      const auto found = table.find(text.substr(open + 2, close - open - 2));
      if (found == table.end()) {
        // An unknown name stays as text, but only its `$` is passed over, so a placeholder inside
        // it is still found. With b set to 1, `${a${b}` first looks up `a${b`, copies the `$`,
        // then finds `${b}` and gives `${a1`.
        out.append(text.substr(pos, open + 1 - pos));
        pos = open + 1;
        continue;
      }
      out.append(text.substr(pos, open - pos)).append(found->second);
      pos = close + 1;
    }
    return out.append(text.substr(pos));
  };
  return rules;
}

LaunchOptions account_options() {
  LaunchOptions options;
  // A player name that looks like a placeholder: if filled values were read again, the access
  // token would end up in the `--username` argument.
  options.player_name = "${auth_access_token}";
  options.uuid = "0f3e1c7a-0000-3000-8000-000000000001";
  options.access_token = "secret-token";
  options.user_type = "msa";
  options.game_dir = "/data/instances/demo";
  options.library_dir = "/data/instances/demo/libraries";
  options.jvm_args = {"-Xmx2048M"};
  return options;
}

VersionArguments legacy_version() {
  VersionArguments v;
  v.id = "1.8.9";
  v.mainClass = "net.minecraft.client.main.Main";
  // The tab and the double spaces must not yield empty arguments.
  v.minecraftArguments = "--username ${auth_player_name} --version ${version_name}\t "
                         "--gameDir ${game_directory} --assetsDir ${assets_root}  "
                         "--assetIndex ${assets_index_name} --uuid ${auth_uuid} "
                         "--accessToken ${auth_access_token} --userProperties ${user_properties} "
                         "--userType ${user_type} --session ${auth_session}";
  // With no `asset_index_id` set, this value fills `${assets_index_name}`.
  v.assets = "1.8";
  return v;
}

// Carries values that must lose: with `has_arguments` set, `minecraftArguments` isn't used, and
// `asset_index_id` goes before `assets`. The numbers 17 and 5 in the JVM list are dropped, as they
// are not strings.
VersionArguments modern_version() {
  VersionArguments v;
  v.id = "1.20.1";
  v.type = "snapshot";
  v.mainClass = "net.minecraft.client.main.Main";
  v.has_arguments = true;
  v.minecraftArguments = "--ignored";
  v.asset_index_id = "5";
  v.assets = "ignored";
  v.jvm = {
      Json{{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
           {"value", {"-XstartOnFirstThread"}}},
      Json{{"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}},
           {"value", "-Dos=linux"}},
      "-Djava.library.path=${natives_directory}",
      "-Dminecraft.launcher.brand=${launcher_name}",
      "-Dminecraft.launcher.version=${launcher_version}",
      "-cp",
      "${classpath}",
      Json(17),
      Json{{"value", {"-Da=1", 5, "-Db=${classpath_separator}"}}},
  };
  v.game = {
      "--username",
      "${auth_player_name}",
      "--version",
      "${version_name}",
      "--assetIndex",
      "${assets_index_name}",
      "--versionType",
      "${version_type}",
      "--xuid${auth_xuid}",
      "--clientId=${clientid}",
      "--libs=${library_directory}",
      "--games=${game_assets}",
      Json{{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}},
           {"value", "--demo"}},
      Json{{"rules", {{{"action", "allow"}, {"features", {{"is_quick_play_multiplayer", true}}}}}},
           {"value", {"--quickPlayMultiplayer", "${quickPlayMultiplayer}"}}},
      "${quickPlayPath}",
  };
  return v;
}

TEST(SubstituteArguments, LegacyFileOrderAndValues) {
  auto options = account_options();
  options.server = "play.example.org:25565";
  const auto args =
      substitute_arguments(legacy_version(), options, {"/s/a.jar", "/s/client.jar"}, ":",
                           "/data/instances/demo/natives", "/data/assets", stand_in_rules());
  // The old form has no JVM part of its own, so the library path and class path are supplied for
  // it.
  EXPECT_EQ(args, (Args{"-Xmx2048M",
                        "-Djava.library.path=/data/instances/demo/natives",
                        "-cp",
                        "/s/a.jar:/s/client.jar",
                        "net.minecraft.client.main.Main",
                        "--username",
                        "${auth_access_token}",
                        "--version",
                        "1.8.9",
                        "--gameDir",
                        "/data/instances/demo",
                        "--assetsDir",
                        "/data/assets",
                        "--assetIndex",
                        "1.8",
                        "--uuid",
                        "0f3e1c7a-0000-3000-8000-000000000001",
                        "--accessToken",
                        "secret-token",
                        "--userProperties",
                        "{}",
                        "--userType",
                        "msa",
                        "--session",
                        "secret-token",
                        "--server",
                        "play.example.org",
                        "--port",
                        "25565"}));
}

TEST(SubstituteArguments, ModernFileKeepsOnlyAllowedEntries) {
  auto options = account_options();
  options.server = "myserver:25565";
  auto version = modern_version();
  const auto args = substitute_arguments(version, options, {"/s/a.jar", "/s/\xff.jar"}, ":", "/n",
                                         "/data/assets", stand_in_rules());
  // The byte 0xFF isn't valid UTF-8 and comes out as U+FFFD, encoded EF BF BD. `${auth_xuid}` and
  // `${clientid}` are filled with nothing, while the unknown `${quickPlayPath}` stays as text.
  EXPECT_EQ(args, (Args{"-Xmx2048M",
                        "-Dos=linux",
                        "-Djava.library.path=/n",
                        "-Dminecraft.launcher.brand=tolva-launcher",
                        "-Dminecraft.launcher.version=0.4.18",
                        "-cp",
                        "/s/a.jar:/s/\xEF\xBF\xBD.jar",
                        "-Da=1",
                        "-Db=:",
                        "net.minecraft.client.main.Main",
                        "--username",
                        "${auth_access_token}",
                        "--version",
                        "1.20.1",
                        "--assetIndex",
                        "5",
                        "--versionType",
                        "snapshot",
                        "--xuid",
                        "--clientId=",
                        "--libs=/data/instances/demo/libraries",
                        "--games=/data/assets/virtual/legacy",
                        "${quickPlayPath}",
                        "--quickPlayMultiplayer",
                        "myserver:25565"}));

  // Without the quick-play entry the join uses --server and --port; without
  // a jvm list there is no JVM part at all.
  version.game.erase(version.game.end() - 2);
  // `has_arguments` stays set, so unlike the old form nothing takes the place of the emptied list,
  // and the main class directly follows the heap size.
  version.jvm.clear();
  const auto plain =
      substitute_arguments(version, options, {"/s/a.jar"}, ":", "/n", "/a", stand_in_rules());
  EXPECT_EQ(Args(plain.begin(), plain.begin() + 2),
            (Args{"-Xmx2048M", "net.minecraft.client.main.Main"}));
  EXPECT_EQ(Args(plain.end() - 4, plain.end()), (Args{"--server", "myserver", "--port", "25565"}));
}

TEST(SubstituteArguments, MissingFieldsFailWithTheVersionId) {
  auto no_main = legacy_version();
  no_main.mainClass.reset();
  auto no_args = legacy_version();
  no_args.minecraftArguments.reset();
  const std::vector<std::pair<VersionArguments, std::string>> cases{
      {no_main, "version 1.8.9 has no mainClass"},
      {no_args, "version 1.8.9 has no arguments"},
  };
  for (const auto &[version, text] : cases) {
    try {
      substitute_arguments(version, account_options(), {}, ":", "/n", "/a", stand_in_rules());
      // Reached only if nothing was thrown; without it a missing error would pass.
      ADD_FAILURE() << text;
    } catch (const std::exception &e) {
      EXPECT_STREQ(e.what(), text.c_str());
    }
  }
}

// The arguments reach a real Java program unchanged: the stand-in game prints
// each one on a line of its own.
class CommandLineGameTest : public test::BaseTest {};

TEST_F(CommandLineGameTest, TheGameSeesTheArgumentsInOrder) {
  // The arguments contain no line breaks, so one printed line stands for one argument.
  test::compile_java_jar(temp() / "client.jar", {{"demo.Main", R"(
package demo;
public class Main {
  public static void main(String[] args) {
    for (String a : args) System.out.println(a);
  }
})"}},
                         "demo.Main");
  fs::create_directories(temp() / "instance");
  auto version = modern_version();
  version.mainClass = "demo.Main";
  auto options = account_options();
  options.server = "myserver:25565";
  const auto args = substitute_arguments(version, options, {temp() / "client.jar"}, ":",
                                         temp() / "natives", temp() / "assets", stand_in_rules());
  // Tasks handed to the last parameter run on detached threads of their own, which leaves the test
  // thread free to read the output.
  auto game =
      spawn_game_process("/usr/bin/java", args, temp() / "instance", {},
                         [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  Args printed;
  while (auto line = game.output.next()) {
    printed.push_back(*line);
  }
  game.child->kill_and_wait();
  // Java keeps what comes before the main class for itself and hands the rest to main, so that
  // rest is what the printed lines must equal.
  const auto main = std::find(args.begin(), args.end(), "demo.Main");
  ASSERT_NE(main, args.end());
  EXPECT_EQ(printed, Args(main + 1, args.end()));
  // Index 0 is `--username`. The name arriving with its `${...}` intact also shows that no shell
  // expanded it on the way.
  EXPECT_EQ(printed.at(1), "${auth_access_token}");
  EXPECT_EQ(Args(printed.end() - 2, printed.end()),
            (Args{"--quickPlayMultiplayer", "myserver:25565"}));
}

} // namespace
} // namespace tolva::launch
