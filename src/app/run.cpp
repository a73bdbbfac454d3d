#include "app/run.hpp"

#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/smoke.hpp"
#include "app/startup.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/system.hpp"
#include "host/app_context.hpp"
#include "host/deep_link.hpp"
#include "host/host.hpp"
#include "host/single_instance.hpp"
#include "host/start_failure.hpp"
#include "shell/shell.hpp"
#include "telemetry/telemetry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>

// A sanitizer build checks for leaks before the process ends: `_Exit` skips
// the check LeakSanitizer would run at exit, and without it no end-to-end
// case would ever see a leak of the launcher's.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVA_LEAK_CHECK_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TOLVA_LEAK_CHECK_AT_END 1
#endif
#endif
#ifdef TOLVA_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace tolva {

namespace {

constexpr std::size_t context_stack = std::size_t{8} * 1024 * 1024;

// Whether the main thread's stack may grow to `context_stack`: it grows up
// to the soft limit the process started with.
bool main_stack_holds_context() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_STACK, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= context_stack);
}

[[noreturn]] void context_failed() {
  std::fputs("tolva: the generated application context failed during creation\n", stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// Builds the context on a stack of at least 8 MiB, so no environment setting
// changes the stack the builder gets: the main thread's when its limit
// allows (the usual case; a thread of its own costs the start its creation
// and a fresh malloc arena whose every page faults in), else a thread with
// an explicit 8 MiB stack.
host::AppContext build_context_on_large_stack(host::ContextFor use) {
  if (main_stack_holds_context()) {
    try {
      return host::build_app_context(use);
    } catch (...) {
      context_failed();
    }
  }
  struct Job {
    host::ContextFor use;
    host::AppContext context;
    bool failed = false;
  } job{use, {}, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void *arg) -> void * {
        auto *job = static_cast<Job *>(arg);
        try {
          job->context = host::build_app_context(job->use);
        } catch (...) {
          job->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fail("unable to create thread with 8MiB stack: {}", std::strerror(created));
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    context_failed();
  }
  return std::move(job.context);
}

std::string working_folder() {
  std::error_code ec;
  auto folder = std::filesystem::current_path(ec);
  return ec ? std::string() : folder.string();
}

// Ends the process without running static destructors: work in flight on
// other threads is abandoned, as on the desktop.
// A sanitizer build first looks for leaks (what is still reachable from the
// abandoned threads' stacks and the statics is no leak); one found ends the
// process there with the sanitizer's exit code and its report on stderr.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef TOLVA_LEAK_CHECK_AT_END
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

} // namespace

int run(int argc, char **argv) {
  core::limit_malloc_arenas();
  core::reserve_descriptor_table();
  auto reporting = telemetry::init_error_reporting();
  try {
    std::vector<std::string> args(argv, argv + argc);

    core::Runtime::Options runtime_options;
    runtime_options.on_task_failure = telemetry::report_exception;
    // These live until the process ends; nothing tears them down.
    auto *runtime = new core::Runtime(runtime_options);
    host::ShellKind shell_kind = host::shell_kind_from_env();
    host::AppContext context = build_context_on_large_stack(shell_kind == host::ShellKind::Headless
                                                                ? host::ContextFor::headless
                                                                : host::ContextFor::desktop);
    auto *deep_links = new host::DeepLinkHandler(args);
    const std::filesystem::path data_root = store::resolve_data_root();

    // The guard comes before the shell: a second start hands over and ends
    // without loading the desktop libraries, and the first builds its state
    // while they load. A hand-off in between waits for the shell.
    auto *hand_offs = new host::HandOffInbox;
    std::unique_ptr<host::SingleInstance> instance;
    try {
      instance = host::SingleInstance::acquire(
          host::single_instance_folder(data_root), host::HandOff{args, working_folder()},
          [hand_offs](host::HandOff hand_off) { hand_offs->deliver(std::move(hand_off)); });
      if (!instance) {
        end_process(0);
      }
    } catch (const host::HandOffFailed &) {
      throw;
    } catch (const std::exception &e) {
      // Without the guard this copy still works; a second start would just
      // run beside it.
      std::fprintf(stderr, "tolva: running without the single-instance guard: %s\n",
                   error_text(e).c_str());
    }

    // The launcher state (data root, database, migrations) is built on a
    // worker once this copy holds the single-instance guard, while the shell
    // loads, opens the display and starts its web views; setup takes it
    // from there.
    auto launcher = std::make_shared<std::shared_future<std::shared_ptr<app::Launcher>>>(
        runtime->spawn_future(app::build_launcher_state).share());

    // Lives until the process ends, like the state that refers to it: a
    // timer or worker of the runtime may still reach it after a failed
    // setup, while the start failure shows (the shell has taken its windows
    // down by then and takes no more work).
    auto *shell = host::make_shell(shell_kind, context, data_root).release();
    auto *states = new app::AppStates;
    auto *app = new commands::App{*shell, *runtime, *states};
    hand_offs->open([app, deep_links](host::HandOff hand_off) {
      app->shell.post([app, deep_links, hand_off = std::move(hand_off)] {
        deep_links->hand_off(hand_off.args);
        app::on_second_instance(*app, hand_off.args, hand_off.cwd);
      });
    });

    shell::Hooks hooks;
    hooks.setup = [app, deep_links, launcher] {
      app::setup(*app, app::SetupInputs{*deep_links, [launcher] { return launcher->get(); },
                                        core::reveal_delay(app::default_reveal_delay)});
    };
    hooks.on_window_event = [app](const shell::WindowEvent &event) {
      app::on_main_window_close(*app, event);
    };
    // A termination request (the desktop session ending, a terminal's
    // interrupt or hang-up) ends the process through the same exit as
    // closing the last window: the shell takes the signal from its own loop.
    hooks.on_termination_request = [app, &instance] {
      app::on_termination_request(*app, [&instance] { instance.reset(); });
    };
    std::shared_ptr<app::SmokeWatch> smoke;
    if (app::smoke_run_requested()) {
      smoke = std::make_shared<app::SmokeWatch>(*app);
      states->find<app::Startup>()->on_revealed = [smoke] { smoke->window_revealed(); };
    }
    hooks.invoke = [app, smoke](shell::CommandRequest &request) {
      const bool from_main = request.window == shell::main_window;
      const std::string name = request.name;
      const bool handled = app::invoke_handler(*app, request);
      if (smoke && from_main) {
        smoke->page_called(name);
      }
      return handled;
    };

    // The start-up windows, in the order of the configuration.
    std::vector<shell::WindowConfig> windows;
    for (const auto &window : context.windows) {
      windows.push_back(
          shell::WindowConfig{window.label, window.visible, window.width, window.height});
    }

    int status = 0;
    try {
      status = shell->run(std::move(hooks), windows);
    } catch (const shell::SetupFailed &) {
      throw;
    } catch (const std::exception &) {
      std::throw_with_nested(Error("the application shell failed to run"));
    }
    end_process(status);
  } catch (...) {
    auto error = std::current_exception();
    std::fprintf(stderr, "%s\n", error_text(error).c_str());
    std::fflush(stderr);
    if (reporting) {
      reporting->capture(error, "fatal");
    }
    // The desktop player sees why, in their language, before the end.
    host::show_start_failure(error);
    // Shuts the client down, waiting at most 2 s for the report.
    reporting.reset();
    end_process(101);
  }
}

} // namespace tolva
