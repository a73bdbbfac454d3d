/*
 * Finds the folder of an instance and reads and writes the small JSON records kept in it. The
 * record paths all go through instance_dir_for_spec, so readers and writers agree on a numbered
 * folder. Readers turn failures into nothing, while writers throw. Loader files are unlinked and
 * written in place; the install record goes through write_replacing instead.
 */
#include "install/instance_records.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/verified_store.hpp"
#include "install/merge.hpp"
#include "install/utilities.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tolva::install {

namespace fs = std::filesystem;

// These keys are the file format. All are required, so renaming one makes existing files read as
// nothing, and their Forge instances then count as not installed.
const json::Record<ForgeSetup> &json_record(json::Tag<ForgeSetup>) {
  static const json::Record<ForgeSetup> record{
      "ForgeSetup",
      json::required("libraries", &ForgeSetup::libraries),
      json::required("extra_classpath", &ForgeSetup::extra_classpath),
      json::required("include_client_jar", &ForgeSetup::include_client_jar),
      json::required("installer_url", &ForgeSetup::installer_url),
      json::required("build", &ForgeSetup::build)};
  return record;
}

// The loader keys are optional so that a target without a loader can be recorded too.
const json::Record<InstallRecord> &json_record(json::Tag<InstallRecord>) {
  static const json::Record<InstallRecord> record{
      "InstallRecord", json::required("game", &InstallRecord::game),
      json::optional("loader", &InstallRecord::loader),
      json::optional("loader_version", &InstallRecord::loader_version),
      json::required("version_id", &InstallRecord::version_id)};
  return record;
}

// Gives nothing when no row has the name; instance_dir_for_spec then falls back to the folder made
// from the spec.
std::optional<std::string> find_instance_folder(store::Connection &conn, std::string_view name) {
  store::Statement statement(conn, "SELECT dir FROM instances WHERE name = ?1");
  statement.bind(1, name);
  if (!statement.step()) {
    return std::nullopt;
  }
  return statement.column_text(0);
}

fs::path instance_dir_for_spec(const store::Store &store, const Spec &spec) {
  // A named target is an instance whose stored folder may be numbered
  // ("instance-2"); a name with no row yet keeps the folder made from it.
  if (spec.name) {
    const auto folder = store.with_db(
        [&](store::Connection &conn) { return find_instance_folder(conn, *spec.name); });
    // A stored folder is joined only when is_plain_name accepts it, because joining an absolute
    // path with "/" would drop the root altogether. With "instance-2" the result is
    // "instances/instance-2" under the root.
    if (folder && is_plain_name(*folder)) {
      return store.root / "instances" / *folder;
    }
  }
  // This is the overload taking the root path, which works without the connection used above.
  return instance_dir_for_spec(store.root, spec);
}

fs::path forge_setup_path(const store::Store &store, const Spec &spec) {
  return instance_dir_for_spec(store, spec) / "forge-setup.json";
}

fs::path optifine_version_path(const store::Store &store, const Spec &spec) {
  return instance_dir_for_spec(store, spec) / "optifine-version.json";
}

// The path is worked out inside the try as well, so a failed database lookup also reads as no
// record.
std::optional<ForgeSetup> read_forge_setup(const store::Store &store, const Spec &spec) {
  try {
    return json::read<ForgeSetup>(core::read_file(forge_setup_path(store, spec)));
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

void write_loader_file(const fs::path &path, std::string_view bytes) {
  // Unlinked first so a link planted in the instance folder is replaced,
  // never written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw_errno();
  }
  // O_NOFOLLOW makes the open fail if a link appears at the path after the unlink. The mode 0644
  // is still narrowed by the process umask.
  core::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    throw_errno();
  }
  // The bytes go straight to the final path, so a failure here can leave a short file. A
  // forge-setup.json cut off that way is not valid JSON and reads as nothing.
  core::write_all(fd.get(), bytes);
  fd.close_checked();
}

// Every path is checked before the file is touched, so a refused setup leaves the previous record
// as it was.
void write_forge_setup(const store::Store &store, const Spec &spec, const ForgeSetup &setup) {
  bool valid = core::is_valid_utf8(setup.libraries);
  for (const auto &entry : setup.extra_classpath) {
    valid = valid && core::is_valid_utf8(entry);
  }
  if (!valid) {
    throw Error("path contains invalid UTF-8 characters");
  }
  write_loader_file(forge_setup_path(store, spec), json::write(setup, json::Layout::pretty));
}

void ensure_no_unfinished_modpack(const store::Store &store, const Spec &spec) {
  const std::string folder = instance_dir_name(spec);
  bool unfinished = store.with_db([&](store::Connection &db) {
    // EXISTS always yields one row, holding 0 or 1. A folder with no instance row, or with no
    // operations, gives 0 and passes; a single operation in another state than "complete" gives 1.
    store::Statement query(db, "SELECT EXISTS (SELECT 1 FROM modpack_operations AS o"
                               " JOIN instances AS i ON i.id = o.instance_id"
                               " WHERE i.dir = ?1 AND o.state <> 'complete')");
    query.bind(1, folder);
    return query.step() && query.column_int64(0) != 0;
  });
  if (unfinished) {
    throw failures::modpack_incomplete();
  }
}

fs::path install_record_path(const store::Store &store, const Spec &spec) {
  return instance_dir_for_spec(store, spec) / ".tolva-install.json";
}

void write_install_record(const store::Store &store, const Spec &spec,
                          const std::string &version_id) {
  // The values are matched to the fields by position. loader and loader_version have the same
  // type, so swapping them in the struct would still compile and would mix them up on disk.
  InstallRecord record{spec.game, spec.loader, spec.loader_version, version_id};
  write_replacing(install_record_path(store, spec), json::write(record, json::Layout::pretty));
}

std::optional<InstallRecord> read_install_record(const store::Store &store, const Spec &spec) {
  try {
    const std::optional<std::string> text =
        core::read_file_if_present(install_record_path(store, spec));
    if (!text) {
      return std::nullopt; // not installed yet
    }
    return json::read<InstallRecord>(*text);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

void remove_install_record(const store::Store &store, const Spec &spec) {
  const fs::path path = install_record_path(store, spec);
  std::error_code ec;
  fs::remove(path, ec);
  // fs::remove sets no error for a file that does not exist, so only a real failure to remove
  // throws.
  if (ec) {
    throw OsError(ec, fmt::format("removing {}: {}", path.string(), ec.message()));
  }
}

// loader_version is recorded but not compared, so targets differing in it alone are told apart by
// their version id. Two absent loaders compare equal, which lets a target without a loader match.
bool install_record_matches(const InstallRecord &record, const Spec &spec,
                            const std::string &version_id) {
  return record.game == spec.game && record.loader == spec.loader &&
         record.version_id == version_id;
}

} // namespace tolva::install
