/*
 * Carries out one launch as a fixed table of steps that share the fields of a single object. Each
 * step stores what later ones read: the resolved version decides the Java, the instance folder
 * decides the lock, and the account supplies both arguments and the secrets to redact. Until the
 * last step the object is responsible for the running-game flag, the lock and the child. After it
 * they belong to the background tasks, and the caller gets the account's auth state.
 */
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

#include <array>
#include <ctime>
#include <fmt/format.h>
#include <memory>

namespace tolva::launch {

namespace fs = std::filesystem;

// A given name wins over game and loader. Without one, game "g" gives "g", and with loader
// "fabric" it gives "g-fabric".
std::string spec_folder_name(const install::Spec &spec) {
  if (spec.name) {
    return install::instance_folder_name(*spec.name);
  }
  if (!spec.loader) {
    return spec.game;
  }
  return fmt::format("{}-{}", spec.game, *spec.loader);
}

// A name of nothing but blanks counts as none here. It is still present for spec_folder_name, so
// the fallback then derives the folder name from it and not from the game.
std::string spec_display_name(const install::Spec &spec) {
  if (spec.name) {
    if (std::string name = core::trim(*spec.name); !name.empty()) {
      return name;
    }
  }
  return spec_folder_name(spec);
}

// A missing loader is reported as vanilla. Of the server to join, only whether there is one is
// told, not which.
Json launch_event_data(const LaunchRequest &request) {
  return Json{{"loader", request.spec.loader.value_or(
                             std::string(install::to_string(install::LoaderKind::vanilla)))},
              {"game", request.spec.game},
              {"joined", request.join.has_value()}};
}

// Fills in the account's part only; build_arguments adds the folders, Java, JVM arguments and
// server afterwards.
LaunchOptions apply_launch_account(const LaunchAccount &account) {
  LaunchOptions options;
  options.player_name = account.username;
  options.uuid = account.uuid;
  options.access_token = account.token;
  options.user_type = account.offline ? "legacy" : "msa";
  return options;
}

namespace {

// One answer for three cases in check_client_pack: no instance given, no row for it, or a row that
// belongs to another folder. It is the whole message of the failure.
constexpr std::string_view client_pack_not_ready = "CLIENT_PACK_NOT_READY";

// For the log only: arguments are joined by spaces without quoting, so the line cannot be split
// back into them. Redaction runs over the joined text and so also covers a token inside a longer
// argument.
std::string joined_for_log(const fs::path &java, const std::vector<std::string> &args,
                           const std::string &token) {
  std::string line = java.string();
  for (const auto &arg : args) {
    line.append(" ").append(arg);
  }
  return redact(line, session_secrets(token));
}

// One launch as named steps over what they learn. A step that throws undoes,
// newest first, what the steps before it set up (the started game, the
// instance's lock, the running-game flag), and the log names the step the
// launch stopped at.
class Launch {
public:
  Launch(const store::Store &store, const std::shared_ptr<core::GameSlot> &slot,
         const LaunchRequest &request, const LaunchServices &services, const Emit &emit,
         const TaskStarter &start_task, fs::path lock_folder)
      : store_(store), slot_(slot), request_(request), services_(services), emit_(emit),
        start_task_(start_task), lock_folder_(std::move(lock_folder)) {}

  std::string run() {
    // Counts the finished steps and is also the index of the running one, so after a throw
    // steps[done] is the step that failed. Its own undo does not run, so a step must leave nothing
    // behind when it throws. A failure in "resolve the account" (index 6) undoes index 5, the
    // lock, and index 0, the flag.
    std::size_t done = 0;
    try {
      for (; done < steps.size(); ++done) {
        (this->*steps[done].run)();
      }
    } catch (...) {
      core::logger("launch")->info("the launch stopped at: {}", steps[done].name);
      while (done > 0) {
        --done;
        if (steps[done].undo) {
          (this->*steps[done].undo)();
        }
      }
      throw;
    }
    return account_.auth_state;
  }

private:
  struct Step {
    std::string_view name;
    void (Launch::*run)();
    // Null when a step leaves nothing to take back. Undo functions are noexcept because they run
    // inside the handler that rethrows the launch's own error.
    void (Launch::*undo)() noexcept = nullptr;
  };
  static const std::array<Step, 12> steps;

  void claim_slot() {
    bool expected = false;
    // Tests and sets in one atomic operation, so of two launches at the same moment only one gets
    // through. The refused one has no finished step and so leaves the other's flag alone.
    if (!slot_->active.compare_exchange_strong(expected, true)) {
      throw failures::game_already_running();
    }
  }
  void release_slot() noexcept { slot_->active.store(false); }

  void check_modpack() { services_.ensure_no_unfinished_modpack(request_.spec); }

  // A game that ended since its last look leaves the slot; one that runs
  // refuses the launch.
  void clear_ended_game() {
    std::lock_guard guard(slot_->mutex);
    if (!slot_->process) {
      return;
    }
    std::optional<int> exited;
    try {
      exited = slot_->process->try_exit_code();
    } catch (const std::exception &) {
      // As in the exit watcher, a query that fails counts as an end; otherwise such a handle would
      // refuse every later launch.
      exited = -1;
    }
    if (!exited) {
      throw failures::game_already_running();
    }
    slot_->process.reset();
  }

  void resolve_version() {
    version_ = services_.resolve_version(request_.spec);
    // Refused before ensure_java, so no Java is prepared for a version that is not installed.
    if (!version_.installed) {
      throw failures::launch_not_installed(spec_display_name(request_.spec));
    }
  }

  void ensure_java() { java_ = services_.ensure_java(version_.java); }

  void take_lock() {
    // Set here for all later steps: the options file, the client pack check and the game's working
    // folder use this same path.
    instance_dir_ = services_.instance_dir(request_.spec);
    lock_ = acquire_launch_lock(instance_dir_, lock_folder_);
  }
  void drop_lock() noexcept { lock_.release(); }

  void resolve_account() {
    account_ = services_.resolve_account(request_.server, request_.playerName);
    // Must be known before the game starts, since the readers and the forwarder redact with it.
    secrets_ = session_secrets(account_.token);
  }

  void build_arguments() {
    settings_ = store::load_settings(store_.settings_path());
    const auto instance = read_instance();
    JvmArgInputs jvm;
    jvm.request_memory_mb = request_.memoryMb;
    jvm.has_instance = instance.has_value();
    if (instance) {
      jvm.instance_memory_mb = instance->memory_mb;
      // Only the instance's own JVM arguments go through the filter; the account's are handed on
      // as they came.
      jvm.instance_jvm_args = services_.filter_jvm_args(instance->jvm_args);
    }
    jvm.session_jvm_args = account_.jvm_args;
    jvm.total_memory_mb = store::total_memory_mb();

    // Runs after the lock is taken, so no running game that holds it has its options changed. A
    // failure costs only the window mode and does not stop the launch.
    try {
      write_fullscreen_option(instance_dir_, settings_.fullscreen);
    } catch (const std::exception &) {
      core::logger("launch")->warn("could not set fullscreen: {}",
                                   error_text(std::current_exception()));
    }

    auto options = apply_launch_account(account_);
    options.game_dir = instance_dir_;
    options.java_path = java_;
    options.jvm_args = launch_jvm_args(settings_, jvm);
    options.library_dir = instance_dir_ / "libraries";
    options.server = request_.join;
    args_ = version_.build_arguments(options);
    // The returned vector lives as long as the loop, so its strings can be moved out.
    for (auto &arg : window_size_args(settings_)) {
      args_.push_back(std::move(arg));
    }
  }

  // Nothing here only means no instance options. check_client_pack reads the row again and, unlike
  // this, refuses the launch when it is missing.
  std::optional<instances::Instance> read_instance() const {
    if (!request_.instanceId) {
      return std::nullopt;
    }
    try {
      return store_.with_db([&](store::Connection &conn) {
        return instances::get_instance(conn, *request_.instanceId);
      });
    } catch (const std::exception &) {
      // An unreadable row only means no instance options.
      return std::nullopt;
    }
  }

  // A server that requires a client pack is joined only from the instance
  // that holds it, installed as the server lists it.
  void check_client_pack() {
    if (!request_.requiredRelease) {
      return;
    }
    if (!request_.instanceId) {
      fail("{}", client_pack_not_ready);
    }
    store_.with_db([&](store::Connection &conn) {
      const auto row = instances::get_instance(conn, *request_.instanceId);
      if (!row) {
        fail("{}", client_pack_not_ready);
      }
      // The instance's id and the spec come separately in the request; this ties the row being
      // checked to the folder the game will start in.
      if (services_.instance_row_dir(*row) != instance_dir_) {
        fail("{}", client_pack_not_ready);
      }
      // The outcome reaches the launch only as an exception, which passes through with_db and
      // stops this step.
      services_.client_pack_pending(conn, *request_.instanceId, instance_dir_,
                                    *request_.requiredRelease);
    });
  }

  void start_game() {
    // Done under the lock and before Java starts, so no game holding the lock is using the cache.
    clear_loader_caches(instance_dir_, request_.spec.loader);
    const auto env = store::env_var_pairs(settings_);
    core::logger("launch")->info("starting {}", joined_for_log(java_, args_, account_.token));
    // The token is among the arguments: a Java that reads argument files gets
    // them from one only the player can read, not on its command line.
    const std::optional<fs::path> argument_folder =
        java_reads_argument_files(version_.java.majorVersion)
            ? std::optional(argument_file_folder(store_.root))
            : std::nullopt;
    // On the heap because a SpawnedGame has no empty state: its GameOutput needs a receiver from
    // the start.
    game_ = std::make_unique<SpawnedGame>(spawn_game_process(
        java_, args_, instance_dir_, env, start_task_, secrets_, &lock_, argument_folder));
    // A second handle for the undo: hand_over moves the contents of game_ away, and if it then
    // fails the child must still be reachable to be stopped.
    child_ = game_->child;
  }
  void stop_started_game() noexcept { stop_unwatched_game(*child_); }

  void record_start() {
    if (request_.instanceId) {
      try {
        store_.with_db([&](store::Connection &conn) {
          instances::touch_last_played(conn, *request_.instanceId,
                                       static_cast<std::int64_t>(std::time(nullptr)));
        });
      } catch (const std::exception &) {
        // The game runs whatever the last-played time says.
      }
    }
    analytics::track_usage_event(store_, "launch", launch_event_data(request_));
  }

  // From here the exit watcher owns the lock and clears the flag.
  void hand_over() {
    start_game_tasks(slot_, std::move(*game_), std::move(lock_), emit_, start_task_, secrets_);
  }

  // The references are not copied, so what they name must outlive run(). The lock folder is held
  // by value because launch_game may pass a temporary path.
  const store::Store &store_;
  const std::shared_ptr<core::GameSlot> &slot_;
  const LaunchRequest &request_;
  const LaunchServices &services_;
  const Emit &emit_;
  const TaskStarter &start_task_;
  const fs::path lock_folder_;

  ResolvedVersion version_;
  fs::path java_;
  fs::path instance_dir_;
  LaunchLock lock_{core::UniqueFd()};
  LaunchAccount account_;
  std::vector<std::string> secrets_;
  store::Settings settings_;
  std::vector<std::string> args_;
  std::unique_ptr<SpawnedGame> game_;
  std::shared_ptr<ChildGame> child_;
};

// The order matters. The flag comes first so that the rest runs for one launch at a time, the pack
// check needs the folder set with the lock, and the hand-over comes last because no undo may touch
// the lock or the flag once the watcher has them. The count stands here and in the class; a row
// too few would leave a null `run` for the loop to call.
const std::array<Launch::Step, 12> Launch::steps{{
    {"claim the running-game flag", &Launch::claim_slot, &Launch::release_slot},
    {"check for an unfinished modpack", &Launch::check_modpack},
    {"clear a game that ended", &Launch::clear_ended_game},
    {"resolve the version", &Launch::resolve_version},
    {"ensure Java", &Launch::ensure_java},
    {"take the instance's lock", &Launch::take_lock, &Launch::drop_lock},
    {"resolve the account", &Launch::resolve_account},
    {"build the command line", &Launch::build_arguments},
    {"check the server's client pack", &Launch::check_client_pack},
    {"start the game", &Launch::start_game, &Launch::stop_started_game},
    {"record the start", &Launch::record_start},
    {"hand the game to its tasks", &Launch::hand_over},
}};

} // namespace

std::string launch_game(const store::Store &store, const std::shared_ptr<core::GameSlot> &slot,
                        const LaunchRequest &request, const LaunchServices &services,
                        const Emit &emit, const TaskStarter &start_task,
                        const std::optional<fs::path> &lock_folder) {
  // The temporary lives until run() has returned, and the tasks started by then hold copies or
  // shared handles, not references into it.
  return Launch(store, slot, request, services, emit, start_task,
                lock_folder ? *lock_folder : launch_lock_folder(store.root))
      .run();
}

} // namespace tolva::launch
