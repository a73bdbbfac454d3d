// The real executable against input an adversary controls: request bodies
// from a page, archives from a pack author, named pipes in place of files,
// a data root another user may write to. Each case checks the refusal and
// that the launcher stays up and wrote nothing.
#include "core/files.hpp"
#include "host/app_context.hpp"
#include "modpacks_fixture.hpp"
#include "support/hostile_zip.hpp"
#include "support/launcher_process.hpp"
#include "support/test_base.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

namespace tolva::testing {
namespace {

namespace fs = std::filesystem;
namespace fixture = modpacks::fixture;

class HostileInput : public test::BaseTest {
protected:
  HostileInput() {
    home.write_config({{"reveal_delay_ms", 600000}});
    // A page to serve: the launcher reads its pages from this folder.
    std::filesystem::create_directories(home.path() / "dist");
    std::ofstream(home.path() / "dist" / "index.html") << "<!doctype html><title>page</title>";
    launcher.emplace(home);
    bridge.emplace(Bridge::start(*launcher));
  }

  // POST /ipc/<name> with a body sent as it is; the envelope.
  Json post_raw(const std::string &name, const std::string &body) const {
    auto result = bridge->client()->Post(
        ("/ipc/" + name).c_str(), {{"X-Tolva-Token", bridge->token()}}, body, "application/json");
    if (!result) {
      ADD_FAILURE() << "no answer to " << name << ": " << httplib::to_string(result.error());
      return Json();
    }
    return Json::parse(result->body);
  }

  // The launcher still answers, and has not ended.
  void expect_alive() {
    EXPECT_EQ(bridge->value("app_version").is_string(), true);
    EXPECT_FALSE(launcher->wait_for(0ms));
  }

  LauncherHome home;
  std::optional<LauncherProcess> launcher;
  std::optional<Bridge> bridge;
};

TEST_F(HostileInput, ADeeplyNestedBodyIsRefusedWhileItIsReadAndTheLauncherStaysUp) {
  constexpr std::size_t depth = 100'000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  // Every argument that takes any JSON value, and a key nested as deep.
  struct Row {
    const char *command;
    std::string prefix; // the body up to the first nested bracket
  };
  const Row rows[] = {
      {"track_event", R"({"name":"x","data":)"},
      {"launch", R"({"spec":)"},
      {"sync_client_profile", R"({"profile":)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.command);
    const Json reply = post_raw(row.command, row.prefix + nested + "}");
    // The object is the first level; the 128th opens at this column.
    const std::size_t column = row.prefix.size() + 127;
    EXPECT_EQ(reply, (Json{{"ok", false},
                           {"error", "refused: the request body is not JSON: recursion limit "
                                     "exceeded at line 1 column " +
                                         std::to_string(column)},
                           {"failure", {{"kind", "internal"}}}}));
    expect_alive();
  }
  // 127 levels in all are still a body, handed to the command.
  const std::string deepest = std::string(126, '[') + std::string(126, ']');
  const Json reply = post_raw("track_event", R"({"name":"x","data":)" + deepest + "}");
  EXPECT_FALSE(reply.value("error", "").starts_with("refused:")) << reply.dump();
}

TEST_F(HostileInput, AModpackIndexLargerThanItsRecordedSizeIsRefusedAtThatSize) {
  const fs::path pack = home.path() / "bomb.mrpack";
  // A valid manifest followed by 16 MiB of white space, recorded as 20 bytes.
  Json manifest = fixture::pack_manifest();
  fixture::make_archive(pack,
                        {{"modrinth.index.json", manifest.dump() + std::string(16 << 20, ' ')},
                         {"overrides/config/a.txt", "a"}});
  test::record_size(pack, "modrinth.index.json", 20);
  ASSERT_LT(fs::file_size(pack), 100'000u);
  const std::uint64_t before = test::tree_size(home.root());

  EXPECT_EQ(bridge->error("modpack_inspect", {{"source", pack.string()}}),
            "reading modpack ZIP: modrinth.index.json is larger than its recorded size");
  expect_alive();
  EXPECT_EQ(test::tree_size(home.root()), before);
}

TEST_F(HostileInput, ANamedPipeInPlaceOfAModpackIsRefusedWithoutWaitingOnIt) {
  const fs::path fifo = home.path() / "pipe.mrpack";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody ever writes to the pipe: an open that waited would hold the
  // bridge, and this call would not come back.
  EXPECT_EQ(bridge->error("modpack_inspect", {{"source", fifo.string()}}),
            "opening modpack " + fifo.string() + ": Invalid argument");
  EXPECT_EQ(bridge->error("modpack_inspect", {{"source", home.path().string()}}),
            "opening modpack " + home.path().string() + ": Is a directory");
  expect_alive();
}

TEST_F(HostileInput, PagesCannotBeFramedAndAWindowCommandActsOnlyOnItsCaller) {
  auto page = bridge->client()->Get(("/?token=" + bridge->token()).c_str());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // The page is under the desktop window's policy, and no page may frame it.
  EXPECT_EQ(
      page->get_header_value("Content-Security-Policy"),
      host::content_security_policy(host::build_app_context(host::ContextFor::headless).security) +
          "; frame-ancestors 'none'");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  auto reply = bridge->client()->Post("/ipc/app_version", {{"X-Tolva-Token", bridge->token()}},
                                      "{}", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("X-Frame-Options"), "DENY");

  // A request that claims the sign-in window and names "main".
  auto close =
      bridge->client()->Post("/ipc/plugin:window%7Cclose",
                             {{"X-Tolva-Token", bridge->token()}, {"X-Tolva-Window", "signin"}},
                             R"({"label":"main"})", "application/json");
  ASSERT_TRUE(close);
  EXPECT_EQ(Json::parse(close->body),
            (Json{{"ok", false},
                  {"error", "Command plugin:window|close acts only on the window that sends it"},
                  {"failure", {{"kind", "internal"}}}}));
  EXPECT_EQ(bridge->windows()["main"]["exists"], true);
  expect_alive();
}

// Not a fixture of its own kind: these starts must fail before any bridge.
TEST(HostileDataRoot, ARootOthersMayWriteToOrThatIsNotTheUsersIsRefused) {
  struct Row {
    const char *what;
    mode_t mode;
    bool foreign_owner;
    const char *cause;
  };
  const Row rows[] = {
      {"writable by everyone", 0777, false, "can be written by other users"},
      {"writable by its group", 0775, false, "can be written by other users"},
      {"owned by another user", 0755, true, "is not a folder of this user"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    LauncherHome home;
    fs::create_directories(home.root());
    ASSERT_EQ(::chmod(home.root().c_str(), row.mode), 0);
    if (row.foreign_owner && ::chown(home.root().c_str(), 65534, 65534) != 0) {
      continue; // only a privileged run can give a folder away
    }
    LauncherProcess launcher(home);
    auto status = launcher.wait_for(20s);
    ASSERT_TRUE(status) << "still waiting for the launcher to refuse the data root and end";
    EXPECT_EQ(*status, (core::ExitStatus{101, std::nullopt}));
    EXPECT_EQ(launcher.error_output(), "Failed to setup app: using the data root: " +
                                           home.root().string() + " " + row.cause + "\n");
    EXPECT_FALSE(fs::exists(home.root() / "launcher.db")) << "nothing is read or written there";
  }
}

} // namespace
} // namespace tolva::testing
