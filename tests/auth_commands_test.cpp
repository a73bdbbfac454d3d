#include "auth/accounts.hpp"
#include "auth/commands.hpp"

#include "auth_fixture.hpp"
#include "support/fixtures.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

namespace tolva::test {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(SuggestUsername, TheClockSeedsTheName) {
  struct Row {
    std::int64_t secs;
    std::int64_t nanos;
    const char *name;
  };
  const Row rows[] = {
      {0, 0, "AmberBadger10"},           {1, 0, "AmberBadger48"},
      {0, 999'999'999, "WittyNebula72"}, {1'700'000'000, 123'456'789, "QuietHeron27"},
      {-5, 0, "AmberBadger10"}, // before 1970 the seed is 0
  };
  for (const auto &row : rows) {
    core::ManualClock clock(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds(row.secs) +
                                                                        nanoseconds(row.nanos))));
    EXPECT_EQ(auth::suggest_username(clock), Json(row.name)) << row.secs << "." << row.nanos;
  }
}

TEST(SuggestUsername, EveryNameMeetsTheNameRule) {
  core::ManualClock clock(std::chrono::system_clock::time_point(seconds(1'700'000'000)));
  for (int i = 0; i < 5000; ++i) {
    clock.advance(std::chrono::milliseconds(7919));
    const std::string name = auth::generate_player_name(clock);
    ASSERT_EQ(auth::check_player_name(name), std::nullopt) << name;
    ASSERT_GE(name.size(), 9u);
    ASSERT_LE(name.size(), 15u);
  }
}

class AccountCommands : public AuthTest {
protected:
  std::string listed() { return auth::list_accounts(context).dump(); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto &summary : auth::list_accounts(context)) {
      out.push_back(summary["username"].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Rows saved within one second keep no set order; this makes `name` older.
  void age(const std::string &name) {
    auto guard = store->lock_db();
    store::Statement statement(*guard,
                               "UPDATE accounts SET added_at = added_at - 100 WHERE username = ?1");
    statement.bind(1, name).run();
  }
};

TEST_F(AccountCommands, OfflineAccountsAreAddedAsGivenAndListedNewestFirst) {
  EXPECT_EQ(listed(), "[]");
  EXPECT_EQ(auth::add_offline_account(context, "Steve").dump(),
            R"({"username":"Steve","uuid":"5627dd98-e6be-3c21-b8a8-e92344183641",)"
            R"("origin":"offline","server":null,"expires_at":null})");
  age("Steve");
  for (const std::string odd : {"x", " two words "}) {
    EXPECT_EQ(auth::add_offline_account(context, odd)["username"], odd);
    age(odd);
  }
  EXPECT_EQ(auth::add_offline_account(context, "Steve")["uuid"],
            "5627dd98-e6be-3c21-b8a8-e92344183641");
  const Json list = auth::list_accounts(context);
  ASSERT_EQ(list.size(), 3u) << "adding Steve again keeps one row";
  EXPECT_EQ(list[0]["username"], "Steve") << "and moves it to the front";
  std::vector<std::string> keys;
  for (const auto &[key, value] : list[0].items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "uuid", "origin", "server", "expires_at"}));
}

TEST_F(AccountCommands, RenameTrimsChecksAndReplacesTheOldName) {
  struct Row {
    const char *what;
    std::vector<std::string> before;
    std::string old_name;
    std::string new_name;
    std::string answer; // the username answered, or the whole error text
    std::vector<std::string> after;
  };
  const Row rows[] = {
      {"same name after trimming", {"Alex"}, "Alex", " Alex\t", "Alex", {"Alex"}},
      {"another name", {"Bob", "Carl"}, "Bob", " Alex ", "Alex", {"Alex", "Carl"}},
      {"letter case only", {"steve"}, "steve", "Steve", "Steve", {"Steve"}},
      {"old name not stored", {}, "Ghost", "Alex", "Alex", {"Alex"}},
      {"too long", {"Bob"}, "Bob", "abcdefghijklmnopq", "A name is 3 to 16 characters.", {"Bob"}},
      {"bad character", {"Bob"}, "Bob", "Bo b", "Only letters, numbers and underscores.", {"Bob"}},
      {"equal but not stored", {"Bob"}, "Alex", "Alex", "no account called Alex", {"Bob"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    exec("DELETE FROM accounts");
    for (const auto &name : row.before) {
      auth::add_offline_account(context, name);
    }
    std::string answer;
    const std::string text = error_of([&] {
      answer = auth::rename_offline_account(context, row.old_name, row.new_name)["username"];
    });
    EXPECT_EQ(text == "(no error)" ? answer : text, row.answer);
    EXPECT_EQ(names(), row.after);
  }
}

TEST_F(AccountCommands, ForgetRemovesOnlyTheNamedServersRows) {
  auth::add_offline_account(context, "Steve");
  auth::StoredAccount remote;
  remote.username = "steve";
  remote.uuid = "u";
  remote.token = "t";
  remote.server = "https://auth.example";
  remote.origin = auth::AccountOrigin::yggdrasil;
  store->with_db([&](store::Connection &db) { auth::save_account(db, protector, remote); });
  EXPECT_EQ(auth::forget_account(context, "STEVE", std::nullopt), nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"steve"});
  EXPECT_EQ(auth::forget_account(context, "steve", "https://auth.example/"), nullptr);
  EXPECT_EQ(listed(), "[]");
  EXPECT_EQ(auth::forget_account(context, "nobody", std::nullopt), nullptr);
}

TEST_F(AccountCommands, TheStarterAccountIsMadeOncePerDatabase) {
  clock.set(std::chrono::system_clock::time_point(seconds(0)));
  EXPECT_EQ(auth::ensure_starter_account(context).dump(),
            R"({"username":"AmberBadger10","uuid":")" + auth::offline_uuid("AmberBadger10") +
                R"(","origin":"offline","server":null,"expires_at":null})");
  EXPECT_EQ(auth::ensure_starter_account(context), nullptr);
  auth::forget_account(context, "AmberBadger10", std::nullopt);
  EXPECT_EQ(auth::ensure_starter_account(context), nullptr);
  EXPECT_EQ(listed(), "[]");
  query("SELECT value FROM app_state WHERE key = 'starter_account'",
        [](const store::Statement &row) { EXPECT_EQ(row.column_text(0), "0"); });
}

TEST_F(AccountCommands, AnyStoredAccountMeansNoStarter) {
  auth::add_offline_account(context, "Steve");
  EXPECT_EQ(auth::ensure_starter_account(context), nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"Steve"});
}

TEST_F(AccountCommands, ConcurrentStarterCallsMakeOneAccount) {
  constexpr int callers = 8;
  std::vector<Json> answers(callers);
  std::latch start(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each caller has its own clock reading, so racing callers would pick
      // different names.
      core::ManualClock own(std::chrono::system_clock::time_point(seconds(1000 + i)));
      auto mine = context;
      mine.clock = &own;
      answers[i] = auth::ensure_starter_account(mine);
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  EXPECT_EQ(
      std::count_if(answers.begin(), answers.end(), [](const Json &a) { return !a.is_null(); }), 1);
  EXPECT_EQ(auth::list_accounts(context).size(), 1u);
}

TEST_F(AccountCommands, SignInStoresAProtectedTokenAndReportsFailures) {
  serve_agent();
  services.get("/ygg", Answer::json(R"({"meta":{}})"));
  services.on("POST", "/ygg/authserver/authenticate", [](const RecordedRequest &request) {
    const Json body = Json::parse(request.body);
    if (body["password"] != "right-password") {
      return Answer::json(R"({"error":"ForbiddenOperationException",)"
                          R"("errorMessage":"Invalid credentials. Invalid username or password."})",
                          403);
    }
    return Answer::json(R"({"accessToken":"fake-access-token-5d41402abc4b2a76","selectedProfile":)"
                        R"({"id":"0123456789abcdef0123456789abcdef","name":"Alex"}})");
  });

  EXPECT_EQ(error_of([&] { auth::sign_in(context, ygg(), "alex@example.com", "wrong"); }),
            "Invalid credentials. Invalid username or password. (403 Forbidden)");
  EXPECT_EQ(listed(), "[]");

  const Json summary = auth::sign_in(context, ygg(), "alex@example.com", "right-password");
  EXPECT_EQ(summary.dump(), R"({"username":"Alex","uuid":"01234567-89ab-cdef-0123-456789abcdef",)"
                            R"("origin":"yggdrasil","server":")" +
                                ygg() + R"(","expires_at":)" +
                                std::to_string(fixture_now + 1296000) + "}");
  {
    // The token's bytes are nowhere in the database files.
    auto guard = store->lock_db();
    guard->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  for (const auto &file : std::filesystem::directory_iterator(data_root())) {
    if (file.path().filename().string().starts_with("launcher.db")) {
      EXPECT_EQ(read_file(file.path()).find("fake-access-token"), std::string::npos) << file.path();
    }
  }

  // The player name now finds the stored account; a valid token needs no new sign-in.
  services.post("/ygg/authserver/validate", Answer::status_only(204));
  EXPECT_EQ(auth::sign_in(context, ygg(), "Alex", "ignored")["origin"], "yggdrasil");
  EXPECT_EQ(services.requests_to("/ygg/authserver/authenticate").size(), 2u);
  EXPECT_EQ(services.requests_to("/ygg/authserver/validate")[0].body,
            R"({"accessToken":"fake-access-token-5d41402abc4b2a76"})");

  for (const auto &line : log_lines()) {
    EXPECT_EQ(line.find("fake-access-token"), std::string::npos) << line;
    EXPECT_EQ(line.find("right-password"), std::string::npos) << line;
  }
}

// A sign-in that answers with an error stores nothing, whichever part of
// the agent lookup fails: an account left behind would launch without it.
TEST_F(AccountCommands, SignInWhoseAgentCannotBeHadStoresNoAccount) {
  struct Case {
    const char *name;
    std::function<void()> serve;
    std::string error_start;
  };
  const Case cases[] = {
      {"no index and no stored jar", [&] { services.get(index_path(), Answer::status_only(503)); },
       "looking up the authlib-injector agent"},
      {"a jar that does not match", [&] { serve_agent(std::string(64, '0')); },
       "authlib-injector sha256 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    services.clear_routes();
    exec("DELETE FROM manifest_cache");
    c.serve();
    services.get("/ygg", Answer::json(R"({"meta":{}})"));
    services.post("/ygg/authserver/authenticate",
                  Answer::json(R"({"accessToken":"fake-access-token-5d41402abc4b2a76",)"
                               R"("selectedProfile":{"id":"0123456789abcdef0123456789abcdef",)"
                               R"("name":"Alex"}})"));
    const std::string text =
        error_of([&] { auth::sign_in(context, ygg(), "alex@example.com", "right-password"); });
    EXPECT_TRUE(text.starts_with(c.error_start)) << text;
    EXPECT_EQ(listed(), "[]");
  }
}

TEST_F(AccountCommands, SignInToAnUnreachableServerFails) {
  FakeServices down;
  const std::string server = down.url("/ygg");
  down.stop();
  const std::string text = error_of([&] { auth::sign_in(context, server, "Alex", "pw"); });
  EXPECT_TRUE(text.starts_with("reaching " + server + "/authserver/authenticate: ")) << text;
  EXPECT_EQ(listed(), "[]");
}

TEST_F(AccountCommands, TheMicrosoftServerTakesItsOwnBranch) {
  // The test settings put the Minecraft services base on the fake server.
  const std::string base = services.url("/minecraft_services");
  EXPECT_EQ(error_of([&] { auth::sign_in(context, base, "Alex", "pw"); }),
            "Microsoft account removed; sign in again");
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(AccountCommands, TheLauncherBodiesUseTheUsersProtector) {
  auto launcher = app::make_launcher(store);
  auth::add_offline_account(auth::launcher_auth_context(launcher->store), "Steve");
  EXPECT_EQ(auth::list_accounts(auth::launcher_auth_context(launcher->store))[0]["username"],
            "Steve");
  EXPECT_EQ(
      auth::forget_account(auth::launcher_auth_context(launcher->store), "Steve", std::nullopt),
      nullptr);
  EXPECT_EQ(auth::list_accounts(auth::launcher_auth_context(launcher->store)).dump(), "[]");
}

} // namespace
} // namespace tolva::test
