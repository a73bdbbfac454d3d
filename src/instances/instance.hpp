// The instances table: the `Instance` record and its JSON form, every
// statement run on the table, and the instance folder on disk.
//
// Every routine taking a `Connection` expects the caller to hold the
// database lock for the whole call; only `find_instance` and
// `load_instance_with_dir` take it.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "install/spec.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::instances {

// One row of `instances`, copied out of the database. Fields are in the
// order of the JSON form.
struct Instance {
  std::int64_t id = 0;
  std::string name;
  std::string game; // column version_id
  install::LoaderKind loader = install::LoaderKind::vanilla;
  std::optional<std::string> loader_version; // column loader_ver
  std::string dir;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played;
  std::optional<std::string> icon_url;
  std::optional<std::string> custom_icon_data_url;
  std::optional<std::string> bound_server_key;
  std::optional<std::string> bound_revision;
  std::optional<std::uint32_t> memory_mb;
  std::vector<std::string> jvm_args; // column jvm_args_json

  bool operator==(const Instance &) const = default;
};

// The reply form: all fourteen keys, always present; an absent value is
// null, `jvm_args` always an array.
const json::Record<Instance> &json_record(json::Tag<Instance>);

// The columns every query selects, in the order `instance_from_row` reads.
inline constexpr std::string_view instance_columns =
    "id, name, version_id, loader, loader_ver, dir, created_at, last_played, icon_url, "
    "custom_icon_data_url, bound_server_key, bound_revision, memory_mb, jvm_args_json";

// Maps the current row of a statement selecting `instance_columns`. An
// unreadable `jvm_args_json` gives an empty list and a `memory_mb` outside
// 0..2^32-1 gives none; a NULL or mistyped value elsewhere, or a loader code
// the launcher does not know, throws.
Instance instance_from_row(const store::Statement &row);

// Nothing when no row has the id; other failures carry "looking up instance".
std::optional<Instance> get_instance(store::Connection &conn, std::int64_t id);
// The row bound to the server key (exact match); "looking up bound instance".
std::optional<Instance> find_bound_instance(store::Connection &conn, std::string_view key);

// Every instance: played ones first, most recent first, then the others,
// newest first. A row that cannot be mapped is left out.
std::vector<Instance> list_instance_rows(store::Connection &conn);

// Inserts a new instance under the trimmed name; refuses a blank name and a
// name another row has (ASCII case ignored). The folder is made from the name
// and numbered ("instance-2") when another row has it.
Instance create_instance_row(store::Connection &conn, std::string_view name, std::string_view game,
                             install::LoaderKind loader,
                             const std::optional<std::string> &loader_version,
                             std::int64_t created_at);

// The fields of a server-bound instance that its server's profile decides.
struct BoundInstanceFields {
  std::string game;
  install::LoaderKind loader = install::LoaderKind::vanilla;
  std::optional<std::string> loader_version;
  std::optional<std::string> icon_url;
  std::optional<std::uint32_t> memory_mb;
  std::vector<std::string> jvm_args;
  std::string bound_revision;
};

// The number of names tried for a server-bound instance: base, "base (2)"
// up to "base (100)".
inline constexpr int bound_name_candidates = 100;

// Inserts an instance bound to a game server, under the first free name of
// the candidates made from `name` ("Server" when blank).
Instance create_bound_instance(store::Connection &conn, std::string_view bound_server_key,
                               std::string_view name, const BoundInstanceFields &fields,
                               std::int64_t created_at);
// Updates the profile-decided fields; the name, folder and key stay.
Instance update_bound_instance(store::Connection &conn, std::int64_t id,
                               const BoundInstanceFields &fields);

// One statement each; an id no row has is no error.
void touch_last_played(store::Connection &conn, std::int64_t id, std::int64_t time);
void set_instance_icon_url(store::Connection &conn, std::int64_t id,
                           const std::optional<std::string> &icon_url);
void delete_instance_row(store::Connection &conn, std::int64_t id);

// Sets (or, with nothing, removes) the custom icon; "instance not found"
// for an id no row has.
Instance set_instance_custom_icon(store::Connection &conn, std::int64_t id,
                                  const std::optional<std::string> &data_url);

// The install target of an instance: the plain game names no loader.
install::Spec spec_for_instance(const Instance &instance);

// The instance folder under the data root: its stored folder name.
std::filesystem::path instance_dir(const std::filesystem::path &data_root,
                                   const Instance &instance);

// Deletes an instance folder that lies directly in `instances_dir`. A link
// is removed itself, never what it points to, and links inside the folder
// are never followed. A missing folder is fine.
void remove_instance_dir(const std::filesystem::path &instances_dir,
                         const std::filesystem::path &dir);

struct InstanceWithDir {
  std::filesystem::path dir;
  install::LoaderKind loader = install::LoaderKind::vanilla;
  std::string game;
};

// Looks the instance up under the database lock; nothing when no row has the
// id. A failure of the database is an Error whose text is ready for a
// command reply.
std::optional<Instance> find_instance(const store::Store &store, std::int64_t id);

// The same, with its folder; a failure is an Error whose text is ready for a
// command reply ("no instance {}" when no row has the id).
InstanceWithDir load_instance_with_dir(const store::Store &store, std::int64_t id);

} // namespace tolva::instances
