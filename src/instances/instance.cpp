/*
 * Turns rows of the `instances` table into `Instance` values and back, and decides which folder on
 * disk belongs to a row and whether it may be deleted. Reads go through `select_one` or the
 * listing loop into `instance_from_row`, which takes columns by position. The create, bound-update
 * and custom-icon routines write and then read the row back by id, so callers get what the
 * database stored. Name checks and the inserts that rely on them are separate statements, so the
 * caller's database lock has to cover both.
 */
#include "instances/instance.hpp"

#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "install/folder_name.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::instances {

namespace fs = std::filesystem;

namespace {

// Built from the shared column list, as are the two queries below, so the positions
// `instance_from_row` reads stay right when a column is added in both places.
const std::string select_by_id =
    fmt::format("SELECT {} FROM instances WHERE id = ?1", instance_columns);
const std::string select_by_bound_key =
    fmt::format("SELECT {} FROM instances WHERE bound_server_key = ?1", instance_columns);
// `last_played IS NULL` is 0 for a played instance and 1 for one never played, so played rows sort
// first. Rows without a time tie on the second key too, which leaves `created_at` to order them.
const std::string select_listing =
    fmt::format("SELECT {} FROM instances ORDER BY last_played IS NULL, last_played DESC, "
                "created_at DESC",
                instance_columns);

// SQLite's built-in `lower` folds ASCII letters only: "Pack" and "pack" collide here, "É" and "é"
// do not.
constexpr const char *folder_taken_sql =
    "SELECT EXISTS(SELECT 1 FROM instances WHERE lower(dir) = lower(?1))";
constexpr const char *name_taken_sql =
    "SELECT EXISTS(SELECT 1 FROM instances WHERE lower(name) = lower(?1))";
constexpr const char *insert_sql = "INSERT INTO instances (name, version_id, loader, loader_ver, "
                                   "dir, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// A bound instance needs a candidate that is free both as a name and as a folder, so one query
// tests the two and either match rejects it.
constexpr const char *bound_name_taken_sql = "SELECT EXISTS(SELECT 1 FROM instances WHERE "
                                             "lower(name) = lower(?1) OR lower(dir) = lower(?2))";
constexpr const char *insert_bound_sql =
    "INSERT INTO instances (name, version_id, loader, loader_ver, dir, created_at, icon_url, "
    "bound_server_key, bound_revision, memory_mb, jvm_args_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char *update_bound_sql =
    "UPDATE instances SET version_id = ?2, loader = ?3, loader_ver = ?4, icon_url = ?5, "
    "memory_mb = ?6, jvm_args_json = ?7, bound_revision = ?8 WHERE id = ?1";
constexpr const char *touch_sql = "UPDATE instances SET last_played = ?2 WHERE id = ?1";
constexpr const char *icon_url_sql = "UPDATE instances SET icon_url = ?2 WHERE id = ?1";
constexpr const char *custom_icon_sql =
    "UPDATE instances SET custom_icon_data_url = ?2 WHERE id = ?1";
constexpr const char *delete_sql = "DELETE FROM instances WHERE id = ?1";

std::shared_ptr<spdlog::logger> log() {
  static const auto logger = core::logger("instances");
  return logger;
}

// All or nothing: `["-Xmx2G", 5]` gives an empty list, not the first argument alone, so the game
// is never given part of a damaged list. Text that does not parse comes back as a discarded value,
// which is no array, so one test covers both cases.
std::vector<std::string> jvm_args_from_text(const std::optional<std::string> &text) {
  if (!text) {
    return {};
  }
  const Json parsed = json::parse_or_discarded(*text);
  if (!parsed.is_array()) {
    return {};
  }
  std::vector<std::string> args;
  args.reserve(parsed.size());
  for (const Json &item : parsed) {
    if (!item.is_string()) {
      return {};
    }
    args.push_back(item.get<std::string>());
  }
  return args;
}

// An empty list is stored as NULL, which `jvm_args_from_text` reads back as an empty list.
std::optional<std::string> jvm_args_to_text(const std::vector<std::string> &args) {
  if (args.empty()) {
    return std::nullopt;
  }
  // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw
  // and the write would fail. The -1 keeps the text on one line.
  return Json(args).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `sql` must be a `SELECT EXISTS(...)`, whose single row holds 0 or 1. `second` is given only for
// a query that has a ?2.
bool exists_query(store::Connection &conn, const char *sql, std::string_view first,
                  std::optional<std::string_view> second = std::nullopt) {
  store::Statement statement(conn, sql);
  statement.bind(1, first);
  if (second) {
    statement.bind(2, *second);
  }
  return statement.step() && statement.column_int64(0) != 0;
}

// `bind_key` has to fill the query's parameter before the first step. Only the first row is read,
// and `sql` must select `instance_columns` for the mapping to fit.
std::optional<Instance> select_one(store::Connection &conn, const std::string &sql,
                                   auto &&bind_key) {
  store::Statement statement(conn, sql);
  bind_key(statement);
  if (!statement.step()) {
    return std::nullopt;
  }
  return instance_from_row(statement);
}

// The path's components with "." and empty ones dropped, so separators, a
// trailing separator and "./" do not change a comparison.
std::vector<std::string> components(const fs::path &path) {
  std::vector<std::string> parts;
  for (const fs::path &part : path) {
    const std::string text = part.string();
    if (!text.empty() && text != ".") {
      parts.push_back(text);
    }
  }
  return parts;
}

// Compares spelling only: links are not resolved and a ".." in the middle is not collapsed, so
// both paths must be written from the same root. For "/data/instances", "/data/instances/a"
// passes, while "/data/instances/a/b" leaves an extra "a" and fails.
bool directly_inside(const fs::path &instances_dir, const fs::path &dir) {
  std::vector<std::string> parent = components(instances_dir);
  std::vector<std::string> child = components(dir);
  if (child.empty()) {
    return false;
  }
  const std::string &last = child.back();
  // Without this, "/data/instances/.." would lose its last part, equal the parent and pass,
  // although it names the directory above.
  if (last == ".." || last == "/") {
    return false;
  }
  child.pop_back();
  return child == parent;
}

// Gives the cause of a failure a new context, in place of the one the
// helper added, so the text names the instance once.
template <typename Body> void with_own_context(const std::string &context, Body &&body) {
  try {
    body();
  } catch (const std::exception &error) {
    // `rethrow_if_nested` throws the inner cause when the error carries one, and that cause gets
    // the new context. Otherwise it returns, and the plain `throw` passes on the caught error
    // itself, so no failure is lost.
    with_context(context, [&] {
      std::rethrow_if_nested(error);
      throw;
    });
  }
}

} // namespace

const json::Record<Instance> &json_record(json::Tag<Instance>) {
  using I = Instance;
  // Built on the first call and shared from then on, so the returned reference stays valid.
  static const json::Record<I> record{
      "Instance",
      json::required("id", &I::id),
      json::required("name", &I::name),
      json::required("game", &I::game),
      json::required("loader", &I::loader),
      json::optional("loader_version", &I::loader_version),
      json::required("dir", &I::dir),
      json::required("created_at", &I::created_at),
      json::optional("last_played", &I::last_played),
      json::optional("icon_url", &I::icon_url),
      json::optional("custom_icon_data_url", &I::custom_icon_data_url),
      json::optional("bound_server_key", &I::bound_server_key),
      json::optional("bound_revision", &I::bound_revision),
      json::optional("memory_mb", &I::memory_mb),
      json::required("jvm_args", &I::jvm_args)};
  return record;
}

// The numbers are positions in `instance_columns`; inserting a column anywhere but at the end
// shifts the ones after it.
Instance instance_from_row(const store::Statement &row) {
  Instance instance;
  instance.jvm_args = jvm_args_from_text(row.column_optional_text(13));
  // The range is checked before the cast, which would otherwise wrap: 4294967295 is kept, while
  // 4294967296 would turn into 0 and -1 into 4294967295.
  if (auto memory = row.column_optional_int64(12);
      memory && *memory >= 0 && *memory <= std::numeric_limits<std::uint32_t>::max()) {
    instance.memory_mb = static_cast<std::uint32_t>(*memory);
  }
  instance.id = row.column_int64(0);
  instance.name = row.column_text(1);
  instance.game = row.column_text(2);
  const std::string loader = row.column_text(3);
  const std::optional<install::LoaderKind> kind = install::parse_loader(loader);
  if (!kind) {
    fail("unknown loader `{}`", loader);
  }
  instance.loader = *kind;
  instance.loader_version = row.column_optional_text(4);
  instance.dir = row.column_text(5);
  instance.created_at = row.column_int64(6);
  instance.last_played = row.column_optional_int64(7);
  instance.icon_url = row.column_optional_text(8);
  instance.custom_icon_data_url = row.column_optional_text(9);
  instance.bound_server_key = row.column_optional_text(10);
  instance.bound_revision = row.column_optional_text(11);
  return instance;
}

std::optional<Instance> get_instance(store::Connection &conn, std::int64_t id) {
  return with_context("looking up instance", [&] {
    return select_one(conn, select_by_id, [&](store::Statement &s) { s.bind(1, id); });
  });
}

std::optional<Instance> find_bound_instance(store::Connection &conn, std::string_view key) {
  return with_context("looking up bound instance", [&] {
    return select_one(conn, select_by_bound_key, [&](store::Statement &s) { s.bind(1, key); });
  });
}

std::vector<Instance> list_instance_rows(store::Connection &conn) {
  store::Statement statement(conn, select_listing);
  std::vector<Instance> instances;
  // A failing step is reported rather than answered with a shortened list,
  // which the front end would show as instances that are gone.
  while (statement.step()) {
    // Only the mapping is guarded. `step` stays outside the try, so a database failure ends the
    // listing while a bad row costs just itself.
    try {
      instances.push_back(instance_from_row(statement));
    } catch (const std::exception &error) {
      log()->warn("skipping an unreadable instance row: {}", error_text(error));
    }
  }
  return instances;
}

// Checks the name, finds a free folder, inserts, then reads the row back. The name is stored
// trimmed, so surrounding spaces cannot make a second copy of a name.
Instance create_instance_row(store::Connection &conn, std::string_view name, std::string_view game,
                             install::LoaderKind loader,
                             const std::optional<std::string> &loader_version,
                             std::int64_t created_at) {
  const std::string trimmed = core::trim(name);
  if (trimmed.empty()) {
    throw failures::instance_needs_name();
  }
  // Only the same name (ASCII case ignored, as the folder test does) is
  // refused; a different name whose folder is taken gets the next numbered
  // folder, so names in any script can live side by side.
  if (exists_query(conn, name_taken_sql, trimmed)) {
    throw failures::instance_folder_taken();
  }
  const std::string base = install::instance_folder_name(trimmed);
  std::string folder = base;
  // Counting starts at 2 because the bare name stands for the first: with "instance" and
  // "instance-2" taken, n = 2 fails and n = 3 is used. Each number is made from `base`, not from
  // the previous try, so suffixes do not pile up.
  for (int n = 2; exists_query(conn, folder_taken_sql, folder); ++n) {
    folder = install::numbered_folder_name(base, n);
  }
  try {
    store::Statement insert(conn, insert_sql);
    insert.bind(1, trimmed)
        .bind(2, game)
        .bind(3, install::to_string(loader))
        .bind(4, loader_version)
        .bind(5, folder)
        .bind(6, created_at);
    insert.run();
  } catch (const store::SqliteError &error) {
    // A constraint the table itself enforces can still refuse the row after the checks above; that
    // is told as a taken name, and other SQLite errors pass on unchanged.
    if (error.is_constraint()) {
      throw failures::instance_name_taken(trimmed);
    }
    throw;
  }
  // The last row id belongs to the connection, so no other insert may run on it between the insert
  // and this call.
  auto created = get_instance(conn, conn.last_insert_rowid());
  if (!created) {
    fail("the instance vanished after being created");
  }
  return *created;
}

// Unlike `create_instance_row`, a clash changes the name itself and the folder follows from it, so
// the two keep matching.
Instance create_bound_instance(store::Connection &conn, std::string_view bound_server_key,
                               std::string_view name, const BoundInstanceFields &fields,
                               std::int64_t created_at) {
  std::string base = core::trim(name);
  if (base.empty()) {
    base = "Server";
  }
  std::optional<std::string> chosen;
  // The loop ends at the first free candidate. For "Server" it tries "Server", then "Server (2)",
  // and gives up after the hundredth.
  for (int n = 1; n <= bound_name_candidates && !chosen; ++n) {
    std::string candidate = n == 1 ? base : fmt::format("{} ({})", base, n);
    // The folder tested here is computed in the same way as the one bound below, so the insert
    // uses exactly the folder found free.
    if (!exists_query(conn, bound_name_taken_sql, candidate,
                      install::instance_folder_name(candidate))) {
      chosen = std::move(candidate);
    }
  }
  if (!chosen) {
    throw failures::instance_server_names_taken(base, base, bound_name_candidates);
  }
  store::Statement insert(conn, insert_bound_sql);
  insert.bind(1, *chosen)
      .bind(2, fields.game)
      .bind(3, install::to_string(fields.loader))
      .bind(4, fields.loader_version)
      .bind(5, install::instance_folder_name(*chosen))
      .bind(6, created_at)
      .bind(7, fields.icon_url)
      .bind(8, bound_server_key)
      .bind(9, fields.bound_revision)
      .bind(10, fields.memory_mb)
      .bind(11, jvm_args_to_text(fields.jvm_args));
  insert.run();
  auto created = get_instance(conn, conn.last_insert_rowid());
  if (!created) {
    fail("bound instance vanished after creation");
  }
  return *created;
}

Instance update_bound_instance(store::Connection &conn, std::int64_t id,
                               const BoundInstanceFields &fields) {
  store::Statement update(conn, update_bound_sql);
  update.bind(1, id)
      .bind(2, fields.game)
      .bind(3, install::to_string(fields.loader))
      .bind(4, fields.loader_version)
      .bind(5, fields.icon_url)
      .bind(6, fields.memory_mb)
      .bind(7, jvm_args_to_text(fields.jvm_args))
      .bind(8, fields.bound_revision);
  update.run();
  // An UPDATE that matches no row succeeds silently, so this read is also what reports an id that
  // does not exist.
  auto updated = get_instance(conn, id);
  if (!updated) {
    fail("bound instance vanished after update");
  }
  return *updated;
}

void touch_last_played(store::Connection &conn, std::int64_t id, std::int64_t time) {
  store::Statement(conn, touch_sql).bind(1, id).bind(2, time).run();
}

void set_instance_icon_url(store::Connection &conn, std::int64_t id,
                           const std::optional<std::string> &icon_url) {
  store::Statement(conn, icon_url_sql).bind(1, id).bind(2, icon_url).run();
}

void delete_instance_row(store::Connection &conn, std::int64_t id) {
  store::Statement(conn, delete_sql).bind(1, id).run();
}

Instance set_instance_custom_icon(store::Connection &conn, std::int64_t id,
                                  const std::optional<std::string> &data_url) {
  // Looked up first because the UPDATE would not report an unknown id; the caller gets "not found"
  // instead of the later internal failure.
  if (!get_instance(conn, id)) {
    throw failures::instance_not_found();
  }
  store::Statement(conn, custom_icon_sql).bind(1, id).bind(2, data_url).run();
  auto updated = get_instance(conn, id);
  if (!updated) {
    fail("instance disappeared after icon update");
  }
  return *updated;
}

install::Spec spec_for_instance(const Instance &instance) {
  install::Spec spec;
  spec.name = instance.name;
  spec.game = instance.game;
  // For vanilla, `spec.loader` keeps its default; other loaders are passed by their text code.
  if (instance.loader != install::LoaderKind::vanilla) {
    spec.loader = std::string(install::to_string(instance.loader));
  }
  spec.loader_version = instance.loader_version;
  return spec;
}

fs::path instance_dir(const fs::path &data_root, const Instance &instance) {
  // The stored folder, which may carry a number the name does not; a row
  // whose folder is no plain name falls back to the one made from its name.
  if (install::is_plain_name(instance.dir)) {
    return data_root / "instances" / instance.dir;
  }
  return install::instance_dir_for_spec(data_root, spec_for_instance(instance));
}

// The order matters: the location test comes before the disk is touched, then `lstat` tells a link
// from a real folder, and only a path that is no link reaches the recursive removal.
void remove_instance_dir(const fs::path &instances_dir, const fs::path &dir) {
  if (!directly_inside(instances_dir, dir)) {
    fail("refusing to delete a path outside the instances directory");
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    // Saved at once, since building the message below may change `errno`.
    const int err = errno;
    if (err == ENOENT) {
      return;
    }
    with_context(fmt::format("reading instance {}", dir.string()), [&] { throw_errno(err); });
  }
  if (S_ISLNK(st.st_mode)) {
    with_context(fmt::format("removing instance link {}", dir.string()), [&] {
      // ENOENT counts as success: the link went away after the `lstat`, which is the result
      // wanted.
      if (::unlink(dir.c_str()) != 0 && errno != ENOENT) {
        throw_errno();
      }
    });
    return;
  }
  with_own_context(fmt::format("removing instance {}", dir.string()),
                   [&] { core::remove_tree_nofollow(dir); });
}

std::optional<Instance> find_instance(const store::Store &store, std::int64_t id) {
  try {
    return store.with_db([&](store::Connection &conn) { return get_instance(conn, id); });
  } catch (const std::exception &error) {
    throw_flat(error);
  }
}

InstanceWithDir load_instance_with_dir(const store::Store &store, std::int64_t id) {
  // The row is a copy, so the folder path is worked out after the database lock has been released.
  const std::optional<Instance> instance = find_instance(store, id);
  if (!instance) {
    fail("no instance {}", id);
  }
  return InstanceWithDir{instance_dir(store.root, *instance), instance->loader, instance->game};
}

} // namespace tolva::instances
