/*
 * Runs the scripts/install-desktop-entry script under bash and checks the desktop entry it writes.
 * Each test hands a path to install(), which points the script's data, config and home folders
 * into the test's temporary folder, and then reads the result at entry(). The tests cover the
 * scheme registration, the quoting of an awkward path and the refusal of a missing executable.
 */
#include "core/process.hpp"
#include "support/build_paths.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopEntryTest : public BaseTest {
protected:
  core::RunResult install(const fs::path &exe) {
    core::ProcessOptions options;
    options.program = "bash";
    // The first argument is the program's own name, so the script's path and the executable follow
    // it.
    options.args = {"bash", std::string(test::source_dir) + "/scripts/install-desktop-entry",
                    exe.string()};
    options.null_stdin = true;
    // Keeps the script away from the real desktop settings of whoever runs the tests; entry()
    // relies on this data folder.
    options.extra_env = {{"XDG_DATA_HOME", (temp() / "data").string()},
                         {"XDG_CONFIG_HOME", (temp() / "config").string()},
                         {"HOME", (temp() / "home").string()}};
    // Bounded: the script runs a few short tools.
    return core::run_capture(options, test::wait_limit(60s));
  }

  fs::path entry() const { return temp() / "data/applications/app.tolva.launcher.desktop"; }

  // The script refuses a path that is not executable, so the stub needs its mode set as well as
  // its content.
  fs::path executable(const std::string &folder) {
    fs::path exe = temp() / folder / "tolva-launcher";
    write_file(exe, "#!/bin/sh\n");
    ::chmod(exe.c_str(), 0755);
    return exe;
  }
};

TEST_F(DesktopEntryTest, RegistersTheTolvaSchemeForTheExecutable) {
  fs::path exe = executable("bin");
  core::RunResult result = install(exe);
  ASSERT_TRUE(result.status.success()) << result.err;
  std::string text = read_file(entry());
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Tolva Launcher\n"), std::string::npos) << text;
  // The entry holds the canonical path, which differs from exe if the temporary folder is reached
  // through a symbolic link.
  EXPECT_NE(text.find("\nExec=\"" + fs::canonical(exe).string() + "\" %u\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tolva;\n"), std::string::npos) << text;
  // The script may leave this file unwritten, so its content is checked only where it exists.
  if (fs::exists(temp() / "config/mimeapps.list")) {
    EXPECT_NE(read_file(temp() / "config/mimeapps.list")
                  .find("x-scheme-handler/tolva=app.tolva.launcher.desktop"),
              std::string::npos);
  }
  // Running it again replaces the entry and leaves nothing else behind.
  ASSERT_TRUE(install(exe).status.success());
  for (const auto &item : fs::directory_iterator(entry().parent_path())) {
    std::string name = item.path().filename().string();
    EXPECT_TRUE(name == "app.tolva.launcher.desktop" || name == "mimeinfo.cache") << name;
  }
}

TEST_F(DesktopEntryTest, QuotesThePathForTheExecLine) {
  // The desktop-entry format unescapes the value once, then the quoted argument.
  fs::path exe = executable("my $dir \"q\" `x` 100%");
  core::RunResult result = install(exe);
  ASSERT_TRUE(result.status.success()) << result.err;
  // In the file, the dollar sign stands as two backslashes and "$": the first unescaping leaves
  // one backslash, the second leaves the plain "$". Quotes and backticks go the same way. The
  // percent sign is doubled because a single one starts a field code such as %u.
  std::string expected = "\nExec=\"" + fs::canonical(temp().path()).string() +
                         "/my \\\\$dir \\\\\"q\\\\\" \\\\`x\\\\` 100%%/tolva-launcher\" %u\n";
  EXPECT_NE(read_file(entry()).find(expected), std::string::npos) << read_file(entry());
}

TEST_F(DesktopEntryTest, RefusesWhatIsNoExecutable) {
  core::RunResult result = install(temp() / "missing");
  // The fallback of -1 keeps a run without an exit code from passing as the expected 1.
  EXPECT_EQ(result.status.code_or(-1), 1);
  EXPECT_NE(result.err.find("is not an executable"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(entry()));
}

} // namespace
} // namespace tolva::test
