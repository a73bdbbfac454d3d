// The real launcher, headless, as the benches drive it: started on a data
// root of its own with a test configuration, reached over its bridge, and
// its memory read from /proc.
#pragma once

#include "bench_support.hpp"
#include "core/config.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The launcher reaches the benches' loopback servers only through its test
// configuration file, which a build without the test seams never reads: it
// would go to the real hosts, and every install would fail unreachable.
#ifndef TOLVA_TEST_SEAMS
#error "the benches that drive the launcher need a -DTOLVA_TEST_SEAMS=ON build"
#endif

namespace tolva::bench {

inline std::size_t collect_reply(char *data, std::size_t size, std::size_t count, void *out) {
  static_cast<std::string *>(out)->append(data, size * count);
  return size * count;
}

// Test settings that send every "_base" address of the build below `base`
// ("{base}/modrinth_api" for "modrinth_api_base"); callers add the rest.
inline Json service_bases(const std::string &base) {
  Json out = Json::object();
  for (const auto &[key, value] : core::build_settings().items()) {
    if (key.size() > 5 && key.ends_with("_base") && value.is_string()) {
      out[key] = base + "/" + key.substr(0, key.size() - 5);
    }
  }
  return out;
}

// POST /ipc/<name> on the launcher's bridge; the whole envelope.
inline Json call(const std::string &bridge, const std::string &token, const std::string &name,
                 const Json &args) {
  CURL *curl = curl_easy_init();
  std::string body = args.dump();
  std::string reply;
  std::string url = bridge + "/ipc/" + name;
  curl_slist *headers = curl_slist_append(nullptr, ("X-Tolva-Token: " + token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_reply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    throw std::runtime_error(std::string("bridge call failed: ") + curl_easy_strerror(code));
  }
  return Json::parse(reply);
}

// A number of /proc/<pid>/<file> after `key` ("VmRSS:", "rchar: ").
inline std::uint64_t proc_value(pid_t pid, const char *file, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::stoull(line.substr(key.size()));
    }
  }
  return 0;
}

// The user and system time a process has used, in clock ticks.
inline std::uint64_t cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The fields after the command's closing parenthesis: state is the 3rd,
  // utime the 14th and stime the 15th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) {
      ticks += std::stoull(field);
    }
  }
  return ticks;
}

// Waits, at most `limit`, until the process has used no processor time for
// two polls in a row: what the launcher does after an answer (handing freed
// memory back) then does not run beside the reference measured next.
inline void wait_until_quiet(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  constexpr auto poll = std::chrono::milliseconds(30);
  const auto until = std::chrono::steady_clock::now() + limit;
  std::uint64_t last = cpu_ticks(pid);
  for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(poll);
    const std::uint64_t now = cpu_ticks(pid);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

// The launcher below `home` (data root "root", configuration "config.json"),
// its bridge address and token, and the thread that drains its output.
struct HeadlessLauncher {
  core::Process process;
  std::string bridge;
  std::string token;
  std::thread drain;

  HeadlessLauncher(core::Process process_in) : process(std::move(process_in)) {}
  HeadlessLauncher(HeadlessLauncher &&) noexcept = default;
  HeadlessLauncher &operator=(HeadlessLauncher &&) = delete;
  HeadlessLauncher(const HeadlessLauncher &) = delete;
  HeadlessLauncher &operator=(const HeadlessLauncher &) = delete;
  // A bench that throws past a running launcher (a failed install) still
  // stops it: the drain thread would otherwise be destroyed joinable and end
  // the run in std::terminate, hiding the error it was about to print.
  ~HeadlessLauncher() {
    if (drain.joinable()) {
      try {
        stop();
      } catch (const std::exception &error) {
        std::cerr << "stopping the launcher: " << error.what() << "\n";
      }
    }
  }

  Json call(const std::string &name, const Json &args) const {
    return bench::call(bridge, token, name, args);
  }
  void stop() {
    process.terminate_then_kill(std::chrono::seconds(5));
    drain.join();
  }
};

inline HeadlessLauncher start_headless_launcher(const std::filesystem::path &home,
                                                const Json &config) {
  std::filesystem::create_directories(home / "run");
  std::ofstream(home / "config.json") << config.dump();
  core::ProcessOptions options;
  options.program = TOLVA_LAUNCHER_EXE;
  options.args = {TOLVA_LAUNCHER_EXE};
  // TOLVA_BENCH_WRAP ("/usr/bin/strace -f -c -o FILE") starts the launcher
  // under a tracer: attaching to a running one misses its threads' start.
  // The memory rows then read the tracer's figures, not the launcher's.
  bench::wrap_from_env("TOLVA_BENCH_WRAP", options);
  options.extra_env = {{"TOLVA_SHELL", "headless"},
                       {"TOLVA_ROOT", (home / "root").string()},
                       {"XDG_RUNTIME_DIR", (home / "run").string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"TOLVA_TEST_CONFIG", (home / "config.json").string()}};
  options.remove_env = {"TOLVA_BRIDGE_PORT", "TOLVA_GS_URL"};
  options.null_stdin = true;
  options.pipe_stdout = true;
  options.cwd = home;
  HeadlessLauncher launcher(core::Process::spawn(options));
  core::UniqueFd out = launcher.process.take_stdout();
  std::string line;
  for (char c; line.find('\n') == std::string::npos && ::read(out.get(), &c, 1) == 1;) {
    line.push_back(c);
  }
  const std::string prefix = "tolva bridge ";
  auto query = line.find("/?token=");
  if (line.rfind(prefix, 0) != 0 || query == std::string::npos) {
    throw std::runtime_error("no bridge line from the launcher: " + line);
  }
  launcher.bridge = line.substr(prefix.size(), query - prefix.size());
  launcher.token = line.substr(query + 8);
  launcher.token.erase(launcher.token.find_last_not_of("\r\n") + 1);
  launcher.drain = std::thread([fd = std::move(out)] {
    char buffer[4096];
    while (::read(fd.get(), buffer, sizeof buffer) > 0) {
    }
  });
  return launcher;
}

} // namespace tolva::bench
