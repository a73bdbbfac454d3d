#include "modpacks/commands.hpp"

#include "modpacks/install_instance.hpp"

#include "modpacks/catalogue.hpp"
#include "modpacks/remote.hpp"
#include "modrinth/api.hpp"

#include "auth/accounts.hpp"
#include "commands/operations.hpp"
#include "core/error.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "install/instance_records.hpp"
#include "install/progress.hpp"
#include "instances/instance.hpp"
#include "loader/target.hpp"
#include "modpacks/import.hpp"
#include "modpacks/install.hpp"
#include "modpacks/state.hpp"
#include "store/store.hpp"
#include <set>

namespace tolva::modpacks {

namespace {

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

ReviewRequest review_request(const commands::CommandContext &context, const commands::Args &args) {
  ReviewRequest request;
  request.provider = args.optional_text("provider").value_or("modrinth");
  request.project = args.text("project");
  request.version_id = args.text("versionId");
  request.details = release_details(args);
  request.store = &context.state<store::Store>();
  return request;
}

// `source`: a local archive; answers the inspection.
Json modpack_inspect_command(const commands::CommandContext &, const commands::Args &args) {
  return write_modpack_inspection(inspect_mrpack(args.text("source")));
}

// `instanceId`: answers the instance's modpack status, or null.
Json modpack_status_command(const commands::CommandContext &context, const commands::Args &args) {
  const auto id = args.get<std::int64_t>("instanceId");
  const store::Store &store = context.state<store::Store>();
  return store.with_db([&](store::Connection &conn) -> Json {
    const auto instance = instances::get_instance(conn, id);
    if (!instance) {
      throw failures::instance_not_found();
    }
    // The instance's own folder (its row is read under the lock already).
    const auto dir = instances::instance_dir(store.root, *instance);
    const auto state = read_modpack_state(conn, id, dir);
    return state ? write_modpack_status(*state) : Json(nullptr);
  });
}

// `source`, `name`, `optionalPaths`, `operationId`.
Json modpack_install_command(const commands::CommandContext &context, const commands::Args &args) {
  ModpackInstallRequest request;
  request.archive = args.text("source");
  request.name = args.text("name");
  request.optional_paths = args.get<std::vector<std::string>>("optionalPaths");
  request.operation_id = args.text("operationId");
  request.store = &context.state<store::Store>();
  request.game = &context.state<core::GameSlot>();
  request.cancel = register_modpack_install_operation(context.state<core::InstallOperations>(),
                                                      request.operation_id);
  request.emit = [&context](const std::string &event, const Json &payload) {
    context.emit(event, payload);
  };
  try {
    Json reply = write_modpack_fetch_summary(install_modpack_instance(request));
    context.state<core::InstallOperations>().remove(request.operation_id);
    return reply;
  } catch (...) {
    context.state<core::InstallOperations>().remove(request.operation_id);
    throw;
  }
}

// The maker's catalogue: every pack with its releases.
Json tolva_modpacks_command(const commands::CommandContext &context, const commands::Args &) {
  return write_modpack_catalogue(fetch_modpack_catalogue(context.state<store::Store>()));
}

// Reviews a remote release under its own cancellable operation and answers
// the archive's inspection.
Json modpack_prepare_remote_command(const commands::CommandContext &context,
                                    const commands::Args &args) {
  const std::string id = args.text("operationId");
  if (core::trim_view(id).empty()) {
    fail("modpack review operation id is missing");
  }
  ReviewRequest request = review_request(context, args);
  auto &reviews = context.state<core::ReviewOperations>();
  // A second review under the same id takes the entry over; cancels sent
  // before this moment are not kept.
  const core::CancelToken token = reviews.replace(id);
  request.cancel = &token;
  request.review_operation_id = id;
  request.emit = [&context](const std::string &event, const Json &payload) {
    context.emit(event, payload);
  };
  try {
    const ReviewedRelease reviewed = review_remote_modpack(request);
    if (token.cancelled()) {
      fail("{}", modpack_review_cancelled);
    }
    ModpackInspection inspection;
    try {
      inspection = inspect_mrpack(reviewed.archive);
    } catch (const std::exception &error) {
      throw_flat(error);
    }
    reviews.remove(id);
    return write_modpack_inspection(inspection);
  } catch (...) {
    reviews.remove(id);
    throw;
  }
}

// Reviews the release again and installs it into a new instance.
Json modpack_install_remote_command(const commands::CommandContext &context,
                                    const commands::Args &args) {
  ReviewRequest review = review_request(context, args);
  ModpackInstallRequest request;
  request.name = args.text("name");
  request.optional_paths = args.get<std::vector<std::string>>("optionalPaths");
  request.operation_id = args.text("operationId");
  request.store = review.store;
  request.game = &context.state<core::GameSlot>();
  auto &operations = context.state<core::InstallOperations>();
  request.cancel = register_modpack_install_operation(operations, request.operation_id);
  const core::CancelToken &cancel = request.cancel;
  request.emit = [&context](const std::string &event, const Json &payload) {
    context.emit(event, payload);
  };
  review.interrupt = &cancel;
  review.install_operation_id = request.operation_id;
  review.emit = [&](const std::string &event, const Json &payload) {
    if (!cancel.cancelled()) {
      context.emit(event, payload);
    }
  };
  try {
    auto reviewed = commands::unless_cancelled(
        cancel, [&](const core::CancelToken &) { return review_remote_modpack(review); });
    if (!reviewed) {
      throw Cancelled(std::string(modpack_install_cancelled));
    }
    std::optional<std::string> icon = reviewed->icon_url;
    if (reviewed->provider == "modrinth") {
      // The icon is the project's own; without it the pack installs bare.
      icon.reset();
      try {
        auto project = commands::unless_cancelled(cancel, [&](const core::CancelToken &token) {
          return modrinth::fetch_modrinth_project(*review.store, reviewed->project_id, &token);
        });
        if (project) {
          icon = project->icon_url;
        }
      } catch (const std::exception &) {
        // No icon, as above: the pack installs bare.
      }
    }
    request.archive = reviewed->archive;
    request.starting = reviewed->summary;
    request.release = ReleaseIdentity{reviewed->provider, reviewed->project_id,
                                      reviewed->version_id, reviewed->version_label, icon};
    Json reply = write_modpack_fetch_summary(install_modpack_instance(request));
    operations.remove(request.operation_id);
    return reply;
  } catch (const std::exception &error) {
    operations.remove(request.operation_id);
    std::string text = error_text(error);
    if (text.find(modpack_install_cancelled) == std::string::npos) {
      context.emit("install:done", install::write_download_summary({0, 0, 0, {text}}));
    }
    throw_flat(error);
  }
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"modpack_inspect", Async, {text("source")}, modpack_inspect_command},
      {"modpack_install", Async, {text("source"), text("name"), text_list("optionalPaths"), text("operationId")}, modpack_install_command},
      {"modpack_install_remote", Async, {opt_text("provider"), opt_text("releaseLabel"), opt_text("iconUrl"), text("project"), text("versionId"), text("name"), text_list("optionalPaths"), opt_text("archiveUrl"), opt_text("archiveFilename"), opt_text("archiveSha1"), opt_u64("archiveSize"), text("operationId")}, modpack_install_remote_command},
      {"modpack_prepare_remote", Async, {opt_text("provider"), opt_text("releaseLabel"), opt_text("iconUrl"), text("project"), text("versionId"), text("operationId"), opt_text("archiveUrl"), opt_text("archiveFilename"), opt_text("archiveSha1"), opt_u64("archiveSize")}, modpack_prepare_remote_command},
      {"modpack_status", Blocking, {i64("instanceId")}, modpack_status_command},
      {"tolva_modpacks", Async, {}, tolva_modpacks_command},
  };
  // clang-format on
}

} // namespace tolva::modpacks
