/*
 * Checks how tokens are sealed and how accounts are kept in the database. The first group drives
 * the key-file protector alone: its byte layout, its bindings, and the key files and folders it
 * accepts. A second group tests pure rules for names, uuids and text forms. The last group saves,
 * lists, finds and deletes rows through the store with the fixture's protector, and writes some
 * rows with plain SQL where a save could not produce them. Sealing and storage meet there: a token
 * opens just for the row it was sealed for.
 */
#include "auth/accounts.hpp"
#include "auth/protect.hpp"

#include "auth_fixture.hpp"
#include "support/fixtures.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace tolva::test {
namespace {

namespace fs = std::filesystem;
using auth::AccountOrigin;
using auth::StoredAccount;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask keeps
// the nine permission bits and drops the file type.
mode_t mode_of(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// ------------------------------------------------------------ protection

class Protection : public BaseTest {
protected:
  // Neither the file nor its folders exist at first; the first protect call creates them.
  fs::path key_file = temp() / "config" / "app.tolva.launcher" / "credentials.key";
};

TEST_F(Protection, SealsAndOpensWithAPrivateKeyFile) {
  auth::KeyFileProtector protector(key_file);
  // Holds control bytes and a two-byte character, so the round trip has to keep bytes rather than
  // text.
  const std::string secret = "access-token-\x01\x02-\xc3\xa9";
  const std::string sealed = protector.protect(secret);
  EXPECT_EQ(static_cast<unsigned char>(sealed[0]), 0x01);
  // One version byte, a 12-byte nonce, the ciphertext at the length of the secret, and a 16-byte
  // tag. For this secret of 18 bytes that makes 47.
  EXPECT_EQ(sealed.size(), 1 + 12 + secret.size() + 16);
  EXPECT_EQ(sealed.find("access-token"), std::string::npos);
  EXPECT_NE(protector.protect(secret), sealed) << "each seal takes a fresh nonce";
  EXPECT_EQ(protector.unprotect(sealed), secret);
  // An empty secret is valid. Its seal is 29 bytes long, the shortest there can be.
  EXPECT_EQ(protector.unprotect(protector.protect("")), "");

  EXPECT_EQ(mode_of(key_file), 0600);
  // The folder must be private as well: whoever may write to it could put another file in the
  // key's place, whatever the mode of the key itself.
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700);
  EXPECT_EQ(fs::file_size(key_file), 32u);

  // Another process (a new protector) finds the same key.
  auth::KeyFileProtector again(key_file);
  EXPECT_EQ(again.unprotect(sealed), secret);
}

TEST_F(Protection, DamagedOrForeignSealsFailWithTheOneText) {
  auth::KeyFileProtector protector(key_file);
  auth::KeyFileProtector other(temp() / "other" / "credentials.key");
  const std::string sealed = protector.protect("the-token");
  // Changes one bit of one byte and leaves the length alone, so each such case tests a single
  // field. The version 0x01, for instance, becomes 0x41.
  auto flipped = [&](std::size_t at) {
    std::string copy = sealed;
    copy[at] = static_cast<char>(copy[at] ^ 0x40);
    return copy;
  };
  // The token has 9 bytes, so the seal has 38: the version at 0, the nonce at 1 to 12, the
  // ciphertext at 13 to 21 and the tag at 22 to 37. The offsets 3 and 14 fall into the nonce and
  // the ciphertext. The 28-byte prefix is one byte short of the smallest seal. The plain text
  // fails because its first byte is no known version.
  const std::map<std::string, std::string> cases = {
      {"empty", ""},
      {"too short for nonce and tag", sealed.substr(0, 28)},
      {"unknown version", flipped(0)},
      {"nonce changed", flipped(3)},
      {"ciphertext changed", flipped(14)},
      {"tag changed", flipped(sealed.size() - 1)},
      {"cut short", sealed.substr(0, sealed.size() - 1)},
      {"plain text of an earlier version", "the-token"},
  };
  for (const auto &[what, bytes] : cases) {
    EXPECT_EQ(error_of([&] { protector.unprotect(bytes); }),
              "the credential key could not protect or unlock this account; sign in again")
        << what;
  }
  // An intact seal under a different key gives the same text as a damaged one. The two cannot be
  // told apart, and the user's way out is the same: to sign in again.
  EXPECT_EQ(error_of([&] { other.unprotect(sealed); }),
            "the credential key could not protect or unlock this account; sign in again")
      << "another user's key";
}

TEST_F(Protection, ABoundSealOpensOnlyWithItsBinding) {
  auth::KeyFileProtector protector(key_file);
  const std::string sealed = protector.protect("the-token", "account;5:alice");
  // The version byte tells a bound seal from an unbound one, which starts with 0x01.
  EXPECT_EQ(static_cast<unsigned char>(sealed[0]), 0x02);
  // Same length as an unbound seal of these 9 bytes, 38 in all. The binding is not stored in the
  // seal, so the caller has to supply it again to open it.
  EXPECT_EQ(sealed.size(), 1 + 12 + 9 + 16);
  EXPECT_EQ(protector.unprotect(sealed, "account;5:alice"), "the-token");
  // The first differs in the case of a single letter. The empty binding shows that leaving the
  // binding out does not get round it.
  for (const char *binding : {"account;5:alicE", "account;3:bob", ""}) {
    EXPECT_EQ(error_of([&] { protector.unprotect(sealed, binding); }),
              "the credential key could not protect or unlock this account; sign in again")
        << binding;
  }
  // The version byte is authenticated too: a bound value cannot pass as an
  // unbound one.
  std::string downgraded = sealed;
  downgraded[0] = 0x01;
  EXPECT_EQ(error_of([&] { protector.unprotect(downgraded, "account;5:alice"); }),
            "the credential key could not protect or unlock this account; sign in again");
  // A value sealed without a binding still opens where one is offered.
  EXPECT_EQ(protector.unprotect(protector.protect("old"), "account;5:alice"), "old");
}

TEST_F(Protection, AKeyFolderOthersMayWriteToIsRefused) {
  // In 0722 the others may write but not read, and in 0770 just the group may write. Write
  // permission for either is enough for a refusal.
  for (const mode_t mode : {0777, 0770, 0722}) {
    TempDir dir;
    const fs::path folder = dir / "app";
    // The mode is set by a separate chmod, because the umask would strip write bits from a folder
    // as it is created.
    fs::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    auth::KeyFileProtector protector(folder / "credentials.key");
    EXPECT_EQ(
        error_of([&] { protector.protect("x"); }),
        "the credential key could not protect or unlock this account; sign in again: reading the "
        "credential key " +
            (folder / "credentials.key").string() + ": " + folder.string() +
            " can be written by other users")
        << std::oct << mode;
    EXPECT_FALSE(fs::exists(folder / "credentials.key")) << "no key is made there";
  }
}

TEST_F(Protection, AKeyFileOthersCanReadOrOfTheWrongSizeIsRefusedNotReplaced) {
  struct Case {
    const char *what;
    std::string bytes;
    mode_t mode;
    const char *cause;
    const char *entry;
  };
  // Each case breaks one rule. The first two have the right size and a mode that is too open, once
  // for the group and once for everyone else; the last two have the right mode and sit one byte on
  // either side of the 32 that a key needs.
  const Case cases[] = {
      {"group readable", std::string(32, 'k'), 0640, "must be a file only its owner can read",
       "auth_key_not_private"},
      {"world readable", std::string(32, 'k'), 0604, "must be a file only its owner can read",
       "auth_key_not_private"},
      {"too short", std::string(31, 'k'), 0600, "is damaged", "auth_key_damaged"},
      {"too long", std::string(33, 'k'), 0600, "is damaged", "auth_key_damaged"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir / "app" / "credentials.key";
    write_file(path, c.bytes);
    // Makes the folder private so that its own check passes and the refusal comes from the file.
    fs::permissions(path.parent_path(), fs::perms::owner_all);
    ::chmod(path.c_str(), c.mode);
    auth::KeyFileProtector protector(path);
    const std::string text = error_of([&] { protector.protect("x"); });
    EXPECT_TRUE(text.starts_with(
        "the credential key could not protect or unlock this account; sign in again: "
        "reading the credential key "))
        << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    // The page words what happened to the key, not only that sealing failed.
    try {
      // A second attempt on the same protector has to fail as well: a failed read must not leave
      // it with a key of its own making.
      protector.protect("x");
    } catch (const std::exception &error) {
      const CatalogueEntry *found = catalogued(error);
      EXPECT_EQ(found ? found->id() : "none", c.entry);
    }
    // A fresh key in its place would make each token sealed with the old one unreadable for good,
    // so the file has to survive both attempts.
    EXPECT_EQ(read_file(path), c.bytes) << "the key file is left alone";
  }
}

TEST_F(Protection, ALinkInPlaceOfTheKeyFileIsNotFollowed) {
  const fs::path target = temp() / "elsewhere.key";
  // The target would pass as a key by itself, with 32 bytes and, after the next step, mode 0600.
  // The link is then the one thing left to refuse.
  write_file(target, std::string(32, 'k'));
  ::chmod(target.c_str(), 0600);
  fs::create_directories(key_file.parent_path());
  fs::permissions(key_file.parent_path(), fs::perms::owner_all);
  fs::create_symlink(target, key_file);
  auth::KeyFileProtector protector(key_file);
  EXPECT_TRUE(
      error_of([&] { protector.protect("x"); })
          .starts_with(
              "the credential key could not protect or unlock this account; sign in again: "));
}

TEST_F(Protection, ProcessesCreatingTheKeyAtOnceAgreeOnOne) {
  constexpr int racers = 8;
  std::vector<std::unique_ptr<auth::KeyFileProtector>> protectors;
  for (int i = 0; i < racers; ++i) {
    // One protector per thread stands for one process each. A shared protector could hand its
    // loaded key to the others and hide a race over the file.
    protectors.push_back(std::make_unique<auth::KeyFileProtector>(key_file));
  }
  // Sized before the threads start, and each thread writes its own element, so no lock is needed.
  std::vector<std::string> sealed(racers);
  std::latch start(racers);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    threads.emplace_back([&, i] {
      // Holds each thread until all eight have arrived, so that the attempts to create the key
      // overlap. Started one by one, the first might finish before the second begins.
      start.arrive_and_wait();
      sealed[i] = protectors[i]->protect("secret " + std::to_string(i));
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  // Loads the key from disk as a late process would. If a racer had sealed with a key that lost
  // the race, its text could not be opened here.
  auth::KeyFileProtector reader(key_file);
  for (int i = 0; i < racers; ++i) {
    EXPECT_EQ(reader.unprotect(sealed[i]), "secret " + std::to_string(i));
  }
  for (const auto &entry : fs::directory_iterator(key_file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "credentials.key") << "no temporary file is left";
  }
}

TEST(ProtectionPath, TheKeyLivesInTheUsersConfigurationFolder) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // A relative or empty value falls back to .config under HOME. Following a relative one would
  // make the key's place depend on the working directory, and tokens sealed from one folder could
  // not be opened from another.
  const Case cases[] = {
      {"XDG config home",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}},
       "/cfg/app.tolva.launcher/credentials.key"},
      {"relative XDG config home is ignored",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       "/home/u/.config/app.tolva.launcher/credentials.key"},
      {"empty XDG config home is ignored",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/app.tolva.launcher/credentials.key"},
  };
  for (const auto &c : cases) {
    // Keeps an unset variable apart from one that is set but empty: a missing name gives nullopt,
    // an empty value gives an empty string.
    auto env = [&](const char *name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(auth::credential_key_path(env), fs::path(c.expected)) << c.what;
  }
}

TEST_F(Protection, TheUserProtectorFollowsXdgConfigHome) {
  const char *before = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned. A
  // variable that was unset ends up empty afterwards, which the path rule treats the same way.
  const std::string saved = before ? before : "";
  ::setenv("XDG_CONFIG_HOME", (temp() / "cfg").c_str(), 1);
  const std::string sealed = auth::user_protector().protect("t");
  EXPECT_TRUE(fs::is_regular_file(temp() / "cfg" / "app.tolva.launcher" / "credentials.key"));
  // A second call to user_protector has to open the seal of the first, so both must arrive at the
  // same key.
  EXPECT_EQ(auth::user_protector().unprotect(sealed), "t");
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// ------------------------------------------------------------ pure rules

TEST(OfflineUuid, IsTheVersion3UuidOfTheOfflinePlayerText) {
  // Fixed values, because the uuid is computed from the name alone and has to be the same on each
  // machine and in each run. The third group starts with 3, the version digit.
  const std::map<std::string, std::string> cases = {
      {"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641"},
      {"Notch", "b50ad385-829d-3141-a216-7e7d7539ba7f"},
  };
  for (const auto &[name, uuid] : cases) {
    EXPECT_EQ(auth::offline_uuid(name), uuid) << name;
  }
  // A player who types the name in another case becomes a different offline player, even though
  // looking up stored accounts ignores ASCII case.
  EXPECT_NE(auth::offline_uuid("steve"), auth::offline_uuid("Steve")) << "letter case matters";
  EXPECT_NE(auth::offline_uuid(" Steve"), auth::offline_uuid("Steve")) << "nothing is trimmed";
}

TEST(PlayerName, LengthFirstThenCharacters) {
  struct Case {
    std::string name;
    std::optional<std::string> message;
  };
  const std::string length = "A name is 3 to 16 characters.";
  const std::string characters = "Only letters, numbers and underscores.";
  // An empty message means the name is accepted. Length is counted in characters and not in bytes:
  // two accented letters take 4 bytes yet are too short, and three pass the length and fail on the
  // kind of character. The limit lies between the name ending in p, with 16 letters, and the one
  // ending in q, with 17.
  const Case cases[] = {
      {"ab", length},
      {"abcdefghijklmnopq", length},
      {"abcdefghijklmnop", std::nullopt},
      {"a_1", std::nullopt},
      {"Steve_99", std::nullopt},
      {"ab cd", characters},
      {"ab-cd", characters},
      {"J\xc3\xa9r\xc3\xb4me", characters},     // 6 characters, 8 bytes
      {"\xc3\xa9\xc3\xa9", length},             // 2 characters, 4 bytes
      {"\xc3\xa9\xc3\xa9\xc3\xa9", characters}, // 3 characters
      {"a b cdefghijklmnopqr", length},         // breaks both: length first
  };
  for (const auto &c : cases) {
    EXPECT_EQ(auth::check_player_name(c.name), c.message) << c.name;
  }
}

// Compared as text, so the order of the keys is fixed, and a missing server or expiry is written
// as null instead of being left out. The token is not part of the summary, although both accounts
// have one.
TEST(AccountSummary, HasItsFiveKeysInOrderWithNulls) {
  StoredAccount offline = auth::offline_account("Steve");
  EXPECT_EQ(json::to_json(auth::account_summary(offline)).dump(),
            R"({"username":"Steve","uuid":"5627dd98-e6be-3c21-b8a8-e92344183641",)"
            R"("origin":"offline","server":null,"expires_at":null})");
  StoredAccount ygg;
  ygg.username = "Alex";
  ygg.uuid = "u";
  ygg.token = "secret-token";
  ygg.server = "https://auth.example";
  ygg.expires_at = 42;
  ygg.origin = AccountOrigin::yggdrasil;
  // The copy made by cached_account changes the origin and keeps the server and the expiry.
  EXPECT_EQ(json::to_json(auth::account_summary(auth::cached_account(ygg))).dump(),
            R"({"username":"Alex","uuid":"u","origin":"cached",)"
            R"("server":"https://auth.example","expires_at":42})");
}

TEST(AccountOrigin, OnlyTheExactKindTextsAreRecognised) {
  // The match is case-sensitive, and an unknown kind becomes offline instead of failing, so a row
  // with an odd kind can still be listed.
  const std::map<std::string, AccountOrigin> cases = {
      {"offline", AccountOrigin::offline}, {"cached", AccountOrigin::cached},
      {"live", AccountOrigin::live},       {"yggdrasil", AccountOrigin::yggdrasil},
      {"Live", AccountOrigin::offline},    {"msa", AccountOrigin::offline},
      {"", AccountOrigin::offline},
  };
  for (const auto &[kind, origin] : cases) {
    EXPECT_EQ(auth::origin_from_kind(kind), origin) << kind;
  }
}

TEST(TrailingSlashes, AllOfThemGo) {
  EXPECT_EQ(auth::trim_trailing_slashes("https://a///"), "https://a");
  // Text made of slashes alone becomes empty; nothing keeps a last one.
  EXPECT_EQ(auth::trim_trailing_slashes("///"), "");
  EXPECT_EQ(auth::trim_trailing_slashes("https://a/b"), "https://a/b");
}

// ------------------------------------------------------------ the table

class AccountStore : public AuthTest {
protected:
  std::vector<StoredAccount> list() {
    return store->with_db(
        [&](store::Connection &db) { return auth::list_stored_accounts(db, protector); });
  }
  // Reports the full error text on failure. FAIL() returns from the function it stands in, which
  // works just where the return type is void.
  void save(const StoredAccount &account) {
    try {
      store->with_db([&](store::Connection &db) { auth::save_account(db, protector, account); });
    } catch (const std::exception &error) {
      FAIL() << error_text(error);
    }
  }
  std::optional<StoredAccount> find(const std::string &name, std::optional<std::string> server) {
    return store->with_db([&](store::Connection &db) {
      // The view points into the server parameter, which outlives the call because with_db runs
      // the function before it returns.
      return auth::find_stored_account(
          db, protector, name, server ? std::optional<std::string_view>(*server) : std::nullopt);
    });
  }
  void remove(const std::string &name, std::optional<std::string> server) {
    store->with_db([&](store::Connection &db) {
      // The last argument is the Microsoft base. An account deleted under exactly this server
      // loses its Microsoft session too.
      auth::delete_account(db, name,
                           server ? std::optional<std::string_view>(*server) : std::nullopt,
                           "https://api.minecraftservices.com");
    });
  }
  // Writes each account as name|origin|server in the order of the list, with nothing after the
  // last bar when there is no server. Tests can so compare order and content in one step.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto &account : list()) {
      out.push_back(account.username + "|" + std::string(auth::origin_text(account.origin)) + "|" +
                    account.server.value_or(""));
    }
    return out;
  }
  static StoredAccount account(std::string name, AccountOrigin origin,
                               std::optional<std::string> server, std::string token = "tok") {
    StoredAccount a;
    a.username = std::move(name);
    // Derived from the name, so accounts with different names also differ in uuid. The test of
    // Microsoft sessions counts on this form for its own rows.
    a.uuid = "uuid-" + a.username;
    a.token = std::move(token);
    a.server = std::move(server);
    a.origin = origin;
    return a;
  }
};

TEST_F(AccountStore, RowsAsEarlierVersionsLeftThemStillRead) {
  // Five rows go in and three come out. A missing uuid or an expiry that is not an integer drops
  // that row alone and does not fail the list. In the others a NULL token reads as "0", an empty
  // server as none, and a token kept as plain text comes back as it is. The falling added_at
  // values, 5 to 1, set the order, newest first.
  exec("INSERT INTO accounts (kind, username, uuid, token, expires_at, added_at, server) VALUES"
       " ('offline', 'NullToken', 'u1', NULL, NULL, 5, ''),"
       " ('Live', 'CapitalKind', 'u2', 'plain', 7, 4, 'https://x'),"
       " ('yggdrasil', 'PlainText', 'u3', 'plain-token', 9, 3, 'https://y'),"
       " ('offline', 'NoUuid', NULL, '0', NULL, 2, ''),"
       " ('offline', 'RealExpiry', 'u5', '0', 1.5, 1, '')");
  const auto accounts = list();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].username, "NullToken");
  EXPECT_EQ(accounts[0].token, "0");
  EXPECT_EQ(accounts[0].server, std::nullopt);
  EXPECT_EQ(accounts[1].username, "CapitalKind");
  EXPECT_EQ(accounts[1].origin, AccountOrigin::offline);
  EXPECT_EQ(accounts[1].expires_at, 7);
  EXPECT_EQ(accounts[2].token, "plain-token");
  EXPECT_EQ(accounts[2].origin, AccountOrigin::yggdrasil);
  EXPECT_EQ(json::to_json(auth::account_summary(accounts[0]))["server"], nullptr);
}

TEST_F(AccountStore, TokensAreStoredSealedAndReadBack) {
  save(account("Alex", AccountOrigin::yggdrasil, "https://auth.example", "very-secret-token"));
  // Looks at the column as SQLite holds it, without the protector in between. The type matters as
  // well: sealed bytes are a blob, while the plain tokens of older rows are text.
  query("SELECT typeof(token), token FROM accounts", [](const store::Statement &row) {
    EXPECT_EQ(row.column_text(0), "blob");
    const auto blob = row.column_blob(1);
    const std::string bytes(blob.begin(), blob.end());
    EXPECT_EQ(bytes.find("very-secret-token"), std::string::npos);
  });
  const auto found = list();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].token, "very-secret-token");
  EXPECT_FALSE(found[0].token_unreadable);
  // Searches the raw database file too, since the token must not be left there outside the column
  // either.
  EXPECT_EQ(test::read_file(data_root() / "launcher.db").find("very-secret-token"),
            std::string::npos);
}

TEST_F(AccountStore, ARowSealedForAnotherUserStillListsAndSaysSo) {
  auth::KeyFileProtector stranger(temp() / "stranger" / "credentials.key");
  store->with_db([&](store::Connection &db) {
    auth::save_account(db, stranger,
                       account("Other", AccountOrigin::yggdrasil, "https://auth.example"));
  });
  save(account("Mine", AccountOrigin::yggdrasil, "https://auth.example"));
  const auto accounts = list();
  ASSERT_EQ(accounts.size(), 2u);
  // Both rows may have been saved in the same second, and then their order is not fixed, so the
  // row is picked by its name.
  const auto &other = accounts[0].username == "Other" ? accounts[0] : accounts[1];
  EXPECT_TRUE(other.token_unreadable);
  // An unreadable token comes back empty with the flag set, so the account stays visible. It can
  // also be removed, as deleting a row needs no key.
  EXPECT_EQ(other.token, "");
  remove("Other", "https://auth.example");
  EXPECT_EQ(names(), std::vector<std::string>{"Mine|yggdrasil|https://auth.example"});
}

// The sealed token is bound to its row: origin, user name, uuid and server.
TEST_F(AccountStore, ASealedTokenCopiedIntoAnotherAccountsRowDoesNotOpen) {
  save(account("Alex", AccountOrigin::yggdrasil, "https://auth.example", "alex-secret-token"));
  struct Row {
    const char *what;
    StoredAccount other;
  };
  // The first row differs from Alex's in uuid as well, since the helper derives it from the name.
  // The other two keep name and uuid and change the server or the origin alone.
  const Row rows[] = {
      {"another user name", account("Bobby", AccountOrigin::yggdrasil, "https://auth.example")},
      {"another server", account("Alex", AccountOrigin::yggdrasil, "https://evil.example")},
      {"another origin", account("Alex", AccountOrigin::cached, "https://auth.example")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    save(row.other);
    // The row just saved has the highest rowid, so it receives the copied token. The inner query
    // names the original by user name, kind and server, because two of the passes add a second
    // Alex.
    exec("UPDATE accounts SET token = (SELECT token FROM accounts WHERE username = 'Alex' AND "
         "kind = 'yggdrasil' AND server = 'https://auth.example') WHERE rowid = (SELECT "
         "max(rowid) FROM accounts)");
    std::optional<StoredAccount> copied;
    for (auto &listed : list()) {
      // All three fields are compared for the same reason: the name alone would also match the
      // original row.
      if (listed.username == row.other.username && listed.origin == row.other.origin &&
          listed.server == row.other.server) {
        copied = std::move(listed);
      }
    }
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->token_unreadable);
    EXPECT_EQ(copied->token, "");
    // Removes the copy before the next pass. Left in place, the cached Alex under the same server
    // could be what the lookup below finds instead of the original.
    exec("DELETE FROM accounts WHERE rowid = (SELECT max(rowid) FROM accounts)");
  }
  const auto alex = find("Alex", "https://auth.example");
  ASSERT_TRUE(alex);
  EXPECT_EQ(alex->token, "alex-secret-token") << "the original row still opens";
  EXPECT_FALSE(alex->token_unreadable);

  // The row's own uuid changed under it.
  exec("UPDATE accounts SET uuid = 'uuid-Someone' WHERE username = 'Alex'");
  // The lookup goes by name and server and so still finds the row, but the uuid is part of the
  // binding and the seal no longer opens.
  EXPECT_TRUE(find("Alex", "https://auth.example")->token_unreadable);
}

// Rows sealed before tokens were bound still open, and are sealed again bound.
TEST_F(AccountStore, ARowSealedTheEarlierWayOpensAndIsSealedAgainBound) {
  // Sealing without a binding gives the form with version 0x01, which is what such rows contain.
  const std::string old = protector.protect("earlier-token");
  ASSERT_EQ(static_cast<unsigned char>(old[0]), 0x01);
  // Saving first gives a complete, valid row; just its token is then replaced by the old seal.
  save(account("Alex", AccountOrigin::yggdrasil, "https://auth.example", "placeholder"));
  store->with_db([&](store::Connection &db) {
    store::Statement update(db, "UPDATE accounts SET token = ?1");
    // Bound as a blob with its length, because sealed bytes may contain zeros and quotes that
    // would not survive inside an SQL text.
    update.bind_blob(1, old.data(), old.size());
    update.run();
  });
  // Listing is also what seals the token again: the query after it already finds version 0x02 in
  // the table. The order of the two steps therefore matters.
  ASSERT_EQ(list().at(0).token, "earlier-token");
  query("SELECT token FROM accounts", [&](const store::Statement &row) {
    const auto blob = row.column_blob(0);
    const std::string now(blob.begin(), blob.end());
    EXPECT_EQ(static_cast<unsigned char>(now[0]), 0x02);
    EXPECT_NE(now, old);
  });
  // Reads the row once more, now through the new bound seal, to show that sealing it again kept
  // the token.
  EXPECT_EQ(list().at(0).token, "earlier-token");
}

TEST_F(AccountStore, ASealingFailureWritesNothing) {
  auth::KeyFileProtector broken(temp() / "broken" / "credentials.key");
  // Five bytes cannot be a key, and such a file is refused rather than replaced, so sealing has to
  // fail.
  write_file(temp() / "broken" / "credentials.key", "short");
  ::chmod((temp() / "broken" / "credentials.key").c_str(), 0600);
  const std::string text = error_of([&] {
    store->with_db([&](store::Connection &db) {
      // Offline accounts are sealed like the others, so even their fixed token "0" cannot be saved
      // without a working key.
      auth::save_account(db, broken, auth::offline_account("Steve"));
    });
  });
  EXPECT_TRUE(text.starts_with("saving the account: the credential key could not protect or unlock "
                               "this account; sign in again"))
      << text;
  EXPECT_TRUE(list().empty());
}

TEST_F(AccountStore, SavingAgainMovesTheRowToTheFrontAndIdentityComparesBytes) {
  save(auth::offline_account("Alex"));
  // added_at has whole seconds; rows saved in one second keep SQLite's order,
  // so the earlier row is pushed back explicitly.
  exec("UPDATE accounts SET added_at = added_at - 10");
  save(auth::offline_account("Bob"));
  exec("UPDATE accounts SET added_at = added_at - 10");
  // Alex was 20 seconds older by now and Bob 10. Saving Alex again renews the time of the existing
  // row, so the list starts with Alex and still has two rows.
  save(auth::offline_account("Alex"));
  EXPECT_EQ(names(), (std::vector<std::string>{"Alex|offline|", "Bob|offline|"}));
  // Saving compares names byte by byte and adds a row for the other spelling, while finding and
  // deleting ignore ASCII case.
  save(auth::offline_account("alex"));
  EXPECT_EQ(list().size(), 3u) << "alex and Alex are two rows";
}

TEST_F(AccountStore, FindIgnoresAsciiCaseAndTrailingSlashesButNotTheServer) {
  save(account("steve", AccountOrigin::cached, "https://auth.example"));
  save(account("steve", AccountOrigin::offline, std::nullopt));
  save(account("St\xc3\xa9ve", AccountOrigin::offline, std::nullopt));

  struct Case {
    std::string name;
    std::optional<std::string> server;
    std::optional<std::string> found_server; // "" for the row without server
  };
  // Asking without a server matches just a row that has none; it is no wildcard, and an unknown
  // server finds nothing either. The capital accented letter does not match its small form, while
  // the ASCII letters around it may differ in case.
  const Case cases[] = {
      {"STEVE", "https://auth.example/", "https://auth.example"},
      {"STEVE", "https://auth.example", "https://auth.example"},
      {"steve", std::nullopt, ""},
      {"steve", "https://other.example", std::nullopt},
      {"ST\xc3\x89VE", std::nullopt, std::nullopt}, // only ASCII letters fold
      {"St\xc3\xa9VE", std::nullopt, ""},
  };
  for (const auto &c : cases) {
    auto found = find(c.name, c.server);
    SCOPED_TRACE(c.name + " @ " + c.server.value_or("(none)"));
    ASSERT_EQ(found.has_value(), c.found_server.has_value());
    if (found) {
      EXPECT_EQ(found->server.value_or(""), *c.found_server);
    }
  }
}

TEST_F(AccountStore, DeleteTakesEveryKindOfTheNameUnderThatServerOnly) {
  save(account("Steve", AccountOrigin::offline, std::nullopt));
  save(account("STEVE", AccountOrigin::cached, std::nullopt));
  save(account("steve", AccountOrigin::yggdrasil, "https://auth.example"));
  save(account("Alex", AccountOrigin::offline, std::nullopt));
  // The name is in lower case and no server is given, so this removes "Steve" and "STEVE", of two
  // different kinds. The third spelling stays because it belongs to a server.
  remove("steve", std::nullopt);
  auto left = names();
  std::sort(left.begin(), left.end()); // rows saved in one second have no set order
  EXPECT_EQ(left,
            (std::vector<std::string>{"Alex|offline|", "steve|yggdrasil|https://auth.example"}));
  // Both the case of the name and the two slashes are ignored in finding the row.
  remove("STEVE", "https://auth.example//");
  EXPECT_EQ(names(), std::vector<std::string>{"Alex|offline|"});
  remove("nobody", std::nullopt); // nothing to delete is no error
}

TEST_F(AccountStore, ForgettingAMicrosoftAccountTakesItsSessionInOneTransaction) {
  const std::string base = "https://api.minecraftservices.com";
  save(account("Player", AccountOrigin::live, base, ""));
  save(account("Other", AccountOrigin::live, base, ""));
  // The uuids follow the form that account() gives, which is how a session is matched to its
  // account. The credentials are one zero byte each, as this test looks just at whether the rows
  // exist.
  exec("INSERT INTO microsoft_sessions (uuid, credentials) VALUES"
       " ('uuid-Player', x'00'), ('uuid-Other', x'00')");
  auto sessions = [&] {
    std::vector<std::string> out;
    query("SELECT uuid FROM microsoft_sessions ORDER BY uuid",
          [&](const store::Statement &row) { out.push_back(row.column_text(0)); });
    return out;
  };

  // When removing the account row fails, its session stays as well.
  exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON accounts BEGIN"
       " SELECT RAISE(ABORT, 'refused by the test'); END");
  // The trigger is temporary and so works just on the connection that created it, which the delete
  // has to share. RAISE(ABORT) undoes a single statement, so a session already removed by then
  // comes back through the rollback of the whole transaction.
  EXPECT_EQ(error_of([&] { remove("player", base); }), "refused by the test");
  EXPECT_EQ(sessions(), (std::vector<std::string>{"uuid-Other", "uuid-Player"}));
  exec("DROP TRIGGER refuse");

  remove("player", base);
  // Just the session of the deleted account goes. The name was given as "player", so the uuid must
  // come from the stored row.
  EXPECT_EQ(sessions(), std::vector<std::string>{"uuid-Other"});
  EXPECT_EQ(names(), std::vector<std::string>{"Other|live|" + base});

  // The same server with a trailing '/' is not the Microsoft server: sessions stay.
  remove("Other", base + "/");
  // Two rules differ here. The account row is found with the slash trimmed and is deleted, but the
  // Microsoft base is compared exactly, so the slash makes this an ordinary server and the session
  // remains.
  EXPECT_EQ(sessions(), std::vector<std::string>{"uuid-Other"});
  EXPECT_TRUE(names().empty());
}

TEST_F(AccountStore, MetadataIsCachedPerServerWithoutTrailingSlashes) {
  auto read = [&](const std::string &server) {
    return store->with_db(
        [&](store::Connection &db) { return auth::read_cached_yggdrasil_metadata(db, server); });
  };
  EXPECT_EQ(read("https://auth.example"), std::nullopt);
  store->with_db([&](store::Connection &db) {
    // The slashes are trimmed on writing as well as on reading, so each form of the address
    // reaches the same entry.
    auth::cache_yggdrasil_metadata(db, "https://auth.example//", "{\"a\":1}");
  });
  EXPECT_EQ(read("https://auth.example"), "{\"a\":1}");
  store->with_db([&](store::Connection &db) {
    // The length is given because a plain literal would end at the zero byte and store just "b".
    // The write also replaces the first document under the same key.
    auth::cache_yggdrasil_metadata(db, "https://auth.example", std::string("b\0c", 3));
  });
  EXPECT_EQ(read("https://auth.example/"), std::string("b\0c", 3));
  // Confirms that the key is the trimmed address and the body a blob, the type that keeps the
  // embedded zero byte.
  query("SELECT url, typeof(body) FROM manifest_cache", [](const store::Statement &row) {
    EXPECT_EQ(row.column_text(0), "https://auth.example");
    EXPECT_EQ(row.column_text(1), "blob");
  });
}

} // namespace
} // namespace tolva::test
