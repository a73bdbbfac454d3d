/*
 * Checks how Microsoft credentials are written, stored and renewed for a launch, calling the code
 * directly against the fixture's database and fake services. Most tests save an account with its
 * credentials, then read them back or resolve a session from them. A session near its expiry goes
 * through the token endpoint and the served chain, and the results are written back to the same
 * rows. The tests therefore share three kinds of state: the database, the registered routes and
 * the client identifier in the environment.
 */
#include "microsoft/credentials.hpp"
#include "microsoft/launch_session.hpp"
#include "microsoft_fixture.hpp"

#include "auth/session.hpp"
#include "support/waits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace tolva::test {
namespace {

using namespace std::chrono_literals;

// Equal to the id serve_chain() serves by default, and repeated in full in a raw INSERT below; a
// refresh that returns another id counts as a changed profile.
constexpr const char *uuid = "0123456789abcdef0123456789abcdef";

class CredentialsTest : public MicrosoftTest {
protected:
  // The token "mc-old" differs from those in the credentials, so a resolved session shows which of
  // the two was used.
  auth::StoredAccount account(const std::string &name, std::optional<std::int64_t> expires_at) {
    auth::StoredAccount made;
    made.username = name;
    made.uuid = uuid;
    made.token = "mc-old";
    made.server = minecraft_base();
    made.origin = auth::AccountOrigin::live;
    made.expires_at = expires_at;
    return made;
  }
  // The database lock lasts only for this call, leaving the store free for the code the test runs
  // next.
  void save(const auth::StoredAccount &made, const microsoft::Credentials &credentials) {
    auto db = store->lock_db();
    microsoft::save_microsoft_session(*db, protector, made, credentials, minecraft_base());
  }
  microsoft::Credentials stored_credentials() {
    auto db = store->lock_db();
    return microsoft::read_microsoft_credentials(*db, protector, uuid);
  }
  std::vector<std::string> account_names() {
    std::vector<std::string> names;
    query("SELECT username FROM accounts ORDER BY username",
          [&](store::Statement &row) { names.push_back(row.column_text(0)); });
    return names;
  }
};

TEST_F(CredentialsTest, JsonFormAndReading) {
  // The fields are written in a fixed order, and a quote inside a token is escaped.
  EXPECT_EQ(microsoft::write_credentials({"a\"", "r", "c"}),
            R"({"access_token":"a\"","refresh_token":"r","client_id":"c"})");
  // Reading accepts the fields in another order and ignores an unknown one.
  const auto extra = microsoft::read_credentials(
      R"({"client_id":"c","extra":1,"access_token":"a","refresh_token":"r"})");
  EXPECT_EQ(extra.access_token, "a");
  EXPECT_EQ(extra.client_id, "c");
  // An array is accepted as well, by position: access token, refresh token, client identifier.
  EXPECT_EQ(microsoft::read_credentials(R"(["a","r","c"])").refresh_token, "r");
  EXPECT_THAT(failure_of([] {
                microsoft::read_credentials(R"({"access_token":"a","refresh_token":"r"})");
              }),
              ::testing::HasSubstr("missing field `client_id`"));
  EXPECT_THAT(
      failure_of([] {
        // A repeated field is an error; the last value does not quietly win.
        microsoft::read_credentials(
            R"({"access_token":"a","access_token":"b","refresh_token":"r","client_id":"c"})");
      }),
      ::testing::HasSubstr("duplicate field `access_token`"));

  // A null refresh token reads as absent, whereas the access token is required.
  EXPECT_EQ(microsoft::read_oauth_token(Json::parse(R"({"access_token":"a","refresh_token":null})"))
                .refresh_token,
            std::nullopt);
  EXPECT_THAT(
      failure_of([] { microsoft::read_oauth_token(Json::parse(R"({"refresh_token":"r"})")); }),
      ::testing::HasSubstr("missing field `access_token`"));
}

TEST_F(CredentialsTest, ClientIdentifierFromTheEnvironment) {
  ::unsetenv("TOLVA_MICROSOFT_CLIENT_ID");
  // The built-in value is used only when the variable is not set at all.
  EXPECT_EQ(microsoft::microsoft_client_id("built-in"), "built-in");
  ::setenv("TOLVA_MICROSOFT_CLIENT_ID", "", 1);
  // Set but empty counts as set: the result is empty, with no return to the built-in value.
  EXPECT_EQ(microsoft::microsoft_client_id("built-in"), "");
  ::setenv("TOLVA_MICROSOFT_CLIENT_ID", " other ", 1);
  // Surrounding spaces are kept. The variable is removed afterwards because the environment
  // outlives this test within the process.
  EXPECT_EQ(microsoft::microsoft_client_id("built-in"), " other ");
  ::unsetenv("TOLVA_MICROSOFT_CLIENT_ID");
}

TEST_F(CredentialsTest, SavingReplacesTheProfilesRowsInOneTransaction) {
  save(account("Steve", 100), {"mc-1", "r-1", "c"});
  // The same uuid under a new name, so "Steve" has to disappear instead of staying beside "Alex".
  save(account("Alex", 200), {"mc-2", "r-2", "c"}); // renamed profile
  EXPECT_EQ(account_names(), std::vector<std::string>{"Alex"});
  EXPECT_EQ(count("SELECT count(*) FROM microsoft_sessions"), 1);
  EXPECT_EQ(stored_credentials().refresh_token, "r-2");

  // A failing account upsert leaves both tables as they were.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THAT(failure_of([&] {
                save(account("Herobrine", 300), {"mc-3", "r-3", "c"});
              }),
              ::testing::HasSubstr("refused"));
  // The trigger stopped the account insert, and the credentials still hold "r-2", so neither half
  // of the save was kept.
  EXPECT_EQ(account_names(), std::vector<std::string>{"Alex"});
  EXPECT_EQ(stored_credentials().refresh_token, "r-2");
}

TEST_F(CredentialsTest, MissingRowsAndUnreadableBlobs) {
  // The lock is held for the whole test, so the functions are called with this handle and not
  // through the helpers, which take the lock themselves.
  auto db = store->lock_db();
  EXPECT_EQ(failure_of([&] { microsoft::read_microsoft_credentials(*db, protector, uuid); }),
            "Microsoft session missing; sign in again");
  // An update needs an existing row and does not create one; its message differs from that of a
  // failed read.
  EXPECT_EQ(failure_of([&] { microsoft::update_microsoft_credentials(*db, protector, uuid, {}); }),
            "Microsoft account removed; sign in again");
  // Writes a blob that did not come from the protector, to reach the failure to unlock it.
  db->exec("INSERT INTO microsoft_sessions(uuid, credentials) VALUES "
           "('0123456789abcdef0123456789abcdef', x'01020304')");
  EXPECT_THAT(failure_of([&] { microsoft::read_microsoft_credentials(*db, protector, uuid); }),
              ::testing::StartsWith(
                  "the credential key could not protect or unlock this account; sign in again"));
}

class LaunchRefreshTest : public CredentialsTest {
protected:
  // The default name is in lower case while the accounts are saved as "Steve", so these lookups
  // also depend on case being ignored.
  auth::LaunchSession resolve(const std::string &name = "steve") {
    return microsoft::resolve_microsoft_session(ms, name);
  }
  void
  serve_refresh(const char *path,
                const std::string &body = R"({"access_token":"ms-new","refresh_token":"r-new"})") {
    services.post(path, Answer::json(body));
  }
};

TEST_F(LaunchRefreshTest, AStillValidTokenIsUsedWithoutTraffic) {
  // With 121 seconds left the token is just outside the refresh margin; the next test covers 120.
  save(account("Steve", fixture_now + 121), {"mc-stored", "r-1", "c"});
  const auto session = resolve();
  // Without a refresh nobody has confirmed the session, hence "unverified" and the origin
  // "cached".
  EXPECT_EQ(session.auth_state, auth::LaunchAuthState::unverified);
  EXPECT_EQ(session.account.origin, auth::AccountOrigin::cached);
  EXPECT_EQ(session.account.token, "mc-stored");
  EXPECT_EQ(session.account.username, "Steve");
  EXPECT_TRUE(session.jvm_args.empty());
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(LaunchRefreshTest, RefreshesWithinTheMarginOrWithoutAnExpiry) {
  // Exactly 120 seconds left already counts as too close to expiry, and an unknown expiry is
  // treated as due.
  const std::optional<std::int64_t> expiries[] = {fixture_now + 120, std::nullopt};
  for (const auto &expiry : expiries) {
    SCOPED_TRACE(expiry ? "within the margin" : "no expiry");
    // Drops the routes of the previous pass before this one registers its own.
    services.clear_routes();
    save(account("Steve", expiry), {"mc-stored", "r-1", "device-client"});
    serve_refresh(consumers_token_path);
    serve_chain(uuid, "Steve", "mc-fresh", "86400");
    const auto session = resolve();
    EXPECT_EQ(session.auth_state, auth::LaunchAuthState::confirmed);
    EXPECT_EQ(session.account.origin, auth::AccountOrigin::live);
    EXPECT_EQ(session.account.token, "mc-fresh");
    const auto sent = services.requests_to(consumers_token_path);
    ASSERT_FALSE(sent.empty());
    // Reads the newest request, which belongs to this pass whatever came before it.
    EXPECT_EQ(sent.back().body, "grant_type=refresh_token&client_id=device-client&refresh_token=r-1"
                                "&scope=XboxLive.SignIn+XboxLive.offline_access");
    const auto credentials = stored_credentials();
    // What is stored as the access token is the Minecraft token, not Microsoft's "ms-new"; only
    // the refresh token comes from Microsoft's answer.
    EXPECT_EQ(credentials.access_token, "mc-fresh");
    EXPECT_EQ(credentials.refresh_token, "r-new");
    // The expiry is the current time plus the login's expires_in of 86400 seconds.
    EXPECT_EQ(count("SELECT expires_at FROM accounts"), fixture_now + 86400);
  }
}

TEST_F(LaunchRefreshTest, TheStoredClientDecidesTheEndpoint) {
  ::setenv("TOLVA_MICROSOFT_CLIENT_ID", "something-else", 1);
  // The refresh must go to the client that issued the token, so the stored identifier chooses the
  // endpoint and the one in the environment is ignored.
  save(account("Steve", fixture_now), {"mc-stored", "r-1", "00000000402b5328"});
  serve_refresh(live_token_path, R"({"access_token":"ms-new"})"); // no new refresh token
  serve_chain(uuid, "Steve", "mc-fresh", "86400");
  resolve();
  ::unsetenv("TOLVA_MICROSOFT_CLIENT_ID");
  const auto sent = services.requests_to(live_token_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "grant_type=refresh_token&client_id=00000000402b5328&refresh_token=r-1"
                          "&scope=service%3A%3A127.0.0.1%3A%3AMBI_SSL");
  // The answer brought no new refresh token, so the old one is kept and not overwritten with
  // nothing.
  EXPECT_EQ(stored_credentials().refresh_token, "r-1");
}

TEST_F(LaunchRefreshTest, AnotherProfileKeepsTheNewRefreshTokenOnly) {
  save(account("Steve", fixture_now), {"mc-stored", "r-1", "c"});
  serve_refresh(consumers_token_path);
  serve_chain("ffffffffffffffffffffffffffffffff", "Steve", "mc-fresh", "86400");
  EXPECT_EQ(failure_of([&] { resolve(); }), "Microsoft profile changed; sign in again");
  const auto credentials = stored_credentials();
  // The new refresh token is kept even though the launch fails, since the old one may no longer
  // work once used. The access token stays as it was, because the fresh one belongs to another
  // profile.
  EXPECT_EQ(credentials.refresh_token, "r-new");
  EXPECT_EQ(credentials.access_token, "mc-stored");
}

TEST_F(LaunchRefreshTest, ARenamedProfileIsStoredUnderItsNewName) {
  save(account("Steve", fixture_now), {"mc-stored", "r-1", "c"});
  serve_refresh(consumers_token_path);
  serve_chain(uuid, "Alex", "mc-fresh", "86400");
  // The account is found by its old name in any case, but the session carries the name the profile
  // has now.
  EXPECT_EQ(resolve("STEVE").account.username, "Alex");
  EXPECT_EQ(account_names(), std::vector<std::string>{"Alex"});
}

TEST_F(LaunchRefreshTest, FailuresOfTheRefresh) {
  // The steps build on one another: no account yet, then a refused refresh, an unusable answer and
  // a missing session. Each failure must leave the saved account in place for the next step.
  EXPECT_EQ(failure_of([&] { resolve(); }), "Microsoft account removed; sign in again");
  save(account("Steve", fixture_now), {"mc-stored", "r-1", "c"});
  services.post(consumers_token_path, Answer::json(R"({"error":"invalid_grant"})", 400));
  EXPECT_EQ(failure_of([&] { resolve(); }), "Microsoft session expired or revoked; sign in again");
  // Removes the 400 answer so that the malformed one is served instead.
  services.clear_routes();
  serve_refresh(consumers_token_path, R"({"refresh_token":"r"})");
  EXPECT_THAT(failure_of([&] { resolve(); }),
              ::testing::StartsWith("Invalid Microsoft refresh response: "));
  // The account row stays, so the lookup succeeds and the failure comes from the missing
  // credentials.
  exec("DELETE FROM microsoft_sessions");
  EXPECT_EQ(failure_of([&] { resolve(); }), "Microsoft session missing; sign in again");
}

TEST_F(LaunchRefreshTest, TheAccountCodeReachesMicrosoftOnlyThroughTheRefresherItIsHanded) {
  // With 600 seconds left no refresh is due, so this test needs no routes.
  save(account("Steve", fixture_now + 600), {"mc-stored", "r-1", "c"});
  const std::optional<std::string> server = minecraft_base();
  const auto session = auth::resolve_account_session(context, server, "Steve", std::nullopt);
  EXPECT_EQ(session.auth_state, auth::LaunchAuthState::unverified);
  EXPECT_EQ(session.account.token, "mc-stored");
  // Without one the Microsoft branch fails instead of falling back offline.
  context.microsoft = nullptr;
  // The refresher is needed even for a token that is still valid, as this one is.
  EXPECT_EQ(failure_of([&] { auth::resolve_account_session(context, server, "Steve", {}); }),
            "no Microsoft session refresher to resolve Steve with");
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(LaunchRefreshTest, ThroughTheLaunchSessionAConcurrentSecondLaunchWaitsForTheRefresh) {
  // 60 seconds lies inside the 120-second margin, so the first launch has to refresh.
  save(account("Steve", fixture_now + 60), {"mc-stored", "r-1", "c"});
  // The first refresh is held until both launches have been started, so
  // the second one really arrives while the first holds the lock.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // A promise cannot be copied, so the handler holds it by pointer. It can be fulfilled only once,
  // which suits a test that expects a single refresh.
  auto entered = std::make_shared<std::promise<void>>();
  std::future<void> refreshing = entered->get_future();
  services.on("POST", consumers_token_path, [gate, entered](const RecordedRequest &) {
    entered->set_value();
    gate.wait_for(test::wait_limit(10s)); // bounded so a broken test cannot hang
    return Answer::json(R"({"access_token":"ms-new","refresh_token":"r-new"})");
  });
  serve_chain(uuid, "Steve", "mc-fresh", "86400");
  const std::optional<std::string> server = minecraft_base();
  auto first = std::async(std::launch::async, [&] {
    return auth::resolve_account_session(context, server, "Steve", std::nullopt);
  });
  // The second launch starts only after the first one's request has reached the service.
  ASSERT_TRUE(test::ready_within(refreshing, 10s, "the first refresh to begin"));
  auto second = std::async(std::launch::async, [&] {
    return auth::resolve_account_session(context, server, "Steve", std::nullopt);
  });
  release.set_value();
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(a.auth_state, auth::LaunchAuthState::confirmed);
  // The second launch finds the token the first one stored, with a full 86400 seconds left, and so
  // uses it without a request of its own.
  EXPECT_EQ(b.auth_state, auth::LaunchAuthState::unverified);
  EXPECT_EQ(b.account.token, "mc-fresh");
  EXPECT_EQ(services.requests_to(consumers_token_path).size(), 1u);
  // Neither the old tokens nor the new ones may appear in the log.
  for (const std::string &line : log_lines()) {
    for (const char *secret : {"ms-new", "r-new", "r-1", "mc-fresh", "mc-stored"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

} // namespace
} // namespace tolva::test
