/*
 * Checks which stored states of an instance's modpack let client_pack_pending pass for one fixed
 * required release. The fixture opens a store and adds instance 1, set_pack writes that instance's
 * modpack row, and check turns the outcome into a string. State lives in the database, so within a
 * test each step builds on the rows left by the one before.
 */
#include "modpacks/client_pack.hpp"

#include "app/launcher.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

namespace tolva::modpacks {
namespace {

class ClientPackTest : public test::DataRootTest {
protected:
  ClientPackTest() : store(store::open_store(data_root(), {})) {
    store->with_db([&](store::Connection &db) {
      db.exec("INSERT INTO instances (id, name, version_id, dir, created_at)"
              " VALUES (1, 'Pack', '1.20.1', 'Pack', 0)");
    });
  }

  // The defaults are the release check() asks for, ready and unmodified, so a case names just the
  // field it changes: {.version = "v1"} differs from a passing row in its version alone.
  struct Row {
    std::optional<std::string> provider = "modrinth";
    std::optional<std::string> project = "proj";
    std::string version = "v2";
    std::string status = "ready";
    int modified = 0;
  };
  void set_pack(const Row &row) {
    store->with_db([&](store::Connection &db) {
      store::Statement insert(
          db, "INSERT OR REPLACE INTO instance_modpacks (instance_id, format, provider,"
              " project_id, version_id, name, manifest_json, status, modified, installed_at)"
              " VALUES (1, 'mrpack', ?1, ?2, ?3, 'Pack', '{}', ?4, ?5, 0)");
      insert.bind(1, row.provider)
          .bind(2, row.project)
          .bind(3, row.version)
          .bind(4, row.status)
          .bind(5, row.modified)
          .run();
    });
  }
  // client_pack_pending refuses by throwing, so the answer is the exception's text; "ready" is
  // this helper's own word for no exception.
  std::string check() {
    try {
      store->with_db([&](store::Connection &db) {
        client_pack_pending(db, 1, data_root() / "instances" / "Pack",
                            RequiredRelease{"modrinth", "proj", "v2"});
      });
    } catch (const std::exception &e) {
      return e.what();
    }
    return "ready";
  }

  std::shared_ptr<store::Store> store;
};

TEST_F(ClientPackTest, OnlyExactlyTheRequiredReadyUnmodifiedReleasePasses) {
  // Has to run before the first set_pack, which leaves a row behind for the rest of the test.
  EXPECT_EQ(check(), "CLIENT_PACK_NOT_READY"); // no modpack at all
  struct Case {
    const char *what;
    Row row;
    const char *answer;
  };
  const Case cases[] = {
      {"the release", {}, "ready"},
      {"another version", {.version = "v1"}, "CLIENT_PACK_NOT_READY"},
      {"another project", {.project = "other"}, "CLIENT_PACK_NOT_READY"},
      {"another provider", {.provider = "curseforge"}, "CLIENT_PACK_NOT_READY"},
      {"no provider", {.provider = std::nullopt}, "CLIENT_PACK_NOT_READY"},
      {"no project", {.project = std::nullopt}, "CLIENT_PACK_NOT_READY"},
      {"not ready", {.status = "installing"}, "CLIENT_PACK_NOT_READY"},
      // The verdict is computed from the files; a stale stored one is replaced.
      {"stale stored verdict", {.modified = 1}, "ready"},
  };
  for (const auto &c : cases) {
    set_pack(c.row);
    EXPECT_EQ(check(), c.answer) << c.what;
  }
}

TEST_F(ClientPackTest, AnUnfinishedOperationOfTheInstanceHoldsItBack) {
  // A row that passes, left alone from here on, so the second answer can change only through the
  // operation rows.
  set_pack({});
  store->with_db([&](store::Connection &db) {
    db.exec("INSERT INTO modpack_operations (id, instance_id, operation, state, phase,"
            " created_at, updated_at) VALUES ('a', 1, 'update', 'complete', 'done', 0, 0)");
  });
  // An operation in state complete does not hold the pack back; the one in state running added
  // next does.
  EXPECT_EQ(check(), "ready");
  store->with_db([&](store::Connection &db) {
    db.exec("INSERT INTO modpack_operations (id, instance_id, operation, state, phase,"
            " created_at, updated_at) VALUES ('b', 1, 'update', 'running', 'files', 0, 0)");
  });
  EXPECT_EQ(check(), "CLIENT_PACK_NOT_READY");
}

} // namespace
} // namespace tolva::modpacks
