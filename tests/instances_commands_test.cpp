// The instance commands through the real command table: arguments decoded
// from the request, failures as the reply text, and the analytics event the
// page sends.
#include "analytics/usage.hpp"
#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "store/sqlite.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tolva::instances {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// ---- through the command table ------------------------------------------------

class InstancesThroughTable : public test::ServicesTest {
protected:
  // The members are already built when this body runs, so the launcher joins states after app was
  // constructed from it. The route is answered before a test can invoke a command, so events from
  // creating an instance or tracking a page view get a 200.
  InstancesThroughTable() {
    services.post("/analytics/api/send", test::Answer::status_only(200));
    app::manage_launcher(states, app::make_launcher(store::open_store(data_root(), {})));
  }
  // The body runs before the members and the base are destroyed, so a request still under way can
  // finish while the fixture exists. The result is dropped here: a timeout does not fail the test.
  ~InstancesThroughTable() override {
    // Bounded: the sender is idle at once unless a request is stuck.
    analytics::event_sender().wait_idle(test::wait_limit(std::chrono::seconds(10)));
  }

  // The qualified name is needed, because a plain invoke would find this member and not the free
  // function.
  shell::Reply invoke(const std::string &name, const Json &args) {
    return tolva::test::invoke(app, name, args);
  }
  // For commands expected to succeed. The check is EXPECT because ASSERT needs a function
  // returning void, so after a failure the test goes on with whatever value the reply holds.
  Json value(const std::string &name, const Json &args = Json::object()) {
    shell::Reply reply = invoke(name, args);
    EXPECT_TRUE(reply.ok) << name << " failed: " << reply.error;
    return reply.value;
  }
  // The counterpart of value for commands expected to fail: a successful reply fails the test and
  // prints the value it carried.
  std::string error(const std::string &name, const Json &args = Json::object()) {
    shell::Reply reply = invoke(name, args);
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.value.dump();
    return reply.error;
  }

  // Members are built in declaration order, so shell, runtime and states have to stay above app,
  // which is constructed from them.
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  commands::App app{shell, runtime, states};
};

TEST_F(InstancesThroughTable, InstanceCommandsRoundTrip) {
  // Arguments use the page's camelCase keys while the answer uses snake_case, and the blanks
  // around the name are trimmed before it is stored.
  const Json created = value("create_instance", {{"name", " My Pack "},
                                                 {"game", "1.20.1"},
                                                 {"loader", "vanilla"},
                                                 {"loaderVersion", nullptr}});
  EXPECT_EQ(created["name"], "My Pack");
  EXPECT_EQ(created["loader_version"], nullptr);
  // Kept as Json, so the id goes back to later commands with the type it came in.
  const Json id = created["id"];
  EXPECT_EQ(value("list_instances"), Json::array({created}));

  // The folder name is derived from the instance name, with a hyphen for the space.
  fs::create_directories(data_root() / "instances" / "My-Pack" / "logs");
  write_file(data_root() / "instances" / "My-Pack" / "logs" / "latest.log", "started\n");
  const Json files = value("instance_files", {{"id", id}, {"path", "logs"}});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "latest.log");
  // Seven letters and the newline make 8 bytes.
  EXPECT_EQ(files[0]["size"], 8);
  // A backslash works as a separator here, as it does in paths typed on Windows.
  EXPECT_EQ(value("instance_file_tail", {{"id", id}, {"path", "logs\\latest.log"}}), "started\n");
  // Uses invoke and not error, because the facts of the reply are checked along with its text.
  const shell::Reply vanished =
      invoke("instance_file_tail", {{"id", id}, {"path", "logs/vanished.log"}});
  EXPECT_EQ(vanished.error, "reading logs/vanished.log: No such file or directory");
  EXPECT_EQ(vanished.facts["kind"], "file_unavailable");
  EXPECT_EQ(vanished.facts["id"], "instance_file_unavailable");
  EXPECT_EQ(error("instance_file_tail", {{"id", id}, {"path", "../settings.json"}}),
            "../settings.json leaves the instance directory");

  const fs::path icon = temp() / "icon.png";
  // The file holds just the eight signature bytes. In base64 they give two full groups of four
  // characters, then three characters and one "=" for the last two bytes.
  write_file(icon, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(value("set_instance_icon",
                  {{"id", id}, {"imagePath", icon.string()}})["custom_icon_data_url"],
            "data:image/png;base64,iVBORw0KGgo=");
  // A null path takes the custom icon away again.
  EXPECT_EQ(
      value("set_instance_icon", {{"id", id}, {"imagePath", nullptr}})["custom_icon_data_url"],
      nullptr);

  // Deleting removes the folder with the log in it as well as the stored entry.
  EXPECT_EQ(value("delete_instance", {{"id", id}}), nullptr);
  EXPECT_FALSE(fs::exists(data_root() / "instances" / "My-Pack"));
  EXPECT_EQ(value("list_instances"), Json::array());
}

TEST_F(InstancesThroughTable, ArgumentsAndFailuresBecomeTheReplyText) {
  struct Case {
    const char *command;
    Json args;
    const char *reply;
  };
  // No case succeeds, so no instance exists and any id is unknown. The number 42 gets past
  // decoding and fails in the lookup, while the string "42" is stopped at decoding. Loader names
  // are case-sensitive, and a name of blanks counts as empty once trimmed.
  const Case cases[] = {
      {"delete_instance", {{"id", 42}}, "no instance with id 42"},
      {"delete_instance",
       {{"id", "42"}},
       "invalid args `id` for command `delete_instance`: invalid type: string \"42\", expected "
       "i64"},
      {"create_instance",
       {{"name", "A"}, {"game", "1"}, {"loader", "vanilla"}, {"loaderVersion", 5}},
       "invalid args `loaderVersion` for command `create_instance`: invalid type: integer `5`, "
       "expected a string"},
      {"create_instance",
       {{"name", "  "}, {"game", "1"}, {"loader", "vanilla"}, {"loaderVersion", nullptr}},
       "an instance needs a name"},
      {"create_instance",
       {{"name", "A"}, {"game", "1"}, {"loader", "Fabric"}},
       "invalid args `loader` for command `create_instance`: unknown variant `Fabric`, expected "
       "one "
       "of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`, `optifine`"},
      {"create_instance",
       {{"name", "A"}, {"game", "1"}, {"loader", 3}},
       "invalid args `loader` for command `create_instance`: invalid type: integer `3`, expected a "
       "string"},
      {"instance_files", {{"id", 3}, {"path", ""}}, "no instance with id 3"},
      {"open_instance_path", {{"id", 3}, {"path", ""}}, "no instance with id 3"},
      {"set_instance_icon", {{"id", 3}, {"imagePath", nullptr}}, "instance not found"},
      {"open_url", {{"url", "mailto:a@example.com"}}, "refusing to open a mailto link"},
      {"open_url", {{"url", "example.com"}}, "not a URL: relative URL without a base"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(error(c.command, c.args), c.reply) << c.command << " " << c.args.dump();
  }
}

TEST_F(InstancesThroughTable, OptionalKeysLeftOutReachTheBody) {
  // Leaving out loaderVersion has the same effect as sending null.
  const Json instance =
      value("create_instance", {{"name", "My Pack"}, {"game", "1.20.1"}, {"loader", "vanilla"}});
  EXPECT_EQ(instance["name"], "My Pack");
  EXPECT_EQ(instance["loader_version"], nullptr);
  // Without imagePath the command still answers with the whole instance.
  EXPECT_EQ(value("set_instance_icon", {{"id", instance["id"]}})["name"], "My Pack");
  EXPECT_EQ(value("track_event", {{"name", "page_view"}}), nullptr);
  // Forgetting an account that is not known is no failure.
  EXPECT_EQ(value("forget_account", {{"username", "Nobody"}}), nullptr);
  // Events are sent in the background, so counting requests before the sender is idle would be a
  // race.
  ASSERT_TRUE(analytics::event_sender().wait_idle(test::wait_limit(std::chrono::seconds(10))));
  // Setting the icon and forgetting an account add no request.
  EXPECT_EQ(services.requests_to("/analytics/api/send").size(), 2u); // created, and the page view
}

TEST_F(InstancesThroughTable, TrackEventAnswersNullAndSendsTheEvent) {
  EXPECT_EQ(value("track_event", {{"name", "page_view"}, {"data", nullptr}}), nullptr);
  ASSERT_TRUE(analytics::event_sender().wait_idle(test::wait_limit(std::chrono::seconds(10))));
  const auto sent = services.requests_to("/analytics/api/send");
  ASSERT_EQ(sent.size(), 1u);
  // The event was tracked with null data, so app_version is added on the way out.
  const Json payload = Json::parse(sent[0].body)["payload"];
  EXPECT_EQ(payload["name"], "page_view");
  EXPECT_EQ(payload["data"]["app_version"], "0.4.18");

  // The old route goes first, so that the next event meets the 500.
  services.clear_routes();
  services.post("/analytics/api/send", test::Answer::text("broken", 500));
  // A failing service does not reach the page: the reply is still ok and null.
  EXPECT_EQ(value("track_event", {{"name", "page_view"}, {"data", {{"k", 1}}}}), nullptr);
}

} // namespace
} // namespace tolva::instances
