/*
 * Turns the front end's calls into inspection, review, install, status and catalogue work, and
 * answers in JSON. Short commands do their work in the handler. The long ones only parse their
 * arguments there and return a closure, which later runs under an operation that supplies the id,
 * the cancel token and the emitter. The remote install chains two steps: what the review yields is
 * written into the install request before the installer starts. The table at the end ties each
 * command name to its arguments, its handler and, for long work, its cancel failure.
 */
#include "modpacks/commands.hpp"

#include "modpacks/install_instance.hpp"

#include "modpacks/catalogue.hpp"
#include "modpacks/remote.hpp"

#include "auth/accounts.hpp"
#include "commands/operations.hpp"
#include "core/error.hpp"
#include "failure_catalogue.hpp"
#include "install/instance_records.hpp"
#include "install/progress.hpp"
#include "instances/instance.hpp"
#include "loader/target.hpp"
#include "modpacks/import.hpp"
#include "modpacks/install.hpp"
#include "modpacks/instance_status.hpp"
#include "modpacks/state.hpp"
#include "store/store.hpp"
#include <set>

namespace tolva::modpacks {

namespace {

// Every detail goes through an optional reader, so one that the page leaves out does not refuse
// the command here.
RemoteReleaseDetails release_details(const commands::Args &args) {
  RemoteReleaseDetails details;
  details.archive_size = args.get_optional<std::uint64_t>("archiveSize");
  details.release_label = args.optional_text("releaseLabel");
  details.icon_url = args.optional_text("iconUrl");
  details.archive_url = args.optional_text("archiveUrl");
  details.archive_filename = args.optional_text("archiveFilename");
  details.archive_sha1 = args.optional_text("archiveSha1");
  return details;
}

// Shared by the remote prepare and the remote install, so both read a release from the same
// arguments. Cancelling, the emitter and the operation id are left for the caller to set, because
// the two commands wire them differently. A missing provider becomes "modrinth".
ReviewRequest review_request(const commands::CommandContext &context, const commands::Args &args) {
  ReviewRequest request;
  request.provider = args.optional_text("provider").value_or("modrinth");
  request.project = args.text("project");
  request.version_id = args.text("versionId");
  request.details = release_details(args);
  // A bare pointer: the closure that uses it runs after the handler has returned, so the store
  // must outlive the operation.
  request.store = &context.state<store::Store>();
  return request;
}

// `source`: a local archive; answers the inspection.
Json modpack_inspect_command(const commands::CommandContext &, const commands::Args &args) {
  return json::to_json(inspect_mrpack(args.text("source")));
}

// `instanceId`: answers the instance's modpack status, or null.
Json modpack_status_command(const commands::CommandContext &context, const commands::Args &args) {
  const auto id = args.get<std::int64_t>("instanceId");
  const store::Store &store = context.state<store::Store>();
  return store.with_db([&](store::Connection &conn) -> Json {
    const auto instance = instances::get_instance(conn, id);
    // An unknown id is a failure, which leaves a null answer to mean that a known instance has no
    // modpack state.
    if (!instance) {
      throw failures::instance_not_found();
    }
    // The instance's own folder (its row is read under the lock already).
    const auto dir = instances::instance_dir(store.root, *instance);
    const auto state = read_modpack_state(conn, id, dir);
    return json::to_json(state);
  });
}

// Answers, for every instance in listing order, whether its game is installed
// and its modpack status: the library asks once, not twice per instance.
Json instances_status_command(const commands::CommandContext &context, const commands::Args &) {
  return json::to_json(instances_status(context.state<store::Store>()));
}

// `source`, `name`, `optionalPaths`, `operationId`: installs a local
// archive into a new instance.
commands::OperationWork modpack_install_command(const commands::CommandContext &context,
                                                const commands::Args &args) {
  // Arguments are read here, before the operation starts, because the closure below captures only
  // the finished request and not `args`.
  ModpackInstallRequest request;
  request.archive = args.text("source");
  request.name = args.text("name");
  request.optional_paths = args.get<std::vector<std::string>>("optionalPaths");
  request.store = &context.state<store::Store>();
  request.game = &context.state<core::GameSlot>();
  return [request = std::move(request)](const commands::Operation &operation) -> Json {
    // Kept in a named local so that it lives until the install returns; a discarded result would
    // be destroyed at once.
    const auto waits = fetch::watch_pauses(operation.emitter(), operation.id());
    // The lambda is not mutable, so its captured request is const; the run's own id, token and
    // emitter go into a copy.
    ModpackInstallRequest running = request;
    // Dereferenced without a test: the command's table line demands the id through `id_required`.
    running.operation_id = *operation.id();
    running.cancel = *operation.token();
    running.emit = operation.emitter();
    return json::to_json(install_modpack_instance(running));
  };
}

// The maker's catalogue: every pack with its releases.
Json tolva_modpacks_command(const commands::CommandContext &context, const commands::Args &) {
  return write_modpack_catalogue(fetch_modpack_catalogue(context.state<store::Store>()));
}

// Reviews a remote release under its own cancellable operation and answers
// the archive's inspection.
commands::OperationWork modpack_prepare_remote_command(const commands::CommandContext &context,
                                                       const commands::Args &args) {
  ReviewRequest request = review_request(context, args);
  // The stages name the review by the id exactly as the page sent it.
  request.review_operation_id = args.text("operationId");
  return [request = std::move(request)](const commands::Operation &operation) -> Json {
    ReviewRequest running = request;
    running.cancel = operation.cancel();
    running.emit = operation.emitter();
    const ReviewedRelease reviewed = review_remote_modpack(running);
    // A cancel can arrive just as the review finishes, so it is looked at once more; otherwise the
    // page would get an inspection for a review it had given up.
    if (running.cancel->cancelled()) {
      throw CataloguedCancel(failures::modpack_review_cancelled());
    }
    // Only the inspection is inside this try; an error of the review above leaves the closure
    // unchanged.
    try {
      return json::to_json(inspect_mrpack(reviewed.archive));
    } catch (const std::exception &error) {
      throw_flat(error);
    }
  };
}

// Reviews the release again and installs it into a new instance. A failure
// other than the cancel is also told as the install's "install:done".
commands::OperationWork modpack_install_remote_command(const commands::CommandContext &context,
                                                       const commands::Args &args) {
  // Parsed into two requests that share one store: the first drives the review, the second the
  // install that follows it.
  ReviewRequest review = review_request(context, args);
  ModpackInstallRequest request;
  request.name = args.text("name");
  request.optional_paths = args.get<std::vector<std::string>>("optionalPaths");
  request.store = review.store;
  request.game = &context.state<core::GameSlot>();
  return [review = std::move(review),
          request = std::move(request)](const commands::Operation &operation) -> Json {
    const auto waits = fetch::watch_pauses(operation.emitter(), operation.id());
    const core::CancelToken &cancel = *operation.token();
    ModpackInstallRequest installing = request;
    installing.operation_id = *operation.id();
    installing.cancel = cancel;
    installing.emit = operation.emitter();
    ReviewRequest reviewing = review;
    // The review obeys the install's own token and carries the install's id. `review_operation_id`
    // stays unset here, the reverse of the prepare command.
    reviewing.interrupt = &cancel;
    reviewing.install_operation_id = installing.operation_id;
    reviewing.emit = installing.emit;
    try {
      auto reviewed = commands::unless_cancelled(
          cancel, [&](const core::CancelToken &) { return review_remote_modpack(reviewing); });
      // An empty result means the cancel came first. It is turned into the catalogued cancel and
      // thrown, so it leaves through the catch below like the other errors.
      if (!reviewed) {
        throw CataloguedCancel(failures::modpack_install_cancelled());
      }
      // These fields can be filled only now: the archive to open and the identity to record both
      // come from the review, not from the page's arguments.
      installing.archive = reviewed->archive;
      installing.starting = reviewed->summary;
      installing.release =
          ReleaseIdentity{reviewed->provider, reviewed->project_id, reviewed->version_id,
                          reviewed->version_label, reviewed->icon_url};
      return json::to_json(install_modpack_instance(installing));
    } catch (const std::exception &error) {
      // Closed once cancelled: a cancel is told by the reply alone.
      operation.emit("install:done",
                     json::to_json(install::AssetSyncSummary{0, 0, 0, {error_text(error)}}));
      throw_flat(error);
    }
  };
}

} // namespace

// The argument names listed here must match the ones the handlers read. Both installs run as
// `InstallOperations` and the review as `ReviewOperations`. The two commands that only read stored
// status are Blocking and the rest Async.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"instances_status", Blocking, {}, instances_status_command},
      {"modpack_inspect", Async, {text("source")}, modpack_inspect_command},
      {"modpack_install", Async, {text("source"), text("name"), text_list("optionalPaths"), text("operationId")}, long_operation<core::InstallOperations>(failures::modpack_install_cancelled, modpack_install_command).id_required("modpack installation operation id is missing")},
      {"modpack_install_remote", Async, {opt_text("provider"), opt_text("releaseLabel"), opt_text("iconUrl"), text("project"), text("versionId"), text("name"), text_list("optionalPaths"), opt_text("archiveUrl"), opt_text("archiveFilename"), opt_text("archiveSha1"), opt_u64("archiveSize"), text("operationId")}, long_operation<core::InstallOperations>(failures::modpack_install_cancelled, modpack_install_remote_command).id_required("modpack installation operation id is missing")},
      {"modpack_prepare_remote", Async, {opt_text("provider"), opt_text("releaseLabel"), opt_text("iconUrl"), text("project"), text("versionId"), text("operationId"), opt_text("archiveUrl"), opt_text("archiveFilename"), opt_text("archiveSha1"), opt_u64("archiveSize")}, long_operation<core::ReviewOperations>(failures::modpack_review_cancelled, modpack_prepare_remote_command).id_required("modpack review operation id is missing")},
      {"modpack_status", Blocking, {i64("instanceId")}, modpack_status_command},
      {"tolva_modpacks", Async, {}, tolva_modpacks_command},
  };
  // clang-format on
}

} // namespace tolva::modpacks
