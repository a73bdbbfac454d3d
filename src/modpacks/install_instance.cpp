/*
 * Turns a checked pack archive into a new instance in an order that can be undone up to one point.
 * The archive is read and the optional selection checked before anything is written; then the
 * instance row, its operation row and its folder are reserved, the game version is installed, and
 * the pack's files are laid into the folder. A failure or cancel during those last two steps
 * removes the reservation. After them the instance is kept while its origin is recorded, the
 * operation is completed and the reply is built from rows read back from the store.
 */
#include "modpacks/install_instance.hpp"

#include "auth/accounts.hpp"
#include "commands/operations.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "failure_catalogue.hpp"
#include "install/instance_records.hpp"
#include "install/progress.hpp"
#include "instances/leftovers.hpp"
#include "loader/target.hpp"
#include "modpacks/import.hpp"
#include "modpacks/install.hpp"
#include "store/store.hpp"

#include <set>

namespace tolva::modpacks {

namespace fs = std::filesystem;

namespace {

// Every failure of the installation is one text: the chain flattened, its
// catalogue entry kept.
[[noreturn]] void fail_flat(const std::exception &error) { throw_flat(error); }

// Runs the body and returns its result, turning a failure into one flat text. The return type
// comes from the body alone, because fail_flat never returns.
template <typename Body> auto flat(Body &&body) {
  try {
    return body();
  } catch (const Cancelled &) {
    // Must stand before the std::exception handler, so that a cancel keeps its type and callers
    // can still tell it from a failure.
    throw;
  } catch (const std::exception &e) {
    fail_flat(e);
  }
}

fs::path folder_of(const store::Store &store, const instances::Instance &instance) {
  return instances::instance_dir(store.root, instance);
}

} // namespace

const json::Record<ModpackFetchSummary> &json_record(json::Tag<ModpackFetchSummary>) {
  using S = ModpackFetchSummary;
  static const json::Record<S> record{"ModpackFetchSummary",
                                      json::required("instance", &S::instance),
                                      json::required("pack", &S::pack),
                                      json::required("cached", &S::cached),
                                      json::required("fetched", &S::fetched),
                                      json::required("bytes", &S::bytes)};
  return record;
}

void remove_reserved_instance(const store::Store &store, const instances::Instance &instance) {
  instances::remove_created_instance(store, instance);
}

ModpackFetchSummary install_modpack_instance(const ModpackInstallRequest &request) {
  const core::CancelToken &cancel = request.cancel;
  // Checked before the archive is read or a row made, so a request cancelled this early has
  // nothing to undo.
  if (cancel.cancelled()) {
    throw CataloguedCancel(failures::modpack_install_cancelled());
  }
  // Read once: the inspection checks the request, the import is installed.
  const MrpackImport import = flat([&] { return mrpack_import(request.archive); });
  const ModpackInspection &inspection = import.inspection;
  // Each chosen path must match an optional file of the archive exactly. An empty selection
  // passes; a single unknown path refuses the whole request while nothing is reserved yet.
  for (const std::string &path : request.optional_paths) {
    if (std::ranges::none_of(inspection.optional_files,
                             [&](const InspectedFile &file) { return file.path == path; })) {
      throw failures::modpack_selection_stale();
    }
  }
  const store::Store &store = *request.store;
  // The instance and its unfinished operation appear together or not at all.
  const instances::Instance instance = store.with_db([&](store::Connection &conn) {
    store::Transaction transaction(conn);
    const instances::Instance created = flat([&] {
      return instances::create_instance_row(conn, request.name, inspection.minecraft,
                                            inspection.loader, inspection.loader_version,
                                            auth::unix_now_secs());
    });
    store::Statement operation(
        conn, "INSERT INTO modpack_operations (id, instance_id, operation, state, phase,"
              " created_at, updated_at) VALUES (?1, ?2, 'install', 'installing', 'runtime', ?3,"
              " ?3)");
    // The operation's id is built from the new instance's id, for example "install-7" for instance
    // 7, so the instance row has to be inserted first.
    operation.bind(1, fmt::format("install-{}", created.id))
        .bind(2, created.id)
        .bind(3, auth::unix_now_secs())
        .run();
    transaction.commit();
    return created;
  });
  const fs::path dir = folder_of(store, instance);
  // Used only while the folder is not yet this install's own. It drops the row and leaves the disk
  // alone, where remove_reserved_instance would also remove a folder that may belong to someone
  // else.
  auto delete_row = [&] {
    try {
      store.with_db(
          [&](store::Connection &conn) { instances::delete_instance_row(conn, instance.id); });
    } catch (...) {
      // The failure that follows is the reply; a row left behind is an
      // instance the player sees and can delete.
      core::logger("modpacks")
          ->warn("left the row of instance {} after a failed install", instance.id);
    }
  };
  std::error_code ec;
  // Makes the parent if needed; an existing one is no error. The instance's own folder is made
  // separately below, so that its prior existence can be noticed.
  fs::create_directories(store.root / "instances", ec);
  if (ec) {
    delete_row();
    fail("{}", ec.message());
  }
  // A folder that exists already is someone's: refused and left untouched.
  if (!fs::create_directory(dir, ec) || ec) {
    delete_row();
    // For a folder that exists, create_directory returns false and leaves ec clear, so its message
    // would read as success. The file_exists text is used in that case.
    throw failures::modpack_folder_taken(
        ec ? ec.message() : std::make_error_code(std::errc::file_exists).message());
  }

  // The counters go on from what the caller has already downloaded: a start of 1 fetched file and
  // a game install that fetched 40 give 41.
  fetch::DownloadTally totals = request.starting;
  try {
    const install::Spec spec = instances::spec_for_instance(instance);
    // An empty result means that the cancel won. It is turned into an exception so that the
    // handlers below remove the reservation.
    auto version = commands::unless_cancelled(cancel, [&](const core::CancelToken &token) {
      return loader::resolve_spec_version_json(store, spec, install::LocalCopy::replace_unparsable,
                                               &token);
    });
    if (!version) {
      throw CataloguedCancel(failures::modpack_install_cancelled());
    }
    // Events are held back once the cancel is set, so the page hears no more progress of an
    // install that is being undone.
    install::ProgressContext progress{[&](std::string_view event, const Json &payload) {
                                        if (request.emit && !cancel.cancelled()) {
                                          request.emit(std::string(event), payload);
                                        }
                                      },
                                      request.operation_id, cancel};
    // The token handed to this body is not used, since the progress context already carries the
    // same cancel.
    auto tally = commands::unless_cancelled(cancel, [&](const core::CancelToken &) {
      return loader::install_version(progress, store, *request.game, spec, *version);
    });
    if (!tally) {
      throw CataloguedCancel(failures::modpack_install_cancelled());
    }
    // Files that failed are listed in the tally instead of being thrown. They are joined one per
    // line as "name: message" and thrown here, before any pack file is laid in.
    if (!tally->failures.empty()) {
      std::string lines;
      for (const auto &[name, message] : tally->failures) {
        lines += fmt::format("{}{}: {}", lines.empty() ? "" : "\n", name, message);
      }
      throw Error(lines);
    }
    totals.cached += tally->cached;
    totals.fetched += tally->fetched;
    totals.bytes += tally->bytes;

    const std::set<std::string> optional(request.optional_paths.begin(),
                                         request.optional_paths.end());
    const ProgressTarget target{[&](const std::string &event, const Json &payload) {
                                  if (request.emit && !cancel.cancelled()) {
                                    request.emit(event, payload);
                                  }
                                },
                                request.operation_id};
    auto installed =
        install_mrpack_unless_cancelled(cancel, import, dir, instance.id, store, optional, target);
    // The last look at the cancel. One that arrives while the pack is being copied in still
    // removes the instance, even though the pack's installation succeeded; a later one has no
    // effect.
    if (!installed || cancel.cancelled()) {
      throw CataloguedCancel(failures::modpack_install_cancelled());
    }
  } catch (const Cancelled &) {
    remove_reserved_instance(store, instance);
    throw CataloguedCancel(failures::modpack_install_cancelled());
  } catch (const std::exception &e) {
    remove_reserved_instance(store, instance);
    // An error that surfaces while the cancel is set is reported as the cancel, since stopping the
    // work can itself make a step fail.
    if (cancel.cancelled()) {
      throw CataloguedCancel(failures::modpack_install_cancelled());
    }
    fail_flat(e);
  }

  // From here the instance stays whatever happens: its files are in place.
  if (request.release) {
    const ReleaseIdentity &release = *request.release;
    // Needs the pack's row to be there already: an UPDATE that matches no row changes nothing and
    // raises no error. This is why it comes after the pack's installation.
    flat([&] {
      store.with_db([&](store::Connection &conn) {
        instances::set_instance_icon_url(conn, instance.id, release.icon_url);
        store::Statement update(conn, "UPDATE instance_modpacks SET provider = ?2,"
                                      " project_id = ?3, version_id = ?4, version_number = ?5"
                                      " WHERE instance_id = ?1");
        update.bind(1, instance.id)
            .bind(2, release.provider)
            .bind(3, release.project_id)
            .bind(4, release.version_id)
            .bind(5, release.version_label)
            .run();
      });
    });
  }
  auto pack = flat([&] {
    return store.with_db([&](store::Connection &conn) {
      return read_modpack_state(conn, instance.id, dir, TrackedCheck::just_written);
    });
  });
  if (!pack) {
    fail("modpack status disappeared");
  }
  // Closes the operation opened with the reservation. Until this runs it stays 'installing', also
  // when reading the pack's status fails.
  store.with_db([&](store::Connection &conn) {
    store::Statement complete(conn, "UPDATE modpack_operations SET state = 'complete',"
                                    " phase = 'complete', updated_at = ?2 WHERE instance_id = ?1");
    complete.bind(1, instance.id).bind(2, auth::unix_now_secs()).run();
  });
  // The instance held so far is the row as it was created; reading it again picks up the icon set
  // above.
  auto read_back = flat([&] {
    return store.with_db(
        [&](store::Connection &conn) { return instances::get_instance(conn, instance.id); });
  });
  if (!read_back) {
    fail("installed instance disappeared");
  }
  // Sent without asking the cancel, because the instance is now kept. The failure list is empty,
  // as any failed game file would have ended the install earlier.
  if (request.emit) {
    request.emit("install:done", json::to_json(install::AssetSyncSummary{
                                     totals.cached, totals.fetched, totals.bytes, {}}));
  }
  return {std::move(*read_back), std::move(*pack), totals.cached, totals.fetched, totals.bytes};
}

} // namespace tolva::modpacks
