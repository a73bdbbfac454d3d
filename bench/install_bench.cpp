// A whole version installed through the headless bridge, against curl.
//
// A version shaped like 1.20.1 (the asset index's names and sizes from the
// pinned real index, 41 libraries, two of them native jars, a 27 MB client
// jar; random bytes) is served by nginx on 127.0.0.1. The real launcher runs
// headless on an empty data root with every service pointed at nginx. Lines:
//   install_empty_root   `install` over the bridge on a fresh data root, against
//                        curl --parallel --parallel-max 16 fetching the same
//                        files into an empty folder, in interleaved pairs
//                        (TOLVA_BENCH_ROUNDS, 5 by default); medians of both
//                        and of the pairs' ratios (target: at most 0.7x quiet,
//                        0.85x loaded);
//   install_vs_floor     the same installs against bench/floor_downloader
//                        --store over the same files (16 blocking transfers,
//                        SHA-1 while receiving, the store's per-file calls),
//                        in the same rounds (target: processor time at most
//                        1.15x the floor's);
//   install_cpu_floor    curl16's processor time plus SHA-1 of the same bytes
//                        on one core (timed beside each curl run), the least
//                        any launcher that checks what it fetches can spend,
//                        and the launcher's processor time against it;
//   install_peak_memory  the launcher's peak resident size above its idle size
//                        (target: at most 64 MiB);
//   install_after_memory its resident size 10 s after the install answered (in
//                        the last round), against its idle size, and against
//                        its size after a first network read (the version
//                        list) and its idle trim, which loads the HTTP
//                        library (the goal's reference; target: within 10 %);
//   is_installed         against a stat() of every installed file, in pairs
//                        (target: at most 10 ms), with the bytes the
//                        launcher read;
//   reinstall            `install` again with everything in place, the same way
//                        (target: under 30 ms more and 50 ms of processor
//                        time), back to back;
//   reinstall_after_idle the same, each round after 4 s of idle, once the
//                        launcher has handed back what the one before freed
//                        (5 rounds); is_installed and reinstall run
//                        TOLVA_BENCH_WARM_ROUNDS rounds (the cold rounds, at
//                        least 5, by default); each of the three gives the
//                        launcher's mean processor time per round;
//   is_installed_4x      `is_installed` of a version with four times the asset
//                        objects (a few dozen bytes each), against a stat()
//                        of each of its files (target: at most 10 ms);
//   rehash               `install` again with the `verified` rows gone, so every
//                        stored file is read and hashed, against
//                        `find | xargs -P8 sha1sum` over the same store folder
//                        (target: at most 0.6x; medians of interleaved rounds).
// Every line ends with the load average it was measured at; each row against
// a reference also gives both sides' processor time (user + system) and each
// pair's ratios.
// Needs nginx-light and curl (apt-get install nginx-light curl).
//
// Usage: install_bench [asset-index.json] [work folder]
#include "bench_bridge.hpp"
#include "bench_support.hpp"
#include "core/config.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/zip_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using namespace tolva;
using bench::call;
using bench::find_index;
using bench::median;
using bench::proc_value;
using bench::seconds_since;
using bench::SteadyClock;

namespace {

// How long after an install its memory is read.
constexpr int after_settle_s = 10;
// The idle time before each round of the re-install after a while (more than
// the launcher waits before it hands freed memory back), and its rounds.
constexpr int idle_wait_s = 4;
constexpr int idle_rounds = 5;

// One file nginx serves: its path below the web root.
struct Served {
  std::string path;
  std::uint64_t size = 0;
  std::string sha1;
};

Served write_served(const fs::path &www, const std::string &path, const std::string &bytes) {
  fs::create_directories((www / path).parent_path());
  std::ofstream(www / path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return {path, bytes.size(), core::sha1_hex(bytes)};
}

// The web root: objects by hash at its top, libraries below "libs", the
// client jar, the index, the version file and the manifest below "meta".
// Returns every file of the install (the manifest and version file included).
std::vector<Served> build_www(const fs::path &index_path, const fs::path &www,
                              const std::string &base, std::uint64_t &object_bytes,
                              std::size_t &object_count, std::vector<Served> &x4_objects) {
  std::ifstream in(index_path);
  Json pinned = Json::parse(in);
  bench::Bytes bytes;
  std::vector<Served> served;
  std::map<std::string, std::string> renamed; // pinned hash -> hash of our bytes
  Json objects = Json::object();
  object_bytes = 0;
  for (const auto &[name, object] : pinned.at("objects").items()) {
    const std::string old = object.at("hash");
    const std::uint64_t size = object.at("size");
    auto found = renamed.find(old);
    if (found == renamed.end()) {
      std::string content = bytes.next(size);
      std::string hash = core::sha1_hex(content);
      served.push_back(write_served(www, hash.substr(0, 2) + "/" + hash, content));
      found = renamed.emplace(old, hash).first;
      object_bytes += size;
    }
    objects[name] = {{"hash", found->second}, {"size", size}};
  }
  object_count = renamed.size();
  std::string index = Json{{"objects", objects}}.dump();
  Served index_file = write_served(www, "meta/indexes/5.json", index);
  served.push_back(index_file);

  Json libraries = Json::array();
  for (int i = 0; i < 39; ++i) {
    // 20 KB to about 2 MB, about 25 MB in all.
    std::uint64_t size = 20'000 + (static_cast<std::uint64_t>(i) * 7919 * 131) % 2'000'000;
    std::string path = "libs/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + ".jar";
    Served lib = write_served(www, path, bytes.next(size));
    served.push_back(lib);
    libraries.push_back({{"name", "bench.lib:lib" + std::to_string(i) + ":1.0"},
                         {"downloads",
                          {{"artifact",
                            {{"path", path},
                             {"sha1", lib.sha1},
                             {"size", lib.size},
                             {"url", base + "/" + path}}}}}});
  }
  for (int i = 0; i < 2; ++i) {
    fs::path jar = www / "libs" / ("natives" + std::to_string(i) + "-linux.jar");
    fs::create_directories(jar.parent_path());
    test::ZipWriter writer(jar);
    writer.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
    for (int k = 0; k < 4; ++k) {
      writer.add("linux/x64/org/lwjgl/lib" + std::to_string(i) + "_" + std::to_string(k) + ".so",
                 bytes.next(300'000), test::ZipCompression::stored);
    }
    writer.close();
    std::ifstream file(jar, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), {});
    std::string path = "libs/" + jar.filename().string();
    served.push_back({path, content.size(), core::sha1_hex(content)});
    libraries.push_back({{"name", "org.lwjgl:lwjgl" + std::to_string(i) + ":3.3.1"},
                         {"natives", {{"linux", "natives-linux"}}},
                         {"downloads",
                          {{"classifiers",
                            {{"natives-linux",
                              {{"sha1", served.back().sha1},
                               {"size", content.size()},
                               {"url", base + "/" + path}}}}}}}});
  }
  Served client = write_served(www, "client/client.jar", bytes.next(27'000'000));
  served.push_back(client);

  Json version{
      {"id", "1.20.1"},
      {"type", "release"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex",
       {{"id", "5"},
        {"sha1", index_file.sha1},
        {"size", index_file.size},
        {"totalSize", object_bytes},
        {"url", base + "/meta/indexes/5.json"}}},
      {"assets", "5"},
      {"downloads",
       {{"client",
         {{"sha1", client.sha1}, {"size", client.size}, {"url", base + "/client/client.jar"}}}}},
      {"libraries", libraries}};
  Served version_file = write_served(www, "meta/v1/1.20.1.json", version.dump());
  served.push_back(version_file);

  // The same version with four times the asset objects, each a few dozen
  // bytes (what the check costs grows with the files, not their bytes),
  // installed once for the is_installed_4x row and never compared with curl.
  Json x4_objects_json = Json::object();
  std::size_t n = 0;
  for (const auto &[name, object] : pinned.at("objects").items()) {
    for (int copy = 0; copy < 4; ++copy) {
      std::string content = bytes.next(24 + (n++ % 40));
      std::string hash = core::sha1_hex(content);
      x4_objects.push_back(write_served(www, hash.substr(0, 2) + "/" + hash, content));
      x4_objects_json["x4/" + std::to_string(copy) + "/" + name] = {{"hash", hash},
                                                                    {"size", content.size()}};
    }
  }
  Served x4_index = write_served(www, "meta/indexes/5x4.json",
                                 Json{{"objects", std::move(x4_objects_json)}}.dump());
  Json x4_version = version;
  x4_version["id"] = "bench-x4";
  x4_version["assets"] = "5x4";
  x4_version["assetIndex"] = {{"id", "5x4"},
                              {"sha1", x4_index.sha1},
                              {"size", x4_index.size},
                              {"url", base + "/meta/indexes/5x4.json"}};
  Served x4_version_file = write_served(www, "meta/v1/bench-x4.json", x4_version.dump());
  Json manifest{{"latest", {{"release", "1.20.1"}, {"snapshot", "1.20.1"}}},
                {"versions",
                 {{{"id", "1.20.1"},
                   {"type", "release"},
                   {"url", base + "/meta/v1/1.20.1.json"},
                   {"releaseTime", "2023-06-12T13:25:51+00:00"},
                   {"sha1", version_file.sha1}},
                  {{"id", "bench-x4"},
                   {"type", "release"},
                   {"url", base + "/meta/v1/bench-x4.json"},
                   {"releaseTime", "2023-06-12T13:25:51+00:00"},
                   {"sha1", x4_version_file.sha1}}}}};
  served.push_back(write_served(www, "meta/mc/game/version_manifest_v2.json", manifest.dump()));
  return served;
}

// Test settings that send every service of the build to nginx.
Json launcher_config(const std::string &base, int port) {
  Json out = bench::service_bases(base);
  out["mirror_bases"] = Json::array();
  out["updater_endpoint"] = base + "/updates/latest.json";
  Json analytics = core::build_settings().at("analytics_config");
  analytics["host"] = base + "/analytics";
  out["analytics_config"] = analytics;
  out["resources_base"] = base;
  out["assets_host"] = "127.0.0.1:" + std::to_string(port);
  out["piston_meta_base"] = base + "/meta";
  out["reveal_delay_ms"] = 600000;
  return out;
}

// Forgets every confirmed file, as a damaged or replaced database would, with
// the launcher running (the database is shared under SQLite's own locks).
void forget_verified_rows(const fs::path &database) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("opening " + database.string());
  }
  sqlite3_busy_timeout(db, 10'000);
  char *message = nullptr;
  int rc = sqlite3_exec(db, "DELETE FROM verified", nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("forgetting the verified rows: " + text);
  }
}

// The reference re-hash: every file below `folder`, 32 to a sha1sum, eight at
// a time.
bench::Measure sha1sum_folder(const fs::path &folder) {
  core::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"/bin/sh", "-c",
                  "find \"$1\" -type f -print0 | xargs -0 -P8 -n 32 sha1sum > /dev/null", "sh",
                  folder.string()};
  options.null_stdin = true;
  return bench::timed_run(options, "sha1sum");
}

// What SHA-1 of every fetched file costs this machine on one core, in the
// 16 KiB pieces libcurl hands a transfer's bytes over in, from a buffer in
// cache as a received block is: the digest work the launcher must do and
// curl does not. curl's processor time plus this is the floor of the cold
// install's.
bench::Measure sha1_pass(const std::vector<Served> &files) {
  constexpr std::size_t piece = std::size_t{16} * 1024;
  const std::string block = bench::Bytes().next(8 * piece);
  return bench::measure_self([&] {
    for (const Served &file : files) {
      core::Hasher hasher(core::DigestKind::sha1);
      // Pieces taken in turn from a 128 KiB block, as from a receive buffer.
      for (std::uint64_t done = 0; done < file.size; done += piece) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, file.size - done));
        hasher.update(block.data() + done % block.size(), size);
      }
      if (hasher.hex().size() != 40) {
        throw std::runtime_error("no SHA-1");
      }
    }
  });
}

// bench/floor_downloader over the same files into an empty folder below
// `work`, with the store's per-file calls: 16 blocking transfers, SHA-1 as
// the bytes arrive, the least the launcher's design can spend.
bench::Measure run_floor(const fs::path &work, const std::string &base,
                         const std::vector<Served> &files) {
  const fs::path list = work / "floor.list";
  {
    std::ofstream out(list);
    for (const Served &file : files) {
      out << file.sha1 << ' ' << file.path << '\n';
    }
  }
  const fs::path out = work / "floor-out";
  fs::remove_all(out);
  fs::remove_all(out.string() + "-linked");
  core::ProcessOptions options;
  options.program = TOLVA_FLOOR_EXE;
  options.args = {TOLVA_FLOOR_EXE, "--store", base, list.string(), out.string()};
  options.null_stdin = true;
  ::sync();
  const bench::Measure took = bench::timed_run(options, "floor_downloader");
  fs::remove_all(out);
  fs::remove_all(out.string() + "-linked");
  return took;
}

// TOLVA_BENCH_ROWS ("install_empty_root,reinstall") names the rows to run
// after the cold installs (all by default), so a traced run profiles one
// kind of call.
bool row_wanted(std::string_view name) {
  const char *rows = std::getenv("TOLVA_BENCH_ROWS");
  if (!rows || !*rows) {
    return true;
  }
  std::string_view list(rows);
  while (!list.empty()) {
    auto comma = list.find(',');
    if (list.substr(0, comma) == name) {
      return true;
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

// TOLVA_BENCH_SMAPS (a path prefix) keeps the launcher's memory map with
// each mapping's resident size, idle and after an install, to show what
// stays.
void keep_smaps(pid_t pid, const char *when) {
  const char *prefix = std::getenv("TOLVA_BENCH_SMAPS");
  if (!prefix || !*prefix) {
    return;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream(std::string(prefix) + "-" + when) << in.rdbuf();
}

} // namespace

int main(int argc, char **argv) try {
  auto index = find_index(argc, argv);
  fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tolva-install-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  int port = bench::free_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::uint64_t object_bytes = 0;
  std::size_t object_count = 0;
  auto www = work / "www";
  std::vector<Served> x4_objects;
  auto files = build_www(index, www, base, object_bytes, object_count, x4_objects);
  std::fprintf(stderr, "%zu files, %zu objects of %.1f MiB, under %s\n", files.size(), object_count,
               static_cast<double>(object_bytes) / (1 << 20), work.c_str());
  auto nginx = bench::start_nginx(work, www, port);
  // A run that throws (a failed install) stops nginx too: left running, it
  // would keep serving from the work folder for good.
  struct StopNginx {
    core::Process &nginx;
    bool stopped = false;
    void stop() {
      if (!std::exchange(stopped, true)) {
        nginx.terminate_then_kill(std::chrono::seconds(5));
      }
    }
    ~StopNginx() {
      try {
        stop();
      } catch (const std::exception &error) {
        std::fprintf(stderr, "stopping nginx: %s\n", error.what());
      }
    }
  } stop_nginx{nginx};

  std::vector<std::string> paths;
  for (const auto &file : files) {
    paths.push_back(file.path);
  }
  const Json spec{{"game", "1.20.1"}};
  const Json config = launcher_config(base, port);

  // Cold installs in pairs with curl, each on a fresh data root, the order
  // alternating, so a busy spell of the machine falls on both sides alike.
  // The last round's launcher stays for the warm rows.
  const int rounds = bench::bench_rounds(5);
  bench::PairedRow cold_row("install_empty_root", "curl16", "ratio<=0.7 quiet, <=0.85 loaded");
  // The same installs against the floor downloader with the store's calls:
  // its processor-time ratio is the one held to a goal.
  bench::PairedRow floor_row("install_vs_floor", "floor16+store", "cpu ratio<=1.15");
  double last_cold = 0;
  std::vector<double> digest_costs;
  std::uint64_t idle_kib = 0;
  std::uint64_t idle_anon_kib = 0;
  std::uint64_t ready_kib = 0;
  std::uint64_t ready_anon_kib = 0;
  std::uint64_t peak_kib = 0;
  std::uint64_t after_kib = 0;
  std::uint64_t after_anon_kib = 0;
  fs::path home;
  std::optional<bench::HeadlessLauncher> launcher;
  for (int round = 0; round < rounds; ++round) {
    auto curl_pass = [&] {
      cold_row.ref(bench::run_curl(work, base, paths));
      fs::remove_all(work / "curl-out");
      digest_costs.push_back(sha1_pass(files).cpu.total());
      floor_row.ref(run_floor(work, base, files));
    };
    if (round % 2 == 0) {
      curl_pass();
    }
    home = work / ("home" + std::to_string(round));
    launcher.emplace(bench::start_headless_launcher(home, config));
    // Idle: the bridge answers and nothing else runs.
    launcher->call("app_version", Json::object());
    const pid_t pid = launcher->process.pid();
    idle_kib = proc_value(pid, "status", "VmRSS:");
    idle_anon_kib = proc_value(pid, "status", "RssAnon:");
    keep_smaps(pid, "idle");
    if (round + 1 == rounds) {
      // The launcher loads its HTTP library (and with it TLS) on its first
      // network read, which a player's launcher makes at once for the
      // version list. What an install leaves behind is also read against
      // the launcher after that read and its idle trim.
      launcher->call("list_versions", Json::object());
      std::this_thread::sleep_for(std::chrono::seconds(idle_wait_s));
      ready_kib = proc_value(pid, "status", "VmRSS:");
      ready_anon_kib = proc_value(pid, "status", "RssAnon:");
      keep_smaps(pid, "ready");
    }
    ::sync();
    auto start = SteadyClock::now();
    Json reply;
    // The launcher outlives the install: its processor time from /proc.
    const bench::Measure cold = bench::measure_process(pid, [&] {
      reply = launcher->call("install", {{"spec", spec}, {"operationId", "bench"}});
    });
    cold_row.ours(cold);
    floor_row.ours(cold);
    last_cold = cold.wall;
    if (!reply.value("ok", false) || !reply["value"]["failures"].empty()) {
      throw std::runtime_error("install failed: " + reply.dump());
    }
    peak_kib = proc_value(pid, "status", "VmHWM:");
    if (round + 1 == rounds) {
      // The launcher hands back what the install freed once it has
      // answered; what stays is read where a player would see it, a while
      // after the install.
      std::this_thread::sleep_until(start + std::chrono::seconds(after_settle_s) +
                                    std::chrono::duration_cast<SteadyClock::duration>(
                                        std::chrono::duration<double>(last_cold)));
    }
    after_kib = proc_value(pid, "status", "VmRSS:");
    after_anon_kib = proc_value(pid, "status", "RssAnon:");
    keep_smaps(pid, "after");
    if (round == 0) {
      std::fprintf(stderr, "install: %s\n", reply["value"].dump().c_str());
    }
    if (round % 2 == 1) {
      curl_pass();
    }
    cold_row.print_last_pair();
    if (round + 1 < rounds) {
      launcher->stop();
      fs::remove_all(home);
    }
  }
  cold_row.print();
  floor_row.print();
  {
    // The floor: no launcher can spend less than curl on the same bytes and
    // also hash them.
    const double curl_cpu = cold_row.median_cpu(false);
    const double digest = median(digest_costs);
    const double floor = curl_cpu + digest;
    std::printf("%-20s curl16 cpu %.3fs + SHA-1 of the same bytes %.3fs = %.3fs (%.2fx curl16); "
                "ours %.3fs, %.2fx the floor\n",
                "install_cpu_floor", curl_cpu, digest, floor, floor / std::max(curl_cpu, 1e-6),
                cold_row.median_cpu(true), cold_row.median_cpu(true) / std::max(floor, 1e-6));
  }
  const std::string &bridge = launcher->bridge;
  const std::string &token = launcher->token;
  const pid_t pid = launcher->process.pid();
  std::printf("%-20s %8.1fMiB above idle (idle %.1f MiB, peak %.1f MiB) target<=64MiB\n",
              "install_peak_memory", static_cast<double>(peak_kib - idle_kib) / 1024,
              static_cast<double>(idle_kib) / 1024, static_cast<double>(peak_kib) / 1024);
  std::printf("%-20s %8.1f%% above the idle launcher (idle %.1f MiB, after %.1f MiB)\n",
              "install_after_memory",
              100.0 * (static_cast<double>(after_kib) - static_cast<double>(idle_kib)) /
                  static_cast<double>(idle_kib),
              static_cast<double>(idle_kib) / 1024, static_cast<double>(after_kib) / 1024);
  std::printf("%-20s %8.1fMiB anonymous, %.1f MiB file-backed above idle\n", "install_after_memory",
              (static_cast<double>(after_anon_kib) - static_cast<double>(idle_anon_kib)) / 1024,
              (static_cast<double>(after_kib - after_anon_kib) -
               static_cast<double>(idle_kib - idle_anon_kib)) /
                  1024);
  std::printf("%-20s %8.1f%% above the launcher after its first network read (then %.1f MiB, "
              "after %.1f MiB; %.1f MiB anonymous) target<=10%%\n",
              "install_after_memory",
              100.0 * (static_cast<double>(after_kib) - static_cast<double>(ready_kib)) /
                  static_cast<double>(ready_kib),
              static_cast<double>(ready_kib) / 1024, static_cast<double>(after_kib) / 1024,
              (static_cast<double>(after_anon_kib) - static_cast<double>(ready_anon_kib)) / 1024);

  // The stat pass: every file the check or a re-install could look at.
  fs::path root = home / "root";
  auto stat_pass = [&](const std::vector<Served> &of = {}) {
    auto begin = SteadyClock::now();
    for (const auto &file : of.empty() ? files : of) {
      struct stat st {};
      ::stat((root / "store" / "assets" / file.path).c_str(), &st);
      if (file.path.size() > 3 && file.path[2] == '/') {
        ::stat((root / "assets" / "objects" / file.path).c_str(), &st);
      }
    }
    return seconds_since(begin);
  };
  // TOLVA_BENCH_WARM_ROUNDS sets the warm rows' rounds on their own: they
  // are short, and on a busy machine their processor time needs many.
  const char *warm = std::getenv("TOLVA_BENCH_WARM_ROUNDS");
  const int warm_rounds = warm && *warm ? std::max(1, std::atoi(warm)) : std::max(rounds, 5);
  for (const char *name : {"is_installed", "reinstall", "reinstall_after_idle"}) {
    if (!row_wanted(name)) {
      continue;
    }
    const bool after_idle = std::string(name) == "reinstall_after_idle";
    const bool reinstall = after_idle || std::string(name) == "reinstall";
    std::vector<double> ours;
    std::vector<double> stats;
    std::uint64_t read = 0;
    // The launcher's own processor time: on a busy machine the wall times
    // of both sides mostly measure the wait for a core.
    const std::uint64_t ticks_before = bench::cpu_ticks(pid);
    for (int round = 0; round < (after_idle ? idle_rounds : warm_rounds); ++round) {
      if (after_idle) {
        // Long enough for the launcher to have handed back what the last
        // operation freed: the re-install then starts as a player's would,
        // after a while.
        std::this_thread::sleep_for(std::chrono::seconds(idle_wait_s));
      }
      bench::wait_until_quiet(pid);
      stats.push_back(stat_pass());
      std::uint64_t before = proc_value(pid, "io", "rchar: ");
      auto begin = SteadyClock::now();
      Json answer = reinstall
                        ? call(bridge, token, "install", {{"spec", spec}, {"operationId", "again"}})
                        : call(bridge, token, "is_installed", {{"spec", spec}});
      ours.push_back(seconds_since(begin));
      read = proc_value(pid, "io", "rchar: ") - before;
      if (!answer.value("ok", false)) {
        throw std::runtime_error(std::string(name) + " failed: " + answer.dump());
      }
      if (round == 0) {
        std::fprintf(stderr, "%s: %s\n", name, answer["value"].dump().c_str());
      }
    }
    std::vector<double> added;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      added.push_back(ours[i] - stats[i]);
    }
    // The goals: a re-install at most 30 ms beyond the stat pass and 50 ms
    // of processor time; the check at most 10 ms.
    std::printf("%-20s %9.3fs %9.3fs  stat%+.3fs target %s load %.1f\n", name, median(ours),
                median(stats), median(added),
                reinstall ? "ours<=stat+0.030s, cpu<=50ms" : "ours<=0.010s", bench::load_average());
    std::printf("%-20s %llu bytes read by the launcher (objects hold %llu), %.0f ms of CPU "
                "each\n",
                name, static_cast<unsigned long long>(read),
                static_cast<unsigned long long>(object_bytes),
                1000.0 * static_cast<double>(bench::cpu_ticks(pid) - ticks_before) /
                    static_cast<double>(::sysconf(_SC_CLK_TCK)) / static_cast<double>(ours.size()));
    std::fflush(stdout);
  }

  // The same files read back whole, both ways, with the page cache as warm
  // for one as for the other.
  bench::PairedRow rehash_row("rehash", "xargs-P8-sha1sum", "ratio<=0.6");
  for (int round = 0; round < (row_wanted("rehash") ? 5 : 0); ++round) {
    rehash_row.ref(sha1sum_folder(root / "store"));
    forget_verified_rows(root / "launcher.db");
    Json answer;
    rehash_row.ours(bench::measure_process(pid, [&] {
      answer = call(bridge, token, "install", {{"spec", spec}, {"operationId", "rehash"}});
    }));
    if (!answer.value("ok", false) || !answer["value"]["failures"].empty() ||
        answer["value"].value("fetched", -1) != 0) {
      throw std::runtime_error("rehash failed: " + answer.dump());
    }
    if (round == 0) {
      std::fprintf(stderr, "rehash: %s\n", answer["value"].dump().c_str());
    }
    rehash_row.print_last_pair();
  }
  rehash_row.print();

  // The check of a version with four times the asset objects (installed
  // once here, untimed, after the re-hash so that its objects are not in
  // that row's store folder), against a stat() of each of its files.
  if (row_wanted("is_installed_4x")) {
    const Json x4_spec{{"game", "bench-x4"}};
    Json installed = call(bridge, token, "install", {{"spec", x4_spec}, {"operationId", "x4"}});
    if (!installed.value("ok", false) || !installed["value"]["failures"].empty()) {
      throw std::runtime_error("installing bench-x4 failed: " + installed.dump());
    }
    std::vector<Served> x4_files = x4_objects;
    for (const auto &file : files) {
      if (file.path.size() <= 3 || file.path[2] != '/') {
        x4_files.push_back(file); // the libraries, the client and the documents
      }
    }
    std::vector<double> ours;
    std::vector<double> stats;
    const std::uint64_t ticks_before = bench::cpu_ticks(pid);
    for (int round = 0; round < warm_rounds; ++round) {
      bench::wait_until_quiet(pid);
      stats.push_back(stat_pass(x4_files));
      auto begin = SteadyClock::now();
      Json answer = call(bridge, token, "is_installed", {{"spec", x4_spec}});
      ours.push_back(seconds_since(begin));
      if (!answer.value("ok", false) || answer["value"] != true) {
        throw std::runtime_error("is_installed_4x: " + answer.dump());
      }
    }
    std::printf("%-20s %9.3fs %9.3fs  %zu objects, target ours<=0.010s load %.1f, %.0f ms of CPU "
                "each\n",
                "is_installed_4x", median(ours), median(stats), x4_objects.size(),
                bench::load_average(),
                1000.0 * static_cast<double>(bench::cpu_ticks(pid) - ticks_before) /
                    static_cast<double>(::sysconf(_SC_CLK_TCK)) / static_cast<double>(ours.size()));
    std::fflush(stdout);
  }

  launcher->stop();
  stop_nginx.stop();
  fs::remove_all(work);
  return 0;
} catch (const std::exception &e) {
  std::fprintf(stderr, "install_bench: %s\n", e.what());
  return 1;
}
