// What a player waits for between pressing play and the game's first output
// line: `launch` over the real launcher's bridge (headless), which resolves
// the version, checks that it is installed, finds Java and builds the command
// line, to the first "game:log" event on its event stream; against starting
// the same Java with the same arguments directly. The version (a 60-jar class
// path and a client jar whose main class prints "ready") is served by nginx on
// 127.0.0.1 and installed once before the rounds. The rounds are interleaved
// pairs, the order alternating (TOLVA_BENCH_ROUNDS, 15 by default). Prints
// "name ours_ms ref_ms added_ms target load".
// Needs nginx-light, javac and a Java 17 on the PATH.
//
//   cmake --build build/rel --target launch_bench && build/rel/bench/launch_bench

#include "bench_bridge.hpp"
#include "bench_support.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/zip_writer.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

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

// The launcher's event stream, read on a thread of its own: each event with
// the moment it arrived.
class EventStream {
public:
  struct Event {
    std::string name;
    Json payload;
    Clock::time_point at;
  };

  EventStream(const std::string &bridge, const std::string &token)
      : thread_([this, url = bridge + "/events", token] { read(url, token); }) {}
  ~EventStream() {
    stopping_ = true; // seen by curl's progress call, about once a second
    thread_.join();
  }

  // Waits (bounded) for the stream's greeting: events after it are seen.
  void wait_connected() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return connected_; })) {
      throw std::runtime_error("the event stream did not open within 60 s");
    }
  }

  // Waits (bounded) for the next event named `name`, dropping the others.
  Event next(const std::string &name) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !events_.empty(); })) {
        throw std::runtime_error("no " + name + " event within 60 s");
      }
      Event event = std::move(events_.front());
      events_.pop_front();
      if (event.name == name) {
        return event;
      }
    }
  }

private:
  static std::size_t on_data(char *data, std::size_t size, std::size_t count, void *self) {
    auto *stream = static_cast<EventStream *>(self);
    const auto at = Clock::now();
    stream->pending_.append(data, size * count);
    for (std::size_t end; (end = stream->pending_.find("\n\n")) != std::string::npos;) {
      std::string frame = stream->pending_.substr(0, end);
      stream->pending_.erase(0, end + 2);
      if (!frame.starts_with("data: ")) {
        // A comment: the greeting or a keep-alive.
        std::lock_guard lock(stream->mutex_);
        stream->connected_ = true;
        stream->changed_.notify_all();
        continue;
      }
      Json message = Json::parse(frame.substr(6));
      std::lock_guard lock(stream->mutex_);
      stream->events_.push_back({message.value("event", ""), message["payload"], at});
      stream->changed_.notify_all();
    }
    return size * count;
  }

  static int on_progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<EventStream *>(self)->stopping_.load() ? 1 : 0;
  }

  void read(const std::string &url, const std::string &token) {
    CURL *curl = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, ("X-Tolva-Token: " + token).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }

  std::string pending_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  bool connected_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The version the launch runs: its client jar holds the main class, 60 small
// library jars make the class path. Served below `www`; the files under
// "meta" are the manifest and the version file.
void build_www(const fs::path &work, const fs::path &www, const std::string &base) {
  const fs::path source = work / "src" / "net" / "minecraft" / "client" / "main" / "Main.java";
  fs::create_directories(source.parent_path());
  // The first line is what the launch waits for; the second gives the
  // process id, and while "hold" lies in the game folder the game stays so
  // that its whole command line can be read.
  std::ofstream(source) << "package net.minecraft.client.main;\n"
                           "public class Main { public static void main(String[] a)\n"
                           "    throws Exception {\n"
                           "  System.out.println(\"ready\");\n"
                           "  System.out.println(\"pid \" + ProcessHandle.current().pid());\n"
                           "  if (new java.io.File(\"hold\").exists()) Thread.sleep(10000);\n"
                           "} }\n";
  run({"javac", "-d", (work / "classes").string(), source.string()}, work);
  auto jar = [&](const std::string &path, const std::string &entry, const std::string &bytes) {
    fs::create_directories((www / path).parent_path());
    test::ZipWriter writer(www / path);
    writer.add(entry, bytes);
    writer.close();
    std::ifstream in(www / path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    return Json{
        {"sha1", core::sha1_hex(content)}, {"size", content.size()}, {"url", base + "/" + path}};
  };
  std::ifstream main_class(work / "classes/net/minecraft/client/main/Main.class", std::ios::binary);
  const std::string class_bytes((std::istreambuf_iterator<char>(main_class)), {});
  Json libraries = Json::array();
  for (int i = 0; i < 60; ++i) {
    const std::string path = fmt::format("libs/lib{0}/1.0/lib{0}-1.0.jar", i);
    libraries.push_back(
        {{"name", fmt::format("bench.lib:lib{}:1.0", i)},
         {"downloads", {{"artifact", jar(path, fmt::format("lib{}.txt", i), "library")}}}});
  }
  const std::string index = R"({"objects":{}})";
  fs::create_directories(www / "meta/indexes");
  std::ofstream(www / "meta/indexes/bench.json") << index;
  Json version{
      {"id", "bench-1"},
      {"type", "release"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"minecraftArguments", "--username ${auth_player_name} --version ${version_name} "
                             "--gameDir ${game_directory} --assetsDir ${assets_root} "
                             "--assetIndex ${assets_index_name} --uuid ${auth_uuid} "
                             "--accessToken ${auth_access_token} --userType ${user_type}"},
      {"assetIndex",
       {{"id", "bench"},
        {"sha1", core::sha1_hex(index)},
        {"size", index.size()},
        {"totalSize", 0},
        {"url", base + "/meta/indexes/bench.json"}}},
      {"assets", "bench"},
      {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
      {"downloads",
       {{"client", jar("client/client.jar", "net/minecraft/client/main/Main.class", class_bytes)}}},
      {"libraries", libraries}};
  const std::string version_text = version.dump();
  fs::create_directories(www / "meta/v1");
  std::ofstream(www / "meta/v1/bench-1.json") << version_text;
  Json manifest{{"latest", {{"release", "bench-1"}, {"snapshot", "bench-1"}}},
                {"versions",
                 {{{"id", "bench-1"},
                   {"type", "release"},
                   {"url", base + "/meta/v1/bench-1.json"},
                   {"releaseTime", "2023-06-12T13:25:51+00:00"},
                   {"sha1", core::sha1_hex(version_text)}}}}};
  fs::create_directories(www / "meta/mc/game");
  std::ofstream(www / "meta/mc/game/version_manifest_v2.json") << manifest.dump();
}

Json launcher_config(const std::string &base, int port) {
  Json out = bench::service_bases(base);
  out["assets_host"] = "127.0.0.1:" + std::to_string(port); // the store carries its files
  out["mirror_bases"] = Json::array();
  out["resources_base"] = base;
  out["piston_meta_base"] = base + "/meta";
  out["reveal_delay_ms"] = 600000;
  return out;
}

// The command line of a running process.
std::vector<std::string> command_of(const std::string &pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string arg; std::getline(in, arg, '\0');) {
    out.push_back(arg);
  }
  if (out.empty()) {
    throw std::runtime_error("no command line for process " + pid);
  }
  return out;
}

} // namespace

int main() try {
  char pattern[] = "/tmp/tolva-launch-bench-XXXXXX";
  const fs::path work = ::mkdtemp(pattern);
  // nginx's workers run as another user and must read the served files.
  fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove{work};
  const int port = bench::free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const fs::path www = work / "www";
  build_www(work, www, base);
  auto nginx = bench::start_nginx(work, www, port);
  bench::HeadlessLauncher launcher =
      bench::start_headless_launcher(work / "home", launcher_config(base, port));
  // Whichever way the run ends, nothing it started is left running.
  struct Stop {
    core::Process &nginx;
    bench::HeadlessLauncher &launcher;
    ~Stop() {
      launcher.stop();
      nginx.terminate_then_kill(std::chrono::seconds(5));
    }
  } stop{nginx, launcher};
  const Json spec{{"game", "bench-1"}};
  {
    Json installed = launcher.call("install", {{"spec", spec}});
    if (!installed.value("ok", false) || !installed["value"]["failures"].empty()) {
      throw std::runtime_error("install failed: " + installed.dump());
    }
  }
  const fs::path instance = work / "home" / "root" / "instances" / "bench-1";

  std::optional<EventStream> events;
  events.emplace(launcher.bridge, launcher.token);
  events->wait_connected();
  std::vector<std::string> command;
  auto ours = [&] {
    const auto start = Clock::now();
    Json reply = launcher.call("launch", {{"spec", spec}, {"playerName", "Steve"}});
    if (!reply.value("ok", false)) {
      throw std::runtime_error("launch failed: " + reply.dump());
    }
    const auto first = events->next("game:log");
    const double took = std::chrono::duration<double, std::milli>(first.at - start).count();
    if (first.payload != "ready") {
      throw std::runtime_error("the game's first line was " + first.payload.dump());
    }
    const std::string pid = events->next("game:log").payload.get<std::string>();
    if (command.empty()) {
      command = command_of(pid.substr(4));
      fs::remove(instance / "hold");
    }
    events->next("game:exit");
    return took;
  };
  auto reference = [&] {
    core::ProcessOptions options;
    options.program = command.front();
    options.args = command;
    options.cwd = instance;
    options.null_stdin = true;
    options.pipe_stdout = true;
    const auto start = Clock::now();
    auto process = core::Process::spawn(options);
    char byte = 0;
    while (::read(process.stdout_fd(), &byte, 1) == 1 && byte != '\n') {
    }
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    char rest[4096];
    while (::read(process.stdout_fd(), rest, sizeof rest) > 0) {
    }
    process.wait();
    return took;
  };

  // The first launch, not counted, gives the command line.
  std::ofstream(instance / "hold") << "";
  ours();
  const int rounds = bench::bench_rounds(15);
  std::vector<double> ours_ms;
  std::vector<double> ref_ms;
  // The launcher's own processor time over our launches (the game's is its
  // child's, on both sides alike).
  const pid_t launcher_pid = launcher.process.pid();
  std::uint64_t launcher_ticks = 0;
  const auto ours_counted = [&] {
    const std::uint64_t before = bench::cpu_ticks(launcher_pid);
    const double took = ours();
    launcher_ticks += bench::cpu_ticks(launcher_pid) - before;
    return took;
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      ours_ms.push_back(ours_counted());
      ref_ms.push_back(reference());
    } else {
      ref_ms.push_back(reference());
      ours_ms.push_back(ours_counted());
    }
  }
  std::vector<double> added;
  for (std::size_t i = 0; i < ours_ms.size(); ++i) {
    added.push_back(ours_ms[i] - ref_ms[i]);
  }
  std::cout << fmt::format("launch_first_line {:.1f} {:.1f} {:+.1f} <=+20ms_quiet load {:.1f}\n",
                           median(ours_ms), median(ref_ms), median(added), bench::load_average());
  std::cout << fmt::format("launch_first_line launcher cpu {:.1f} ms per launch\n",
                           1000.0 * static_cast<double>(launcher_ticks) /
                               static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                               static_cast<double>(std::max(rounds, 1)));
  events.reset();
  return 0;
} catch (const std::exception &e) {
  std::fprintf(stderr, "launch_bench: %s\n", e.what());
  return 1;
}
