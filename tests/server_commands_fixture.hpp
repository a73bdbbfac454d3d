// The server-list suites' fixture: a launcher on a private data root, every
// maker service on the fake, and the commands run through the real table.
#pragma once

#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "support/fake_shell.hpp"
#include "support/invoke.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tolva::test {

// A read that must fail, and a piece of the message it must fail with.
struct ReadFailure {
  std::function<void()> read;
  const char *error;
};

inline void expect_failures(const std::vector<ReadFailure> &cases) {
  for (const ReadFailure &c : cases) {
    SCOPED_TRACE(c.error);
    const std::string error = error_of(c.read);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

class ServerCommandsTest : public ServicesTest {
protected:
  explicit ServerCommandsTest(std::size_t service_workers = 64) : ServicesTest(service_workers) {
    launcher = app::make_launcher(store::open_store(data_root(), {}));
    app::manage_launcher(states, launcher);
  }

  shell::Reply invoke(const std::string &name, const Json &args = Json::object()) {
    return tolva::test::invoke(app, name, args);
  }
  Json value(const std::string &name, const Json &args = Json::object()) {
    shell::Reply reply = invoke(name, args);
    EXPECT_TRUE(reply.ok) << name << " failed: " << reply.error;
    return reply.value;
  }
  std::string error(const std::string &name, const Json &args = Json::object()) {
    shell::Reply reply = invoke(name, args);
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.value.dump();
    return reply.error;
  }
  // Stores a maker-account session whose token is kept in plain form.
  void sign_in(const char *token) {
    auto db = launcher->store->lock_db();
    store::Statement insert(*db, "INSERT INTO tolva_session (id, token, user_id, saved_at) "
                                 "VALUES (1, ?1, 'u-1', 0)");
    insert.bind(1, token).run();
  }
  bool signed_in() {
    auto db = launcher->store->lock_db();
    store::Statement query(*db, "SELECT count(*) FROM tolva_session");
    query.step();
    return query.column_int64(0) == 1;
  }

  std::shared_ptr<app::Launcher> launcher;
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  commands::App app{shell, runtime, states};
};

} // namespace tolva::test
