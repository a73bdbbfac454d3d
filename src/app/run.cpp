#include "app/run.hpp"

#include "app/dispatch.hpp"
#include "app/launcher.hpp"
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

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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

// A termination request (SIGTERM from a desktop session that ends, SIGINT
// from a terminal) quits the shell as closing its last window would, so the
// process ends through `end_process` (and a sanitizer build's leak check)
// instead of the default action. The handler only writes to a pipe; a thread
// of its own turns that into a quit on the UI thread. The handler is reset
// as it runs, so a second request ends the process at once.
int termination_pipe[2] = {-1, -1};

void on_termination_request(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(termination_pipe[1], &byte, 1);
  errno = saved;
}

void quit_on_termination_request(shell::Shell &shell) {
  if (::pipe2(termination_pipe, O_CLOEXEC) != 0) {
    return; // the default action still ends the process
  }
  // Lives as long as the process, which ends with `_Exit`.
  std::thread([&shell] {
    char byte = 0;
    while (::read(termination_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    shell.post([&shell] { shell.quit(0); });
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_termination_request;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT}) {
    ::sigaction(signal, &action, nullptr);
  }
}

// TOLVA_SMOKE=1: the program quits with status 0 once the main window's page
// has called the bridge, which shows that the build starts, loads its shell
// and runs its page. The README's run command is checked this way.
bool smoke_run_requested() {
  const char *value = std::getenv("TOLVA_SMOKE");
  return value && std::string_view(value) == "1";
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

    auto shell = host::make_shell(shell_kind, context, data_root);
    quit_on_termination_request(*shell);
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
    hooks.invoke = [app, smoke = smoke_run_requested(),
                    quit_once =
                        std::make_shared<std::once_flag>()](shell::CommandRequest &request) {
      const bool from_main = request.window == shell::main_window;
      const std::string name = request.name;
      const bool handled = app::invoke_handler(*app, request);
      if (smoke && from_main) {
        std::call_once(*quit_once, [app, &name] {
          std::printf("tolva smoke: the main page called the bridge (%s)\n", name.c_str());
          std::fflush(stdout);
          app->shell.post([app] { app->shell.quit(0); });
        });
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
