/*
 * Connects the launch sequence to the store, the version files, Java and the accounts, and offers
 * it as commands. A request is read from the command's arguments and goes to launch_game together
 * with a set of callbacks for the steps that belong to other modules. The callback that resolves
 * the version also returns a closure, which later builds the command line from that same version.
 * Launching, asking for the state and stopping all work on one shared GameSlot, whose mutex guards
 * the process pointer when it is read here.
 */
#include "launch/commands.hpp"

#include "launch/game_process.hpp"

#include "auth/commands.hpp"
#include "auth/context.hpp"
#include "auth/session.hpp"
#include "client_profile/rules.hpp"
#include "core/config.hpp"
#include "core/digest.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "install/installed.hpp"
#include "install/instance_records.hpp"
#include "install/natives.hpp"
#include "install/output_lines.hpp"
#include "instances/instance.hpp"
#include "java/provision.hpp"
#include "launch/version_rules.hpp"
#include "loader/target.hpp"
#include "store/store.hpp"
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolva::launch {

namespace fs = std::filesystem;

std::vector<std::string> build_launch_arguments(const store::Store &store,
                                                const install::Spec &spec,
                                                const install::Version &version,
                                                const LaunchOptions &options) {
  // Without a Forge setup the libraries folder stays unset, the client jar is included and no
  // extra entries follow. A setup can change each of these three.
  const auto setup = install::read_forge_setup(store, spec);
  std::optional<fs::path> libraries_dir;
  if (setup) {
    libraries_dir = fs::path(setup->libraries);
  }
  // No setup gives true; a setup decides by its own flag, so the client jar is left out only when
  // a setup says so.
  const bool include_client = !setup || setup->include_client_jar;
  auto classpath =
      build_classpath(version, store.fetch.store_dir, store.platform, libraries_dir, include_client,
                      [](const install::Library &library) -> std::optional<std::string> {
                        // A library without an artifact item yields no URL rather than an empty
                        // one, so build_classpath can tell the two apart.
                        auto item = install::library_artifact_item(library);
                        return item ? std::optional(item->url) : std::nullopt;
                      });
  // The extra entries go behind the libraries. Java searches the class path from left to right, so
  // a class found in both places is loaded from the earlier entry, and moving this block would
  // change which one wins.
  if (setup) {
    for (const auto &extra : setup->extra_classpath) {
      classpath.emplace_back(extra);
    }
  }
  // Natives belong to the instance, while the assets folder below sits under the store root and is
  // the same for every spec.
  const auto natives = install::instance_dir_for_spec(store, spec) / "natives";
  return substitute_arguments(version_arguments(version, store.fetch.store_dir), options, classpath,
                              classpath_separator(store.platform), natives, store.root / "assets",
                              shared_argument_rules(store.platform));
}

// The callbacks may run after this function has returned, so they capture by value. Those that
// need the store hold their own shared_ptr, which keeps it alive as long as the callback exists,
// and `accounts` is copied because the reference is only sure to be valid during the call.
LaunchServices launcher_launch_services(const std::shared_ptr<const store::Store> &store,
                                        const auth::AuthContext &accounts) {
  LaunchServices services;
  services.ensure_no_unfinished_modpack = [store](const install::Spec &spec) {
    install::ensure_no_unfinished_modpack(*store, spec);
  };
  services.resolve_version = [store](const install::Spec &spec) {
    // Never the network for a version already on disk: a launch of an
    // installed game must work offline.
    auto version = std::make_shared<install::Version>(
        loader::resolve_spec_version_json(*store, spec, install::LocalCopy::keep));
    ResolvedVersion out;
    out.java = java::java_requirement(*version);
    out.installed = install::is_spec_installed(*store, spec, *version);
    // Captures the shared version instead of resolving it again, so the Java requirement, the
    // installed check and the command line all describe the same version file.
    out.build_arguments = [store, spec, version](const LaunchOptions &options) {
      return build_launch_arguments(*store, spec, *version, options);
    };
    return out;
  };
  services.ensure_java = [store](const java::JavaRequirement &requirement) {
    return java::ensure_store_java(*store, requirement);
  };
  services.instance_dir = [store](const install::Spec &spec) {
    return install::instance_dir_for_spec(*store, spec);
  };
  services.resolve_account = [accounts](const std::optional<std::string> &server,
                                        const std::string &player_name) {
    const auto session = auth::resolve_account_session(accounts, server, player_name, std::nullopt);
    LaunchAccount account;
    account.username = session.account.username;
    account.uuid = session.account.uuid;
    account.token = session.account.token;
    account.offline = session.account.origin == auth::AccountOrigin::offline;
    account.jvm_args = session.jvm_args;
    account.auth_state = std::string(auth::launch_auth_state_text(session.auth_state));
    return account;
  };
  services.filter_jvm_args = [](const std::vector<std::string> &args) {
    return client_profile::filter_jvm_args(args);
  };
  services.instance_row_dir = [store](const instances::Instance &row) {
    return instances::instance_dir(store->root, row);
  };
  // The caller brings the connection, so this callback needs no store of its own.
  services.client_pack_pending = [](store::Connection &conn, std::int64_t id, const fs::path &dir,
                                    const RequiredRelease &release) {
    modpacks::client_pack_pending(conn, id, dir, release);
  };
  return services;
}

namespace {

// All three fields are required. A missing key, a null and a value of another type are reported
// alike: {"provider": "a", "project_id": 5} fails with "missing field `project_id`". Empty strings
// pass, and other keys are ignored.
RequiredRelease read_required_release(const Json &value) {
  if (!value.is_object()) {
    fail("invalid type: expected an object with provider, project_id and version_id");
  }
  RequiredRelease out;
  for (auto [key, field] :
       {std::pair{"provider", &out.provider}, std::pair{"project_id", &out.project_id},
        std::pair{"version_id", &out.version_id}}) {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) {
      fail("missing field `{}`", key);
    }
    *field = found->get<std::string>();
  }
  return out;
}

} // namespace

LaunchRequest read_launch_request(const commands::Args &args) {
  LaunchRequest request;
  request.spec = args.decode("spec", install::read_spec);
  request.playerName = args.text("playerName");
  request.server = args.optional_text("server");
  request.memoryMb = args.get_optional<std::uint32_t>("memoryMb");
  request.instanceId = args.get_optional<std::int64_t>("instanceId");
  request.join = args.optional_text("join");
  // Decoding only when the argument is there leaves the optional empty for a launch that requires
  // no release; read_required_release would reject a null.
  if (args.find("requiredRelease")) {
    request.requiredRelease = args.decode("requiredRelease", read_required_release);
  }
  return request;
}

namespace {

Json launch_command(const commands::CommandContext &context, const commands::Args &args) {
  const auto request = read_launch_request(args);
  const auto store = context.shared_state<store::Store>();
  // The closures below can outlive this command, so they must not capture `context`, which is only
  // a reference to the caller's object. They hold plain pointers instead, which means the app and
  // the runtime have to outlive the game's tasks.
  const commands::App *app = &context.app();
  core::Runtime *runtime = &context.runtime();
  // The game's output and exit are served by tasks that last as long as the
  // game and block on its pipes and the exit poll; they run on the elastic
  // pool, which grows for them, so the small blocking pool stays free for the
  // commands that run there.
  return launch_game(
      *store, context.shared_state<core::GameSlot>(), request,
      launcher_launch_services(store, auth::command_auth_context(context)),
      [app](const std::string &event, const Json &payload) { app->emit(event, payload); },
      [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); });
}

Json game_running_command(const commands::CommandContext &context, const commands::Args &) {
  auto &slot = context.state<core::GameSlot>();
  // The pointer is read under the slot's mutex. The answer is a snapshot: the game may start or
  // exit as soon as the lock is released.
  std::lock_guard guard(slot.mutex);
  return slot.process != nullptr;
}

Json stop_game_command(const commands::CommandContext &context, const commands::Args &) {
  // Unlike in game_running_command, the mutex is not taken here; stop_game receives the whole
  // slot.
  stop_game(context.state<core::GameSlot>());
  return nullptr;
}

} // namespace

// The argument names and kinds listed here must agree with what read_launch_request reads, so a
// change to one needs the same change in the other.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"game_running", Async, {}, game_running_command},
      {"launch", Async, {any("spec"), text("playerName"), opt_text("server"), opt_u32("memoryMb"), opt_i64("instanceId"), opt_text("join"), opt_object("requiredRelease")}, launch_command},
      {"stop_game", Async, {}, stop_game_command},
  };
  // clang-format on
}

} // namespace tolva::launch
