// Every command the front end may call has a body that does its work. A line
// without a body answers "… is not available yet" from the dispatcher, and a
// stand-in body would answer the same on its own; the browser walks cannot
// tell either from a feature that is merely quiet, so the table is checked
// here, line by line.
#include "app/dispatch.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "support/fake_shell.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tolva::commands {
namespace {

using app::command_table;

// Every service address of the build points at a fake on loopback: a body
// that reaches a service does so there.
class CommandBodiesTest : public test::ServicesTest {
protected:
  // Arguments the table's checks let through: each required key with an
  // empty value of its kind, which a body refuses or finds nothing for.
  static Json plain_args(const CommandSpec &spec) {
    Json args = Json::object();
    for (const auto &arg : spec.args) {
      if (arg.optional) {
        continue;
      }
      switch (arg.kind) {
      case ArgKind::Text:
        args[std::string(arg.key)] = "";
        break;
      case ArgKind::Bool:
        args[std::string(arg.key)] = false;
        break;
      case ArgKind::I64:
      case ArgKind::U32:
      case ArgKind::U64:
        args[std::string(arg.key)] = 0;
        break;
      case ArgKind::TextList:
      case ArgKind::Array:
        args[std::string(arg.key)] = Json::array();
        break;
      case ArgKind::Object:
        args[std::string(arg.key)] = Json::object();
        break;
      case ArgKind::Any:
        args[std::string(arg.key)] = nullptr;
        break;
      }
    }
    return args;
  }

  // What a body answers when it is run with such arguments on a launcher
  // that manages no state: a real body stops at an argument it refuses or
  // at its first state, or does its work; only a stand-in answers "not
  // available".
  std::string answer_of(const CommandSpec &spec) {
    const CommandContext context(app, spec.name);
    try {
      const Json plain = plain_args(spec);
      check_args(spec, plain, false);
      const Args args(spec.name, plain);
      if (spec.operation.body) {
        // Only the decoding: the work would run inside a registry's frame.
        static_cast<void>(spec.operation.body(context, args));
      } else {
        static_cast<void>(spec.body(context, args));
      }
      return {};
    } catch (...) {
      return error_text(std::current_exception());
    }
  }

  testing::FakeShell shell;
  core::Runtime runtime;
  States none;
  App app{shell, runtime, none};
};

TEST_F(CommandBodiesTest, EveryLineOfTheTableHasABodyThatIsNoStandIn) {
  ASSERT_FALSE(command_table().empty());
  for (const auto &spec : command_table()) {
    if (!spec.has_body()) {
      ADD_FAILURE() << spec.name << " has no body";
      continue;
    }
    const std::string answer = answer_of(spec);
    EXPECT_EQ(answer.find("not available"), std::string::npos)
        << spec.name << " answered " << answer;
  }
  // The bodies that ask a service (the public server lists) found no route
  // at the fake: they asked, which is what a body does.
  static_cast<void>(services.take_unrouted());
}

// The check itself: a line without a body and a body that only says it is
// not built yet are both told apart from a real one.
TEST_F(CommandBodiesTest, TellsAMissingBodyAndAStandInFromARealOne) {
  const CommandSpec missing{"missing_body", Mode::Sync, {}};
  EXPECT_FALSE(missing.has_body());
  const CommandSpec stand_in{
      "stand_in", Mode::Sync, {}, [](const CommandContext &, const Args &) -> Json {
        fail("stand_in is not available yet");
      }};
  EXPECT_NE(answer_of(stand_in).find("not available"), std::string::npos);
  const CommandSpec *real = app::find_command("app_version");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(answer_of(*real), "");
}

} // namespace
} // namespace tolva::commands
