// Rules on the desktop shell library's sources, checked without loading it.
#include "core/files.hpp"
#include "support/build_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

// The "file:line" of each read of one of our variables (`getenv("TOLVA_`)
// that lies outside every `#ifdef TOLVA_TEST_SEAMS` branch of `text`.
std::vector<std::string> reads_outside_the_seams(const std::string &name, const std::string &text) {
  std::vector<std::string> found;
  // Per open conditional: whether it is a test-seams branch.
  std::vector<bool> open;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (trimmed.starts_with("#if")) {
      open.push_back(trimmed == "#ifdef TOLVA_TEST_SEAMS" ||
                     trimmed == "#if defined(TOLVA_TEST_SEAMS)");
    } else if (trimmed.starts_with("#el") && !open.empty()) {
      open.back() = false;
    } else if (trimmed.starts_with("#endif") && !open.empty()) {
      open.pop_back();
    } else if (line.find("getenv(\"TOLVA_") != std::string::npos &&
               std::find(open.begin(), open.end(), true) == open.end()) {
      found.push_back(name + ":" + std::to_string(number));
    }
  }
  return found;
}

TEST(GtkSources, TheRuleFindsAReadOutsideTheSeams) {
  const std::string text = "a\n#ifdef TOLVA_TEST_SEAMS\ng_getenv(\"TOLVA_X\");\n#else\n"
                           "g_getenv(\"TOLVA_Y\");\n#endif\n#if A\ng_getenv(\"TOLVA_Z\");\n#endif\n"
                           "g_getenv(\"HOME\");\n";
  EXPECT_EQ(reads_outside_the_seams("f.cpp", text),
            (std::vector<std::string>{"f.cpp:5", "f.cpp:8"}));
}

// A release build of the desktop library takes no instruction from the
// environment: every variable of ours it reads is a test build's.
TEST(GtkSources, EveryVariableOfOursIsReadOnlyUnderTheTestSeams) {
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(fs::path(source_dir) / "src/host/gtk")) {
    if (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp") {
      const auto more =
          reads_outside_the_seams(entry.path().filename().string(), core::read_file(entry.path()));
      found.insert(found.end(), more.begin(), more.end());
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}

} // namespace
} // namespace tolva::test
