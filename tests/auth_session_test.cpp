/*
 * Checks how a launch or a sign-in turns a name, a server and an optional password into a session.
 * The first tests call pure rules with fixed tables and need neither store nor server. The others
 * set routes on the fake server, put accounts or metadata into the store, resolve a session, and
 * then compare the result with the recorded requests and the saved rows. Routes and rows must be
 * in place before the session is resolved, because both decide its outcome. Tests that loop over
 * cases on one fixture clear or overwrite what the previous case left.
 */
#include "auth/accounts.hpp"
#include "auth/session.hpp"
#include "auth/yggdrasil.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"

#include "auth_fixture.hpp"

#include <atomic>
#include <gtest/gtest.h>

namespace tolva::test {
namespace {

using auth::AccountOrigin;
using auth::LaunchAuthState;
using auth::SessionPurpose;
using auth::SessionStep;
using auth::StoredAccount;
using auth::TokenCheck;

// ------------------------------------------------------------ pure rules

TEST(SessionDecision, TableOfTheAuthenticationServerBranch) {
  // The expiries in the table sit around this value: with the server down, 1001 is still usable
  // while 1000 and 999 are not. A stored token therefore has to expire strictly later than now.
  constexpr std::int64_t now = 1000;
  struct Row {
    const char *what;
    bool stored;
    // Empty means that no expiry is known. With the server down such a token counts as usable, not
    // as expired.
    std::optional<std::int64_t> expires;
    TokenCheck check;
    // Decides the outcome in the rows where the server gives no answer: without metadata even a
    // token with no expiry falls back to offline. An accepted token is confirmed without it.
    bool metadata;
    SessionPurpose purpose;
    SessionStep step;
  };
  const auto launch = SessionPurpose::launch;
  const auto sign_in = SessionPurpose::sign_in;
  // The server's answer outranks the stored expiry in both directions. The accepted token carries
  // expiry 10, long past at 1000, and is confirmed; the refused one carries 5000, still ahead, and
  // needs a new sign-in. The first two rows show that the check's result is ignored when nothing
  // is stored.
  const Row rows[] = {
      {"nothing stored", false, {}, TokenCheck::no_answer, true, launch, SessionStep::sign_in},
      {"nothing stored, any check",
       false,
       {},
       TokenCheck::valid,
       true,
       launch,
       SessionStep::sign_in},
      {"token accepted", true, 10, TokenCheck::valid, false, launch, SessionStep::confirmed},
      {"token refused", true, 5000, TokenCheck::rejected, true, launch, SessionStep::sign_in},
      {"down, usable", true, 1001, TokenCheck::no_answer, true, launch, SessionStep::unverified},
      {"down, no expiry", true, {}, TokenCheck::no_answer, true, launch, SessionStep::unverified},
      {"down, expires now", true, 1000, TokenCheck::no_answer, true, launch,
       SessionStep::fell_back_offline},
      {"down, expired", true, 999, TokenCheck::no_answer, true, launch,
       SessionStep::fell_back_offline},
      {"down, no metadata",
       true,
       {},
       TokenCheck::no_answer,
       false,
       launch,
       SessionStep::fell_back_offline},
      {"sign-in never falls back",
       true,
       {},
       TokenCheck::no_answer,
       true,
       sign_in,
       SessionStep::sign_in},
      {"sign-in keeps an accepted token",
       true,
       {},
       TokenCheck::valid,
       true,
       sign_in,
       SessionStep::confirmed},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(auth::decide_yggdrasil_session(row.stored, row.expires, row.check, row.metadata, now,
                                             row.purpose),
              row.step)
        << row.what;
  }
}

// The comparison is exact, with no trimming and no folding of case. One more slash or a capital
// scheme turns the Microsoft base into an ordinary authentication server, and so does an empty
// text. Offline is chosen by a missing server, not by an empty one.
TEST(SessionBranch, TheServerTextChoosesByteForByte) {
  const std::string base = "https://api.minecraftservices.com";
  struct Row {
    std::optional<std::string> server;
    auth::AccountBranch branch;
  };
  const Row rows[] = {
      {std::nullopt, auth::AccountBranch::offline},
      {base, auth::AccountBranch::microsoft},
      {base + "/", auth::AccountBranch::yggdrasil},
      {"HTTPS://api.minecraftservices.com", auth::AccountBranch::yggdrasil},
      {"", auth::AccountBranch::yggdrasil},
      {"https://auth.example", auth::AccountBranch::yggdrasil},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(auth::account_branch(row.server, base), row.branch) << row.server.value_or("none");
  }
}

TEST(SessionTexts, StatesAndUuids) {
  EXPECT_EQ(auth::write_launch_auth_state(LaunchAuthState::fell_back_offline).dump(),
            "\"fell_back_offline\"");
  EXPECT_EQ(auth::launch_auth_state_text(LaunchAuthState::signed_in), "signed_in");
  // Hyphens go in after 8, 12, 16 and 20 digits, and the letters keep their case.
  EXPECT_EQ(auth::hyphenate_uuid("0123456789abcdefABCDEF0123456789"),
            "01234567-89ab-cdef-ABCD-EF0123456789");
  EXPECT_EQ(auth::hyphenate_uuid("01234567-89ab-cdef-abcd-ef0123456789"),
            "01234567-89ab-cdef-abcd-ef0123456789");
  // These are 31 digits, one too few for a uuid. Input that cannot be split is handed back
  // unchanged instead of raising an error, as is the uuid above that already has its hyphens.
  EXPECT_EQ(auth::hyphenate_uuid("0123456789abcdef0123456789abcde"),
            "0123456789abcdef0123456789abcde");
  // Compared as text, so the order of the keys is fixed along with the values. The quote inside
  // the password has to arrive escaped, or it would end the JSON string early.
  EXPECT_EQ(
      auth::authenticate_request_body("me@example.com", "pw\"1"),
      R"({"username":"me@example.com","password":"pw\"1","agent":{"name":"Minecraft","version":1}})");
}

TEST(SecretAddresses, OnlyHttpsOrLoopback) {
  const std::pair<const char *, bool> rows[] = {
      {"https://auth.example/authserver/authenticate", true},
      {"http://auth.example/authserver/authenticate", false},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:9/x", true},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.1.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const auto &[url, allowed] : rows) {
    EXPECT_EQ(net::secret_may_go_to(url), allowed) << url;
  }
}

// ------------------------------------------------------------ against a fake server

class Sessions : public AuthTest {
protected:
  // Puts an account into the store as if an earlier sign-in had left it there. It is sealed with
  // the fixture's protector, the same one the context holds, so resolving can open the token.
  // Storing the same name and server again replaces the row, which the loops below rely on.
  void store_account(const std::string &name, const std::string &server, std::string token,
                     std::optional<std::int64_t> expires) {
    StoredAccount a;
    a.username = name;
    a.uuid = "11111111-2222-3333-4444-555555555555";
    a.token = std::move(token);
    // Rows are kept under the server without trailing slashes. Callers may therefore pass either
    // form here and a later lookup still matches.
    a.server = std::string(auth::trim_trailing_slashes(server));
    a.expires_at = expires;
    a.origin = AccountOrigin::yggdrasil;
    store->with_db([&](store::Connection &db) { auth::save_account(db, protector, a); });
  }
  // Gives a server a cached document without any request to it, so a test can have metadata for a
  // server that is already stopped.
  void cache_metadata(const std::string &server, const std::string &body) {
    store->with_db(
        [&](store::Connection &db) { auth::cache_yggdrasil_metadata(db, server, body); });
  }
  std::optional<std::string> cached_metadata(const std::string &server) {
    return store->with_db(
        [&](store::Connection &db) { return auth::read_cached_yggdrasil_metadata(db, server); });
  }
  // Opens the tokens with the fixture's protector, so tests compare plain tokens with what they
  // stored or what the server issued.
  std::vector<StoredAccount> accounts() {
    return store->with_db(
        [&](store::Connection &db) { return auth::list_stored_accounts(db, protector); });
  }
  // The defaults describe a launch without a password. In that form a refused or missing token
  // ends in an error, since there is nothing to sign in with.
  auth::LaunchSession resolve(const std::string &server, const std::string &name,
                              std::optional<std::string> password = std::nullopt,
                              SessionPurpose purpose = SessionPurpose::launch) {
    return auth::resolve_account_session(context, server, name, password, purpose);
  }
  // A profile answer of the fake server.
  static Answer profile_answer(const std::string &token, const std::string &id,
                               const std::string &name) {
    return Answer::json(Json{{"accessToken", token},
                             {"clientToken", "c"},
                             {"selectedProfile", {{"id", id}, {"name", name}}}}
                            .dump());
  }
  // The expected agent argument. The server has to be passed exactly as the caller of resolve
  // wrote it, trailing slashes included, because the argument repeats that text and not the
  // trimmed base.
  std::string javaagent(const std::string &server) const {
    return "-javaagent:" + stored_jar().string() + "=" + server;
  }
  static std::string prefetched(const std::string &metadata) {
    return "-Dauthlibinjector.yggdrasil.prefetched=" + core::base64_encode(metadata);
  }

  // Compared byte for byte with the cache and, as Base64, with the launch argument. Parsing and
  // writing the document again on the way could change its bytes and break both comparisons.
  const std::string metadata = R"({"meta":{"serverName":"Fake"},"skinDomains":[]})";
};

TEST_F(Sessions, OfflineSessionsAreSavedWithoutTheNameRule) {
  // By the rule in check_player_name the name "x" is too short and "two words" holds a space, yet
  // both resolve here and are saved. Resolving a session does not apply that rule.
  for (const std::string name : {"x", "two words", "Steve"}) {
    const auto session = auth::resolve_account_session(context, std::nullopt, name, std::nullopt);
    EXPECT_EQ(session.auth_state, LaunchAuthState::offline);
    EXPECT_EQ(session.account.origin, AccountOrigin::offline);
    EXPECT_EQ(session.account.uuid, auth::offline_uuid(name));
    EXPECT_EQ(session.account.token, "0");
    EXPECT_TRUE(session.jvm_args.empty());
  }
  EXPECT_EQ(accounts().size(), 3u);
  // The offline branch asks no server at all, not even for the agent.
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(Sessions, AnAcceptedTokenConfirmsTheStoredAccountAsItIs) {
  // A confirmed session carries the agent argument, so the index and the jar have to be available
  // before resolving.
  serve_agent();
  store_account("Alex", ygg(), "stored-token-1", fixture_now + 50);
  services.post("/ygg/authserver/validate", Answer::status_only(204));
  services.get("/ygg", Answer::json(metadata));

  // The name is given in lower case while the row says "Alex". The lookup ignores ASCII case, and
  // the session carries the stored spelling, not the typed one.
  const auto session = resolve(ygg(), "alex");
  EXPECT_EQ(session.auth_state, LaunchAuthState::confirmed);
  EXPECT_EQ(session.account.username, "Alex");
  EXPECT_EQ(session.account.token, "stored-token-1");
  EXPECT_EQ(session.account.expires_at, fixture_now + 50) << "a check never extends the expiry";
  EXPECT_EQ(session.account.origin, AccountOrigin::yggdrasil);
  // The order counts: the prefetched metadata comes first and the agent last. Other tests here
  // pick the two out with front() and back().
  EXPECT_EQ(session.jvm_args, (std::vector<std::string>{prefetched(metadata), javaagent(ygg())}));

  const auto validate = services.requests_to("/ygg/authserver/validate");
  ASSERT_EQ(validate.size(), 1u);
  // The check sends the access token alone, without a client token or the user name.
  EXPECT_EQ(validate[0].body, R"({"accessToken":"stored-token-1"})");
  EXPECT_EQ(validate[0].header("Content-Type"), "application/json");
  // A fetched document is kept, so a later launch can use it when the server is down.
  EXPECT_EQ(cached_metadata(ygg()), metadata);
  EXPECT_TRUE(services.requests_to("/ygg/authserver/authenticate").empty());
}

TEST_F(Sessions, ARefusedTokenNeedsThePasswordAndTheMetadataIsStillFetched) {
  serve_agent();
  store_account("Alex", ygg(), "old-token", fixture_now + 50);
  services.post("/ygg/authserver/validate", Answer::status_only(403));
  services.get("/ygg", Answer::json(metadata));

  // No password is given, so the refused token ends in this error. The metadata request counted
  // below happened in the same call, which shows that the document is fetched before the missing
  // password stops the launch.
  EXPECT_EQ(error_of([&] { resolve(ygg(), "Alex"); }),
            "no usable stored session for this account; a password is needed to sign in");
  EXPECT_EQ(services.requests_to("/ygg").size(), 1u);
  EXPECT_EQ(cached_metadata(ygg()), metadata);

  services.post("/ygg/authserver/authenticate",
                profile_answer("new-token", "0123456789abcdef0123456789abcdef", "Alex"));
  // Moves time on so that the expiry is seen to count from the sign-in and not from the fixture's
  // start: 1700000000 + 7 + 1296000 = 1701296007.
  clock.advance(std::chrono::seconds(7));
  const auto session = resolve(ygg(), "Alex", "pw");
  EXPECT_EQ(session.auth_state, LaunchAuthState::signed_in);
  EXPECT_EQ(session.account.token, "new-token");
  // The fake sends the id as 32 bare digits; the account carries it with hyphens.
  EXPECT_EQ(session.account.uuid, "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(session.account.expires_at, fixture_now + 7 + 1296000);
  const auto saved = accounts();
  // The sign-in replaced the stored row although its uuid changed from the one store_account
  // writes. A second row would leave the refused token in the table.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].token, "new-token");
  EXPECT_EQ(saved[0].expires_at, fixture_now + 7 + 1296000);
}

// A server that refuses the sign-in may echo what it holds for the account:
// its stored token, whole or a segment of it, goes no further than the
// password does.
TEST_F(Sessions, ARefusalThatEchoesTheStoredTokenIsRedacted) {
  serve_agent();
  const std::string opaque = "0d5f4b1e9c7a42e3b8f6a1c2d3e4f5a6";
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.c3RvcmVkLXRva2VuLXBheWxvYWQ.c2lnbmF0dXJlLWJ5dGVz";
  struct Row {
    const char *what;
    std::string token;  // the account's stored token
    std::string echoed; // what the server's refusal says
    std::string secret; // what must not reach the text
  };
  // In the JWT row the server repeats just the middle segment. Replacing the whole token alone
  // would miss it, so each segment has to be looked for as well. The last row echoes the password
  // next to the token, and both must go.
  const Row rows[] = {
      {"an opaque token", opaque, "token " + opaque + " was revoked", opaque},
      {"one segment of a JWT", jwt, "session c3RvcmVkLXRva2VuLXBheWxvYWQ ended",
       "c3RvcmVkLXRva2VuLXBheWxvYWQ"},
      {"the token and the password", opaque, opaque + " / pw-secret", "pw-secret"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    store_account("Alex", ygg(), row.token, fixture_now + 50);
    // This also drops the agent's routes. They are not needed, since each pass ends in the refusal
    // before a session is built.
    services.clear_routes();
    services.post("/ygg/authserver/validate", Answer::status_only(403));
    services.get("/ygg", Answer::json(metadata));
    services.post("/ygg/authserver/authenticate",
                  Answer::json(Json{{"errorMessage", row.echoed}}.dump(), 403));
    const std::string text = error_of([&] { resolve(ygg(), "Alex", "pw-secret"); });
    EXPECT_EQ(text.find(row.secret), std::string::npos) << text;
    // For the JWT row this holds trivially, because the whole token was never echoed; there the
    // check on row.secret does the work.
    EXPECT_EQ(text.find(row.token), std::string::npos) << text;
    EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    // Redaction takes out the secret and leaves the rest, so the status still tells the user what
    // the server answered.
    EXPECT_NE(text.find("(403 Forbidden)"), std::string::npos) << text;
  }
}

// An index may write its digest in capitals; the jar it names is the same.
TEST_F(Sessions, AnAgentIndexWithACapitalDigestSignsIn) {
  serve_agent(core::ascii_upper(core::sha256_hex(jar_bytes)));
  services.get("/ygg", Answer::json(metadata));
  services.post("/ygg/authserver/authenticate",
                profile_answer("new-token", "0123456789abcdef0123456789abcdef", "Alex"));

  // Nothing is stored, so the password exchange runs at once. The sign-in name is an e-mail
  // address and need not equal the profile's name.
  const auto session = resolve(ygg(), "alex@example.com", "pw");
  EXPECT_EQ(session.auth_state, LaunchAuthState::signed_in);
  EXPECT_EQ(session.account.token, "new-token");
  EXPECT_EQ(session.jvm_args, (std::vector<std::string>{prefetched(metadata), javaagent(ygg())}));
  EXPECT_EQ(read_file(stored_jar()), jar_bytes);
}

TEST_F(Sessions, AnUnreachableServerFallsBackAsTheLaunchAllows) {
  serve_agent();
  // Started just to obtain a free port, then stopped, so the address is well formed but nobody
  // listens there.
  FakeServices down;
  const std::string server = down.url("/ygg");
  down.stop();

  struct Row {
    const char *what;
    std::optional<std::int64_t> expires;
    bool cached;
    LaunchAuthState state;
  };
  // Each fallback has a single cause. The last row's token is good for another 100 seconds, so the
  // missing metadata alone sends it offline; the row before it has metadata, but a token that
  // expires at the very second of the launch.
  const Row rows[] = {
      {"usable with cached metadata", fixture_now + 1, true, LaunchAuthState::unverified},
      {"no expiry with cached metadata", std::nullopt, true, LaunchAuthState::unverified},
      {"expires exactly now", fixture_now, true, LaunchAuthState::fell_back_offline},
      {"no metadata at all", fixture_now + 100, false, LaunchAuthState::fell_back_offline},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // Metadata left from one row would change the next, so both tables are emptied. Entries whose
    // address ends in latest.json, as the agent index does, are kept.
    exec("DELETE FROM accounts; DELETE FROM manifest_cache WHERE url NOT LIKE '%latest.json'");
    store_account("Alex", server, "stored-token", row.expires);
    if (row.cached) {
      cache_metadata(server, metadata);
    }
    const auto session = resolve(server, "Alex");
    EXPECT_EQ(session.auth_state, row.state);
    if (row.state == LaunchAuthState::unverified) {
      // The session is marked as cached because nobody confirmed its token. This mark belongs to
      // the session alone: the stored row keeps its yggdrasil origin, as checked below.
      EXPECT_EQ(session.account.origin, AccountOrigin::cached);
      EXPECT_EQ(session.account.token, "stored-token");
      EXPECT_EQ(session.jvm_args,
                (std::vector<std::string>{prefetched(metadata), javaagent(server)}));
    } else {
      // The fallback is a complete offline account, with the uuid derived from the name, the token
      // "0" and no agent. The stored token does not go along with it.
      EXPECT_EQ(session.account.origin, AccountOrigin::offline);
      EXPECT_EQ(session.account.uuid, auth::offline_uuid("Alex"));
      EXPECT_EQ(session.account.token, "0");
      EXPECT_TRUE(session.jvm_args.empty());
    }
    const auto saved = accounts();
    ASSERT_EQ(saved.size(), 1u) << "nothing is saved";
    EXPECT_EQ(saved[0].origin, AccountOrigin::yggdrasil);
  }
  const auto lines = log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
    return line.starts_with("debug launcher_lib::auth: yggdrasil unreachable: ");
  }));
}

TEST_F(Sessions, WithoutAStoredAccountAnUnreachableServerIsNeverAFallBack) {
  FakeServices down;
  const std::string server = down.url("/ygg");
  down.stop();
  // With a password the sign-in is tried and its network failure is reported. Without one the call
  // ends in the same text as a refused token. Neither yields an offline session, since no stored
  // account exists to fall back from.
  const std::string text = error_of([&] { resolve(server, "Alex", "pw"); });
  EXPECT_TRUE(text.starts_with("reaching " + server + "/authserver/authenticate: ")) << text;
  EXPECT_EQ(error_of([&] { resolve(server, "Alex"); }),
            "no usable stored session for this account; a password is needed to sign in");
  EXPECT_TRUE(accounts().empty());
}

TEST_F(Sessions, APasswordSignInFailsWhenTheServerCannotBeReached) {
  FakeServices down;
  const std::string server = down.url("/ygg");
  down.stop();
  // This token and this metadata would be enough for an unverified session on a launch. The
  // sign-in purpose is what makes the call go on to the password exchange and fail there.
  store_account("Alex", server, "stored-token", std::nullopt);
  cache_metadata(server, metadata);
  const std::string text =
      error_of([&] { resolve(server, "Alex", "pw", SessionPurpose::sign_in); });
  // Just the beginning is compared, because the cause after the colon comes from the network
  // layer.
  EXPECT_TRUE(text.starts_with("reaching " + server + "/authserver/authenticate: ")) << text;
}

TEST_F(Sessions, AcceptedTokenWithoutAnyMetadataGivesOnlyTheAgent) {
  serve_agent();
  store_account("Alex", ygg(), "t", std::nullopt);
  // Answers 200 where other tests answer 204; both count as accepting the token.
  services.post("/ygg/authserver/validate", Answer::status_only(200));
  services.get("/ygg", Answer::status_only(404));
  const auto session = resolve(ygg(), "Alex");
  EXPECT_EQ(session.auth_state, LaunchAuthState::confirmed);
  // A 404 with nothing cached leaves no document to prefetch. The session is still confirmed and
  // keeps the agent, so the argument list has one entry instead of two.
  EXPECT_EQ(session.jvm_args, std::vector<std::string>{javaagent(ygg())});
  EXPECT_EQ(cached_metadata(ygg()), std::nullopt);
}

TEST_F(Sessions, OnlyATwoHundredAnswerIsMetadata) {
  serve_agent();
  store_account("Alex", ygg(), "t", std::nullopt);
  services.post("/ygg/authserver/validate", Answer::status_only(204));
  // Put there first so that the test can tell a kept copy from an overwritten one. The redirect's
  // own text, "moved", would show up in the cache if a 302 were taken as metadata.
  cache_metadata(ygg(), metadata);
  Answer redirect = Answer::text("moved", 302);
  redirect.headers = {{"Location", services.url("/elsewhere")}};
  services.get("/ygg", redirect);
  const auto session = resolve(ygg(), "Alex");
  EXPECT_EQ(cached_metadata(ygg()), metadata) << "a redirect is not cached";
  EXPECT_EQ(session.jvm_args.front(), prefetched(metadata)) << "the cached copy stands in";
}

TEST_F(Sessions, ATrailingSlashFindsTheBaseAndStaysOnTheAgentArgument) {
  serve_agent();
  store_account("Alex", ygg(), "t", std::nullopt);
  services.post("/ygg/authserver/validate", Answer::status_only(204));
  services.get("/ygg", Answer::json(metadata));
  // The extra slash is dropped for finding the account, for the request paths and for the cache
  // key, but the agent argument repeats the address as given.
  const auto session = resolve(ygg() + "/", "Alex");
  EXPECT_EQ(session.auth_state, LaunchAuthState::confirmed);
  EXPECT_EQ(session.jvm_args.back(), javaagent(ygg() + "/"));
  EXPECT_EQ(cached_metadata(ygg()), metadata);

  services.post("/ygg/authserver/authenticate",
                profile_answer("tok", "01234567-89ab-cdef-0123-456789abcdef", "Bob"));
  // Bob has no stored row, so this goes straight to the password exchange. Two slashes are trimmed
  // like one: the request reaches the plain route, and the account is saved under the bare base.
  const auto signed_in = resolve(ygg() + "//", "Bob", "pw");
  EXPECT_EQ(signed_in.account.server, ygg());
  EXPECT_EQ(signed_in.account.uuid, "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(services.requests_to("/ygg/authserver/authenticate").size(), 1u);
}

TEST_F(Sessions, ATokenThatCannotBeUnsealedAsksForANewSignIn) {
  serve_agent();
  // This protector makes its own key file, so the fixture's protector cannot open what it seals.
  auth::KeyFileProtector stranger(temp() / "stranger" / "credentials.key");
  StoredAccount a;
  a.username = "Alex";
  a.uuid = "u";
  a.token = "someone-elses-token";
  a.server = ygg();
  a.origin = AccountOrigin::yggdrasil;
  store->with_db([&](store::Connection &db) { auth::save_account(db, stranger, a); });
  services.get("/ygg", Answer::json(metadata));
  // The row is found but its token cannot be read, which counts as having no usable session. The
  // launch asks for a password instead of reporting a key error.
  EXPECT_EQ(error_of([&] { resolve(ygg(), "Alex"); }),
            "no usable stored session for this account; a password is needed to sign in");
  EXPECT_TRUE(services.requests_to("/ygg/authserver/validate").empty()) << "no empty token is sent";
}

TEST_F(Sessions, EveryExchangeHasItsTimeLimit) {
  // 100 ms against answers held for 1500 ms leaves a wide margin, so a busy machine does not turn
  // a timeout into an answer.
  configure(Json{{"timeouts_ms",
                  {{"yggdrasil_validate", 100},
                   {"yggdrasil_metadata", 100},
                   {"yggdrasil_authenticate", 100}}}});
  // The settings are read while a context is built. The one made in the fixture's constructor
  // holds the earlier limits, so it has to be replaced after configure.
  context = make_context();
  serve_agent();
  // The fake holds each answer far longer than the limits.
  auto slow = [](Answer answer) {
    answer.delay = std::chrono::milliseconds(1500);
    return answer;
  };

  // A slow validate is no answer: the cached metadata and the stored session stand in.
  store_account("Alex", ygg(), "t", std::nullopt);
  cache_metadata(ygg(), metadata);
  services.post("/ygg/authserver/validate", slow(Answer::status_only(204)));
  // The token has no expiry and metadata is cached, so a check that times out gives the same
  // result as a server that is down.
  EXPECT_EQ(resolve(ygg(), "Alex").auth_state, LaunchAuthState::unverified);
  EXPECT_TRUE(services.requests_to("/ygg").empty()) << "the cached metadata is used";

  // A slow metadata document is none: the cached copy stands in.
  services.clear_routes();
  // Clearing the routes removed the agent's index and jar too, so they are served again.
  serve_agent();
  services.post("/ygg/authserver/validate", Answer::status_only(204));
  services.get("/ygg", slow(Answer::json(R"({"new":true})")));
  // Here the check answers in time and confirms the token. The late document does not spoil that,
  // and the copy cached above is used in its place.
  const auto confirmed = resolve(ygg(), "Alex");
  EXPECT_EQ(confirmed.auth_state, LaunchAuthState::confirmed);
  EXPECT_EQ(confirmed.jvm_args.front(), prefetched(metadata));

  // A slow authenticate is a server that cannot be reached.
  services.post("/ygg/authserver/authenticate", slow(Answer::json("{}")));
  // Bob has no stored row, so no check comes first and the slow route is the one that decides.
  const std::string text = error_of([&] { resolve(ygg(), "Bob", "pw"); });
  EXPECT_TRUE(text.starts_with("reaching " + ygg() + "/authserver/authenticate: ")) << text;
}

// ------------------------------------------------------------ authenticate

TEST_F(Sessions, TheAuthenticateExchangeAndItsFailures) {
  struct Row {
    const char *what;
    Answer answer;
    std::string error; // empty: success; a trailing '*' matches a prefix
  };
  // A server message is used if it is text; a number or a body that is not JSON gives the general
  // wording, each with the status added. A good status with a bad body fails too: a repeated key
  // is an error, not a case of the last one winning. The array form is read by position, the token
  // first and then the profile as id and name, and succeeds.
  const Row rows[] = {
      {"server message", Answer::json(R"({"errorMessage":"Invalid credentials."})", 401),
       "Invalid credentials. (401 Unauthorized)"},
      {"message that is a number", Answer::json(R"({"errorMessage":17})", 401),
       "authentication failed (401 Unauthorized)"},
      {"no JSON body", Answer::text("nope", 403), "authentication failed (403 Forbidden)"},
      {"server echoing the password",
       Answer::json(R"({"errorMessage":"bad password hunter2-secret"})", 403),
       "bad password <redacted> (403 Forbidden)"},
      {"no selected profile", Answer::json(R"({"accessToken":"a","selectedProfile":null})"),
       "that account has no player profile selected"},
      {"no access token", Answer::json(R"({"selectedProfile":{"id":"i","name":"n"}})"),
       "parsing the authentication response: missing field `accessToken`*"},
      {"repeated key", Answer::json(R"({"accessToken":"a","accessToken":"b"})"),
       "parsing the authentication response: duplicate field `accessToken`*"},
      {"trailing text", Answer::json(R"({"accessToken":"a"} x)"),
       "parsing the authentication response: trailing characters*"},
      {"array form", Answer::json(R"(["tok",["0123456789abcdef0123456789abcdef","Arr"]])"), ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    services.clear_routes();
    services.post("/ygg/authserver/authenticate", row.answer);
    const std::string text = error_of([&] {
      // The address ends in a slash on purpose. The request still has to reach the route, and the
      // saved account must carry the trimmed base.
      auth::authenticate_account(context, ygg() + "/", "me@example.com", "hunter2-secret");
    });
    if (row.error.empty()) {
      EXPECT_EQ(text, "(no error)");
    } else if (row.error.back() == '*') {
      // Drops the '*' and compares the remaining text with the start of the message; what the
      // parser adds after it is left open.
      EXPECT_TRUE(text.starts_with(row.error.substr(0, row.error.size() - 1))) << text;
    } else {
      EXPECT_EQ(text, row.error);
    }
  }
  const auto sent = services.requests_to("/ygg/authserver/authenticate");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].body, R"({"username":"me@example.com","password":"hunter2-secret",)"
                          R"("agent":{"name":"Minecraft","version":1}})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("User-Agent"), "tolva-launcher/0.4.18");
  const auto saved = accounts();
  ASSERT_EQ(saved.size(), 1u) << "only the good answer saved an account";
  EXPECT_EQ(saved[0].username, "Arr");
  EXPECT_EQ(saved[0].server, ygg());
}

TEST_F(Sessions, SigningInTwiceKeepsOneRowWithTheLaterToken) {
  // The route's handler is copied per request, so its count lives apart.
  auto served = std::make_shared<std::atomic<int>>(0);
  services.on("POST", "/ygg/authserver/authenticate", [served](const RecordedRequest &) {
    // Counts before use, so the two sign-ins receive "token-1" and "token-2" and the saved row
    // shows which answer it came from.
    return profile_answer("token-" + std::to_string(++*served), "0123456789abcdef0123456789abcdef",
                          "Alex");
  });
  auth::authenticate_account(context, ygg(), "alex@example.com", "pw");
  // One minute passes, so the expiry must come from the second sign-in: 1700000000 + 60 + 1296000
  // = 1701296060.
  clock.advance(std::chrono::seconds(60));
  auth::authenticate_account(context, ygg(), "alex@example.com", "pw");
  const auto saved = accounts();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].token, "token-2");
  EXPECT_EQ(saved[0].expires_at, fixture_now + 60 + 1296000);
}

TEST_F(Sessions, PasswordsAreNotSentOverPlainHttp) {
  // The refusal comes before any connection. Had the host been tried, the text would begin with
  // "reaching", as in the tests of a stopped server.
  const std::string text = error_of(
      [&] { auth::authenticate_account(context, "http://auth.example.invalid", "me", "pw"); });
  EXPECT_EQ(text, "refusing to send credentials to "
                  "http://auth.example.invalid/authserver/authenticate without https");
}

TEST_F(Sessions, NoTokenOrPasswordReachesALogLineOrAnErrorText) {
  serve_agent();
  FakeServices down;
  const std::string dead = down.url("/ygg");
  down.stop();
  store_account("Alex", dead, "tok-SECRET-stored", std::nullopt);
  std::vector<std::string> texts;
  // Alex has a stored row but no metadata, so this call falls back to offline and raises no error;
  // its log lines are what matter. Bob, without a row, fails in the password exchange.
  texts.push_back(error_of([&] { resolve(dead, "Alex", "pw-SECRET-1"); }));
  texts.push_back(error_of([&] { resolve(dead, "Bob", "pw-SECRET-2"); }));
  services.post("/ygg/authserver/validate", Answer::status_only(403));
  services.get("/ygg", Answer::json(metadata));
  services.on("POST", "/ygg/authserver/authenticate", [](const RecordedRequest &request) {
    // Sends the whole request body back, the password included, so any text built from the
    // server's message would carry it unless it is redacted.
    return Answer::json(Json{{"errorMessage", "refused: " + request.body}}.dump(), 403);
  });
  store_account("Alex", ygg(), "tok-SECRET-2", std::nullopt);
  texts.push_back(error_of([&] { resolve(ygg(), "Alex", "pw-SECRET-3"); }));
  services.clear_routes();
  serve_agent();
  services.post("/ygg/authserver/authenticate",
                profile_answer("tok-SECRET-3", "0123456789abcdef0123456789abcdef", "Carl"));
  texts.push_back(error_of([&] { resolve(ygg(), "Carl", "pw-SECRET-4"); }));

  auto lines = log_lines();
  lines.insert(lines.end(), texts.begin(), texts.end());
  for (const auto &line : lines) {
    // Each token and password in this test contains this word, so a single search covers them all,
    // in the log and in the error texts alike.
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  }
}

} // namespace
} // namespace tolva::test
