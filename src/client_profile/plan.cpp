/*
 * Compares a profile with the instance bound to a server key and counts the differences. The key
 * and loader are checked first, then a single database call copies out the instance and its
 * recorded files, and the disk is inspected after that call has returned. Profile files are
 * counted as missing or differing, recorded files absent from the profile as removals. The
 * up-to-date flag comes last because it depends on those counts.
 */
#include "client_profile/plan.hpp"

#include "client_profile/rules.hpp"
#include "core/unicode.hpp"
#include "fetch/verified_store.hpp"
#include "install/loader_kind.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <set>
#include <system_error>

namespace tolva::client_profile {

namespace fs = std::filesystem;

const json::Record<ProfileSyncPlan> &json_record(json::Tag<ProfileSyncPlan>) {
  using P = ProfileSyncPlan;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const json::Record<P> record{"ProfileSyncPlan",
                                      json::optional("instanceId", &P::instanceId),
                                      json::optional("instanceName", &P::instanceName),
                                      json::required("needsCreate", &P::needsCreate),
                                      json::required("needsRuntimeChange", &P::needsRuntimeChange),
                                      json::required("filesToDownload", &P::filesToDownload),
                                      json::required("filesToOverwrite", &P::filesToOverwrite),
                                      json::required("filesToRemove", &P::filesToRemove),
                                      json::required("totalDownloadBytes", &P::totalDownloadBytes),
                                      json::required("upToDate", &P::upToDate)};
  return record;
}

std::vector<ProfileFileRow> list_profile_file_rows(store::Connection &conn,
                                                   std::int64_t instance_id) {
  store::Statement query(
      conn, "SELECT rel_path, kind FROM instance_profile_files WHERE instance_id = ?1");
  query.bind(1, instance_id);
  std::vector<ProfileFileRow> rows;
  while (query.step()) {
    rows.push_back(ProfileFileRow{query.column_text(0), query.column_text(1)});
  }
  return rows;
}

bool profile_runtime_differs(const instances::Instance &instance, const ClientProfile &profile,
                             install::LoaderKind loader) {
  // Only the profile's text is trimmed, so " 1.20.1 " equals a stored "1.20.1".
  if (core::trim_view(profile.gameVersion) != instance.game) {
    return true;
  }
  if (loader != instance.loader) {
    return true;
  }
  // A blank or absent version in the profile accepts whatever the instance has. Leaving here also
  // guarantees that the final comparison dereferences a value.
  if (loader == install::LoaderKind::vanilla || !profile.loaderVersion ||
      core::trim_view(*profile.loaderVersion).empty()) {
    return false;
  }
  if (!instance.loader_version) {
    return true;
  }
  return core::trim_view(*profile.loaderVersion) != *instance.loader_version;
}

bool file_matches_sha1(const fs::path &path, std::string_view expected) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return false;
  }
  try {
    return core::iequals_ascii(fetch::sha1_file_hex(path), expected);
  } catch (const std::exception &) {
    // A file that cannot be hashed counts as different, so the plan lists it for download instead
    // of failing.
    return false;
  }
}

ProfileSyncPlan plan_profile_sync(const store::Store &store, std::string_view server_key,
                                  const ClientProfile &profile) {
  validate_server_key(server_key);
  const install::LoaderKind loader = normalize_profile_loader(profile.loader);

  struct Bound {
    instances::Instance instance;
    std::vector<ProfileFileRow> rows;
  };
  std::optional<Bound> bound = store.with_db([&](store::Connection &conn) -> std::optional<Bound> {
    auto instance = instances::find_bound_instance(conn, server_key);
    if (!instance) {
      return std::nullopt;
    }
    // Uses the instance's id, so it must run before the instance is moved into the result.
    auto rows = list_profile_file_rows(conn, instance->id);
    return Bound{std::move(*instance), std::move(rows)};
  });

  ProfileSyncPlan plan;
  // With no instance every profile file is a download: two files of 100 and 50 bytes give 2 files
  // and 150 bytes. The up-to-date flag keeps its default of false.
  if (!bound) {
    plan.instanceName = profile.instanceName;
    plan.needsCreate = true;
    plan.needsRuntimeChange = true;
    plan.filesToDownload = profile.files.size();
    for (const auto &file : profile.files) {
      plan.totalDownloadBytes += file.size;
    }
    return plan;
  }

  const instances::Instance &instance = bound->instance;
  plan.instanceId = instance.id;
  plan.instanceName = instance.name;
  plan.needsRuntimeChange = profile_runtime_differs(instance, profile, loader);

  const fs::path folder = instances::instance_dir(store.root, instance);
  std::set<std::string, std::less<>> listed;
  for (const auto &file : profile.files) {
    const fs::path relative = validate_profile_path(file.targetPath);
    // Trimmed as validate_profile_path trims, because the recorded paths are later looked up here
    // byte for byte.
    listed.insert(core::trim(file.targetPath));
    const fs::path place = folder / relative;
    std::error_code ec;
    // The error code overload keeps an unreadable path from throwing; it then counts as absent, a
    // download but not an overwrite.
    const fs::file_status status = fs::status(place, ec);
    const bool present = !ec && fs::exists(status);
    if (!present) {
      ++plan.filesToDownload;
      plan.totalDownloadBytes += file.size;
    } else if (file.syncPolicy != "default_once" && !file_matches_sha1(place, file.sha1)) {
      // A present "default_once" file never gets here and is not even hashed. For others a
      // mismatch raises both counters, so downloads minus overwrites gives the files that are
      // absent.
      ++plan.filesToDownload;
      ++plan.filesToOverwrite;
      plan.totalDownloadBytes += file.size;
    }
  }
  for (const auto &row : bound->rows) {
    if (!listed.contains(row.rel_path)) {
      ++plan.filesToRemove;
    }
  }
  // Overwrites need no test of their own, being included in the downloads. The JVM arguments are
  // filtered before the comparison, so a refused or repeated one does not by itself make the
  // instance outdated.
  plan.upToDate = !plan.needsRuntimeChange && plan.filesToDownload == 0 &&
                  plan.filesToRemove == 0 && instance.bound_revision &&
                  *instance.bound_revision == profile.revision &&
                  instance.memory_mb == profile.recommendedMemoryMb &&
                  filter_jvm_args(profile.jvmArgs) == instance.jvm_args;
  return plan;
}

} // namespace tolva::client_profile
