/*
 * Checks two text functions of the installer with tables of inputs and exact results: one turns a
 * Maven coordinate into a repository path, the other fills named placeholders in launch arguments.
 * Both are called directly, with no files, server or shared state, so each row stands alone. Most
 * rows are malformed or odd inputs, which pin down what is rejected, what is copied through and
 * what is ignored.
 */
#include "install/maven.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva::install {
namespace {

TEST(MavenCoordinatePath, LayoutOfARepository) {
  struct Row {
    const char *coordinate;
    std::optional<std::string> path;
  };
  // The text is cut at the first @, and what follows is the extension even if it is empty or holds
  // another @. The part before it needs at least three pieces, so a:b@zip:1 fails: only a:b is
  // left. Dots become directories in the group but stay in the artifact, and a fifth piece is
  // ignored.
  const Row rows[] = {
      {"net.minecraftforge:forge:1.20.1-47.2.0",
       "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0.jar"},
      {"a.b:c:1:natives-windows", "a/b/c/1/c-1-natives-windows.jar"},
      {"a.b:c:1:x:y", "a/b/c/1/c-1-x.jar"},
      {"a.b:c:1@zip", "a/b/c/1/c-1.zip"},
      {"a.b:c:1:x@txt", "a/b/c/1/c-1-x.txt"},
      {"a:b:1@", "a/b/1/b-1."},
      {"a:b:1:", "a/b/1/b-1-.jar"},
      {"a:b:1@x@y", "a/b/1/b-1.x@y"},
      {"a::1", "a//1/-1.jar"},
      {"org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
      {"a:b.c:1.2", "a/b.c/1.2/b.c-1.2.jar"},
      {"a:b", std::nullopt},
      {"a:b@zip:1", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(maven_coordinate_path(row.coordinate), row.path) << row.coordinate;
  }
}

TEST(SubstitutePlaceholders, OnePassLeftToRight) {
  const PlaceholderValues values = {
      {"auth_player_name", "Player1"},
      {"game_directory", "/games/x"},
      {"classpath", "a.jar:b.jar"},
      {"evil", "${game_directory}"},
      {"empty", ""},
  };
  struct Row {
    const char *template_text;
    const char *expected;
  };
  // A placeholder that is unknown, unclosed or spaced is copied as it stands. In the row with
  // "${x" the opening stays as text and the complete placeholder inside it is still replaced,
  // giving "${xPlayer1".
  const Row rows[] = {
      {"${auth_player_name}", "Player1"},
      {"--username=${auth_player_name}", "--username=Player1"},
      {"${auth_player_name}:${auth_player_name}", "Player1:Player1"},
      {"${unknown_key}", "${unknown_key}"},
      {"", ""},
      {"plain", "plain"},
      {"$ {auth_player_name}", "$ {auth_player_name}"},
      {"${ auth_player_name }", "${ auth_player_name }"},
      {"${auth_player_name", "${auth_player_name"},
      {"$${auth_player_name}}", "$Player1}"},
      {"${x${auth_player_name}", "${xPlayer1"},
      {"${}", "${}"},
      {"-Dp=${empty}.", "-Dp=."},
      {"${classpath}", "a.jar:b.jar"},
      // A value is never scanned again, whatever it holds.
      {"${evil}", "${game_directory}"},
      {"${evil}${game_directory}", "${game_directory}/games/x"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(substitute_placeholders(row.template_text, values), row.expected)
        << row.template_text;
  }
  EXPECT_EQ(substitute_placeholders("${a} and ${b}", {}), "${a} and ${b}");
}

} // namespace
} // namespace tolva::install
