// A data root with a migrated database, one launcher state behind the
// command table, and helpers to make instances, content rows and files; for
// the content and world suites.
#pragma once

#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "instances/instance.hpp"
#include "store/sqlite.hpp"

#include "support/fake_shell.hpp"
#include "support/invoke.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tolva::test {

// Turns a throw into its text, so that a test can compare success and failure alike as strings. It
// catches std::exception and what derives from it; anything else passes through and fails the
// test.
inline std::string failure_text(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "(no failure)";
}

// The base is a parameter so that the same helpers work with and without the fake outside
// services. Because that base is a dependent type, data_root has to be named with a using
// declaration to be found unqualified.
template <class Base> class ContentTestOn : public Base {
protected:
  using Base::data_root;

  // The order counts: the root folder, then settings.json in it, then the store that opens on that
  // root. The launcher is registered in states last, so commands run by name work on the same
  // store as the helpers.
  ContentTestOn() {
    std::filesystem::create_directories(data_root());
    write_file(data_root() / "settings.json", R"({"analytics": false})");
    launcher = app::make_launcher(store::open_store(data_root(), {}));
    app::manage_launcher(states, launcher);
  }

  // A new instance row; its folder is made too.
  instances::Instance create(const std::string &name, const std::string &game = "1.20.1",
                             const std::string &loader = "fabric") {
    auto made = launcher->store->with_db([&](store::Connection &conn) {
      return instances::create_instance_row(
          conn, name, game, json::from_json<install::LoaderKind>(Json(loader)), std::nullopt, 1000);
    });
    // The folder can only be made after the row, because its path is worked out from the finished
    // instance.
    std::filesystem::create_directories(dir_of(made));
    return made;
  }
  std::filesystem::path dir_of(const instances::Instance &instance) const {
    return instances::instance_dir(data_root(), instance);
  }

  // Writes the row without looking at the disk, so a test can record a file that does not exist.
  // The kind is free text, which permits keys such as "datapack:World".
  void add_row(std::int64_t id, const std::string &kind, const std::string &filename,
               const std::string &project, const std::string &version = "v1",
               std::optional<std::string> number = std::string("1.0")) {
    launcher->store->with_db([&](store::Connection &conn) {
      store::Statement s(conn, "INSERT INTO instance_content (instance_id, kind, filename, "
                               "project_id, version_id, version_number, installed_at) VALUES "
                               "(?1, ?2, ?3, ?4, ?5, ?6, 0)");
      s.bind(1, id)
          .bind(2, kind)
          .bind(3, filename)
          .bind(4, project)
          .bind(5, version)
          .bind(6, number);
      s.run();
    });
  }
  // Tests pass the flag as true with root equal to project for something installed for itself, and
  // as false for what that root needs.
  void add_requirement(std::int64_t id, const std::string &root, const std::string &project,
                       bool explicit_root) {
    launcher->store->with_db([&](store::Connection &conn) {
      store::Statement s(conn, "INSERT INTO instance_content_requirements (instance_id, "
                               "root_project, project_id, explicit) VALUES (?1, ?2, ?3, ?4)");
      s.bind(1, id).bind(2, root).bind(3, project).bind(4, explicit_root);
      s.run();
    });
  }
  // "kind|filename|project" per row, in key order.
  std::vector<std::string> rows(std::int64_t id) {
    return launcher->store->with_db([&](store::Connection &conn) {
      std::vector<std::string> out;
      // The fixed order lets a test compare with a literal list; "datapack:World" comes before
      // "mod". Rows whose file is gone are included, since the disk is not consulted.
      store::Statement s(conn, "SELECT kind, filename, project_id FROM instance_content WHERE "
                               "instance_id = ?1 ORDER BY kind, filename");
      s.bind(1, id);
      while (s.step()) {
        out.push_back(s.column_text(0) + "|" + s.column_text(1) + "|" + s.column_text(2));
      }
      return out;
    });
  }
  // "root>project" per requirement row, in key order.
  std::vector<std::string> requirements(std::int64_t id) {
    return launcher->store->with_db([&](store::Connection &conn) {
      std::vector<std::string> out;
      // The explicit flag is not part of the text. A root's own row is recognised by having the
      // same project on both sides.
      store::Statement s(conn, "SELECT root_project, project_id FROM "
                               "instance_content_requirements WHERE instance_id = ?1 ORDER BY "
                               "root_project, project_id");
      s.bind(1, id);
      while (s.step()) {
        out.push_back(s.column_text(0) + ">" + s.column_text(1));
      }
      return out;
    });
  }

  shell::Reply invoke(const std::string &name, const Json &args) {
    // The full qualification is needed: inside the class the plain name invoke finds this member,
    // which hides the free function.
    return tolva::test::invoke(app, name, args);
  }
  Json value(const std::string &name, const Json &args) {
    shell::Reply reply = invoke(name, args);
    // An EXPECT and not an ASSERT, because ASSERT can only be used in functions that return void.
    // After a failed command the test therefore goes on with whatever value the reply holds.
    EXPECT_TRUE(reply.ok) << name << " failed: " << reply.error;
    return reply.value;
  }
  std::string error(const std::string &name, const Json &args) {
    shell::Reply reply = invoke(name, args);
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.value.dump();
    return reply.error;
  }

  std::shared_ptr<app::Launcher> launcher;
  tolva::testing::FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Declared after the three members it is built from, since members are initialised in
  // declaration order.
  commands::App app{shell, runtime, states};
};

using ContentTest = ContentTestOn<DataRootTest>;
#ifdef TOLVA_TEST_SEAMS
// The same with every outside service sent to `services` on loopback.
using ContentServicesTest = ContentTestOn<ServicesTest>;
#endif

} // namespace tolva::test
