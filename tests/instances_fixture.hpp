// The instance suites' fixture: a launcher on a private data root, with
// helpers that make and read rows of the instances table.
#pragma once

#include "app/launcher.hpp"
#include "instances/instance.hpp"
#include "store/sqlite.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolva::instances {

// A data root with a migrated database, analytics switched off so that no
// test of these files reaches for the analytics service.
class InstancesTest : public test::DataRootTest {
protected:
  InstancesTest() {
    std::filesystem::create_directories(root());
    test::write_file(root() / "settings.json", R"({"analytics": false})");
    launcher = app::make_launcher(store::open_store(root(), {}));
  }

  std::filesystem::path root() const { return data_root(); }
  std::filesystem::path instances_dir() const { return root() / "instances"; }
  store::Store &store() const { return *launcher->store; }

  template <typename Body> auto db(Body &&body) const {
    return store().with_db(std::forward<Body>(body));
  }
  void exec(const std::string &sql) const {
    db([&](store::Connection &conn) { conn.exec(sql.c_str()); });
  }
  Instance create(const std::string &name, std::int64_t created_at = 1000) const {
    return db([&](store::Connection &conn) {
      return create_instance_row(conn, name, "1.20.1", install::LoaderKind::vanilla, std::nullopt,
                                 created_at);
    });
  }
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    for (const Instance &instance :
         db([](store::Connection &conn) { return list_instance_rows(conn); })) {
      names.push_back(instance.name);
    }
    return names;
  }
  std::int64_t count(const std::string &sql) const {
    return db([&](store::Connection &conn) {
      store::Statement statement(conn, sql);
      statement.step();
      return statement.column_int64(0);
    });
  }

  std::shared_ptr<app::Launcher> launcher;
};

} // namespace tolva::instances
