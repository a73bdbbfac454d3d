// Time from `launch` to the stand-in game's first output line, with a
// 60-jar class path, against starting `java -cp <same class path> Main`
// directly, in one run. No network: the version and account steps are local
// stand-ins; the Java is found by the launcher's own discovery. Prints "name ours_ms ref_ms
// added_ms target".
//
//   cmake --build build/test --target launch_bench && build/test/bench/launch_bench

#include "app/launcher.hpp"
#include "bench_support.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "java/discovery.hpp"
#include "launch/commands.hpp"
#include "launch/launch.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <mutex>

namespace {

using namespace tolva;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::median;

void run(const std::vector<std::string> &argv, const fs::path &cwd) {
  core::ProcessOptions options;
  options.program = argv.front();
  options.args = argv;
  options.cwd = cwd;
  const auto result = core::run_capture(options, std::chrono::seconds(120));
  if (!result.status.success()) {
    throw std::runtime_error(argv.front() + " failed: " + result.err);
  }
}

} // namespace

int main() {
  char pattern[] = "/tmp/tolva-launch-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  {
    std::ofstream((dir / "Main.java").string())
        << "public class Main { public static void main(String[] a) { "
           "System.out.println(\"ready\"); } }\n";
  }
  run({"javac", "-d", (dir / "classes").string(), (dir / "Main.java").string()}, dir);
  std::string classpath;
  for (int i = 0; i < 60; ++i) {
    const auto jar = dir / fmt::format("lib{}.jar", i);
    run({"jar", "cf", jar.string(), "-C", (dir / "classes").string(), "."}, dir);
    classpath += (i ? ":" : "") + jar.string();
  }
  const fs::path instance = dir / "root" / "instances" / "bench";
  fs::create_directories(instance);
  const std::vector<std::string> game_args{"-Xmx256M", "-cp", classpath, "Main"};

  auto launcher = app::make_launcher(store::open_store(dir / "root", {}));
  const auto machine_java = java::java_version_probe("/usr/bin/java");
  if (!machine_java) {
    throw std::runtime_error("/usr/bin/java does not run");
  }
  const std::uint32_t java_major = machine_java->major;
  core::Runtime runtime;
  launch::LaunchServices services;
  services.ensure_no_unfinished_modpack = [](const install::Spec &) {};
  services.resolve_version = [&](const install::Spec &) {
    launch::ResolvedVersion version;
    version.installed = true;
    // The machine's own Java (17 on Debian 12), chosen by the launcher's real
    // discovery with its remembered probes, as a player's launch does.
    version.java.majorVersion = java_major;
    version.build_arguments = [&](const launch::LaunchOptions &) { return game_args; };
    return version;
  };
  services.ensure_java = launch::launcher_launch_services(launcher->store).ensure_java;
  services.instance_dir = [&](const install::Spec &) { return instance; };
  services.resolve_account = [](const std::optional<std::string> &, const std::string &name) {
    return launch::LaunchAccount{name, "uuid", "0", true, {}, "offline"};
  };
  services.filter_jvm_args = [](const std::vector<std::string> &a) { return a; };
  services.instance_row_dir = [&](const instances::Instance &) { return instance; };
  services.client_pack_pending = [](store::Connection &, std::int64_t, const fs::path &,
                                    const launch::RequiredRelease &) {};

  std::vector<double> ours;
  std::vector<double> reference;
  for (int round = 0; round < 15; ++round) {
    {
      std::mutex mutex;
      std::condition_variable changed;
      bool first = false;
      bool exited = false;
      launch::LaunchRequest request;
      request.spec.name = "bench";
      request.spec.game = "1.20.1";
      request.playerName = "Steve";
      const auto start = Clock::now();
      Clock::time_point seen;
      launch::launch_game(
          *launcher->store, std::shared_ptr<core::GameSlot>(launcher, &launcher->game), request,
          services,
          [&](const std::string &event, const Json &) {
            std::lock_guard lock(mutex);
            if (event == "game:log" && !first) {
              first = true;
              seen = Clock::now();
            }
            exited = exited || event == "game:exit";
            changed.notify_all();
          },
          [&](std::function<void()> task) { runtime.spawn(std::move(task)); }, dir / "locks");
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return first && exited; });
      ours.push_back(std::chrono::duration<double, std::milli>(seen - start).count());
      while (launcher->game.active) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      }
    }
    {
      core::ProcessOptions options;
      options.program = "/usr/bin/java";
      options.args = {"/usr/bin/java"};
      options.args.insert(options.args.end(), game_args.begin(), game_args.end());
      options.cwd = instance;
      options.pipe_stdout = true;
      const auto start = Clock::now();
      auto process = core::Process::spawn(options);
      char byte = 0;
      while (::read(process.stdout_fd(), &byte, 1) == 1 && byte != '\n') {
      }
      reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      process.wait();
    }
  }
  const double a = median(ours);
  const double b = median(reference);
  std::cout << fmt::format("launch_first_line {:.1f} {:.1f} {:.1f} <=50ms\n", a, b, a - b);
  fs::remove_all(dir);
  return 0;
}
