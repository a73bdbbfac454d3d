#include "launch/launch.hpp"

#include "analytics/usage.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "install/folder_name.hpp"
#include "instances/instance.hpp"
#include "launch/argument_file.hpp"
#include "launch/arguments.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"

#include <ctime>
#include <fmt/format.h>

namespace tolva::launch {

namespace fs = std::filesystem;

std::string spec_folder_name(const install::Spec &spec) {
  if (spec.name) {
    return install::instance_folder_name(*spec.name);
  }
  if (!spec.loader) {
    return spec.game;
  }
  return fmt::format("{}-{}", spec.game, *spec.loader);
}

std::string spec_display_name(const install::Spec &spec) {
  if (spec.name) {
    if (std::string name = core::trim(*spec.name); !name.empty()) {
      return name;
    }
  }
  return spec_folder_name(spec);
}

Json launch_event_data(const LaunchRequest &request) {
  return Json{{"loader", request.spec.loader.value_or(
                             std::string(install::to_string(install::LoaderKind::vanilla)))},
              {"game", request.spec.game},
              {"joined", request.join.has_value()}};
}

LaunchOptions apply_launch_account(const LaunchAccount &account) {
  LaunchOptions options;
  options.player_name = account.username;
  options.uuid = account.uuid;
  options.access_token = account.token;
  options.user_type = account.offline ? "legacy" : "msa";
  return options;
}

namespace {

constexpr std::string_view client_pack_not_ready = "CLIENT_PACK_NOT_READY";

std::string joined_for_log(const fs::path &java, const std::vector<std::string> &args,
                           const std::string &token) {
  std::string line = java.string();
  for (const auto &arg : args) {
    line.append(" ").append(arg);
  }
  return redact(line, session_secrets(token));
}

std::string run_steps(const store::Store &store, const std::shared_ptr<core::GameSlot> &slot,
                      const LaunchRequest &request, const LaunchServices &services,
                      const Emit &emit, const TaskStarter &start_task,
                      const fs::path &lock_folder) {
  services.ensure_no_unfinished_modpack(request.spec);
  {
    std::lock_guard guard(slot->mutex);
    if (slot->process) {
      std::optional<int> exited;
      try {
        exited = slot->process->try_exit_code();
      } catch (const std::exception &) {
        exited = -1;
      }
      if (!exited) {
        throw failures::game_already_running();
      }
      slot->process.reset();
    }
  }
  const auto version = services.resolve_version(request.spec);
  if (!version.installed) {
    throw failures::launch_not_installed(spec_display_name(request.spec));
  }
  const auto java = services.ensure_java(version.java);
  const auto instance_dir = services.instance_dir(request.spec);
  auto lock = acquire_launch_lock(instance_dir, lock_folder);
  const auto account = services.resolve_account(request.server, request.playerName);
  const auto reply = account.auth_state;
  const auto settings = store::load_settings(store.settings_path());

  std::optional<instances::Instance> instance;
  if (request.instanceId) {
    try {
      instance = store.with_db([&](store::Connection &conn) {
        return instances::get_instance(conn, *request.instanceId);
      });
    } catch (const std::exception &) {
      // An unreadable row only means no instance options.
    }
  }
  JvmArgInputs jvm;
  jvm.request_memory_mb = request.memoryMb;
  jvm.has_instance = instance.has_value();
  if (instance) {
    jvm.instance_memory_mb = instance->memory_mb;
    jvm.instance_jvm_args = services.filter_jvm_args(instance->jvm_args);
  }
  jvm.session_jvm_args = account.jvm_args;
  jvm.total_memory_mb = store::total_memory_mb();
  const auto jvm_args = launch_jvm_args(settings, jvm);

  try {
    write_fullscreen_option(instance_dir, settings.fullscreen);
  } catch (const std::exception &) {
    core::logger("launch")->warn("could not set fullscreen: {}",
                                 error_text(std::current_exception()));
  }

  auto options = apply_launch_account(account);
  options.game_dir = instance_dir;
  options.java_path = java;
  options.jvm_args = jvm_args;
  options.library_dir = instance_dir / "libraries";
  options.server = request.join;
  auto args = version.build_arguments(options);
  for (auto &arg : window_size_args(settings)) {
    args.push_back(std::move(arg));
  }

  if (request.requiredRelease) {
    if (!request.instanceId) {
      fail("{}", client_pack_not_ready);
    }
    store.with_db([&](store::Connection &conn) {
      const auto row = instances::get_instance(conn, *request.instanceId);
      if (!row) {
        fail("{}", client_pack_not_ready);
      }
      if (services.instance_row_dir(*row) != instance_dir) {
        fail("{}", client_pack_not_ready);
      }
      services.client_pack_pending(conn, *request.instanceId, instance_dir,
                                   *request.requiredRelease);
    });
  }

  clear_loader_caches(instance_dir, request.spec.loader);
  const auto env = store::env_var_pairs(settings);
  core::logger("launch")->info("starting {}", joined_for_log(java, args, account.token));
  const std::vector<std::string> secrets = session_secrets(account.token);
  // The token is among the arguments: a Java that reads argument files gets
  // them from one only the player can read, not on its command line.
  const std::optional<fs::path> argument_folder =
      java_reads_argument_files(version.java.majorVersion)
          ? std::optional(argument_file_folder(store.root))
          : std::nullopt;
  auto game = spawn_game_process(java, args, instance_dir, env, start_task, secrets, &lock,
                                 argument_folder);

  if (request.instanceId) {
    try {
      store.with_db([&](store::Connection &conn) {
        instances::touch_last_played(conn, *request.instanceId,
                                     static_cast<std::int64_t>(std::time(nullptr)));
      });
    } catch (const std::exception &) {
      // The game runs whatever the last-played time says.
    }
  }
  analytics::track_usage_event(store, "launch", launch_event_data(request));
  start_game_tasks(slot, std::move(game), std::move(lock), emit, start_task, secrets);
  return reply;
}

} // namespace

std::string launch_game(const store::Store &store, const std::shared_ptr<core::GameSlot> &slot,
                        const LaunchRequest &request, const LaunchServices &services,
                        const Emit &emit, const TaskStarter &start_task,
                        const std::optional<fs::path> &lock_folder) {
  bool expected = false;
  if (!slot->active.compare_exchange_strong(expected, true)) {
    throw failures::game_already_running();
  }
  try {
    // The lock, when taken, is closed as the steps unwind, before the flag.
    return run_steps(store, slot, request, services, emit, start_task,
                     lock_folder ? *lock_folder : launch_lock_folder(store.root));
  } catch (...) {
    slot->active.store(false);
    throw;
  }
}

} // namespace tolva::launch
