// Download-set throughput against a real web server on loopback.
//
// A file set shaped like a real asset index (the sizes of the pinned index,
// random bytes) is served by nginx on 127.0.0.1. Two measurements:
//   download_set_empty_store  download_set into an empty store, against
//                             curl --parallel --parallel-max 16 into an empty
//                             folder in the same run (target: at most 1.15x);
//   download_set_all_stored   the same set again with everything stored,
//                             against a stat() of every file (target: under
//                             50 ms, and no file content read).
// Each line: name ours ref ratio target. Needs nginx (bench/setup) and curl.
//
// Usage: download_set_bench [asset-index.json] [work folder]
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "fetch/download_set.hpp"
#include "store/launcher.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tolva;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Object {
  std::string hash; // the name the server uses
  std::uint64_t size = 0;
  std::string sha1; // of the random bytes actually served
};

fs::path find_index(int argc, char **argv) {
  if (argc > 1) {
    return argv[1];
  }
  for (fs::path base : {fs::path(TOLVA_SOURCE_DIR) / "..", fs::path(TOLVA_SOURCE_DIR) / "../.."}) {
    auto candidate = base / "shared/data/asset-index-5.json";
    if (fs::exists(candidate)) {
      return candidate;
    }
  }
  throw std::runtime_error("asset-index-5.json not found; pass its path");
}

std::vector<Object> read_objects(const fs::path &index) {
  std::ifstream in(index);
  auto json = Json::parse(in);
  std::map<std::string, std::uint64_t> unique;
  for (const auto &[name, object] : json.at("objects").items()) {
    unique[object.at("hash").get<std::string>()] = object.at("size").get<std::uint64_t>();
  }
  std::vector<Object> out;
  for (const auto &[hash, size] : unique) {
    out.push_back({hash, size, {}});
  }
  return out;
}

// Fast reproducible bytes (xorshift), hashed while written.
void write_objects(const fs::path &www, std::vector<Object> &objects) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<char> buffer;
  for (auto &object : objects) {
    buffer.resize(object.size + 8);
    for (std::size_t i = 0; i < object.size; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(buffer.data() + i, &state, 8);
    }
    auto folder = www / object.hash.substr(0, 2);
    fs::create_directories(folder);
    std::ofstream(folder / object.hash, std::ios::binary)
        .write(buffer.data(), static_cast<std::streamsize>(object.size));
    object.sha1 = core::sha1_hex(std::string_view(buffer.data(), object.size));
  }
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

core::Process start_nginx(const fs::path &work, const fs::path &www, int port) {
  auto conf = work / "nginx.conf";
  std::ofstream(conf) << "daemon off;\nworker_processes 4;\npid " << (work / "nginx.pid").string()
                      << ";\nerror_log " << (work / "error.log").string()
                      << " warn;\nevents { worker_connections 1024; }\n"
                         "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                         "  keepalive_requests 100000;\n"
                         "  client_body_temp_path "
                      << (work / "tmp").string() << ";\n  proxy_temp_path "
                      << (work / "tmp").string() << ";\n  fastcgi_temp_path "
                      << (work / "tmp").string() << ";\n  uwsgi_temp_path "
                      << (work / "tmp").string() << ";\n  scgi_temp_path "
                      << (work / "tmp").string() << ";\n  server {\n    listen 127.0.0.1:" << port
                      << ";\n    root " << www.string() << ";\n  }\n}\n";
  fs::create_directories(work / "tmp");
  core::ProcessOptions options;
  options.program = "nginx";
  options.args = {
      "nginx", "-p", work.string(), "-c", conf.string(), "-e", (work / "error.log").string()};
  options.null_stdin = true;
  auto process = core::Process::spawn(options);
  // nginx gives no readiness signal; connect until it listens (bounded).
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (up) {
      return process;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("nginx did not start; see " + (work / "error.log").string());
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double run_curl(const fs::path &work, const std::string &base, const std::vector<Object> &objects) {
  auto out = work / "curl-out";
  fs::remove_all(out);
  fs::create_directories(out);
  auto config = work / "curl.conf";
  {
    std::ofstream list(config);
    for (const auto &object : objects) {
      auto path = object.hash.substr(0, 2) + "/" + object.hash;
      list << "url = \"" << base << "/" << path << "\"\noutput = \"" << (out / path).string()
           << "\"\n";
    }
  }
  core::ProcessOptions options;
  options.program = "curl";
  options.args = {"curl",     "--parallel",          "--parallel-max", "16", "--create-dirs",
                  "--silent", "--no-progress-meter", "--fail",         "-K", config.string()};
  options.null_stdin = true;
  ::sync(); // earlier rounds' writeback must not land in this one
  auto start = SteadyClock::now();
  auto status = core::Process::spawn(options).wait();
  auto took = seconds_since(start);
  if (!status.success()) {
    throw std::runtime_error("curl failed: " + status.describe());
  }
  return took;
}

struct NullSink final : fetch::ProgressSink {
  void report_progress(const fetch::DownloadProgress &) override {}
};

std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  return 0;
}

void print(const char *name, double ours, double ref, const char *target) {
  std::printf("%-26s %8.3fs %8.3fs %6.2f %s\n", name, ours, ref, ours / ref, target);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) try {
  auto index = find_index(argc, argv);
  fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tolva-fetch-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  auto objects = read_objects(index);
  std::uint64_t total = 0;
  for (const auto &object : objects) {
    total += object.size;
  }
  std::fprintf(stderr, "writing %zu objects, %.1f MiB, under %s\n", objects.size(),
               static_cast<double>(total) / (1 << 20), work.c_str());
  auto www = work / "www";
  write_objects(www, objects);

  int port = free_port();
  auto nginx = start_nginx(work, www, port);
  auto base = "http://127.0.0.1:" + std::to_string(port);

  std::vector<fetch::DownloadItem> items;
  for (const auto &object : objects) {
    items.push_back(
        {base + "/" + object.hash.substr(0, 2) + "/" + object.hash, object.sha1, object.size});
  }
  auto open = [&](const fs::path &root) {
    auto store = store::open_store(root, {});
    store->fetch.mirrors.hosts.assets = "127.0.0.1:" + std::to_string(port);
    return store;
  };

  // Best of five for each side, alternating, so neither profits from a
  // warmer cache or a quieter moment.
  double ours = 1e9;
  double ref = 1e9;
  std::shared_ptr<store::Store> last;
  for (int round = 0; round < 5; ++round) {
    auto curl_took = run_curl(work, base, objects);
    ref = std::min(ref, curl_took);
    auto root = work / ("data" + std::to_string(round));
    fs::remove_all(work / ("data" + std::to_string(round - 1)));
    last = open(root);
    NullSink sink;
    ::sync();
    auto start = SteadyClock::now();
    auto tally = fetch::download_set(sink, items, last->fetch, *last);
    auto took = seconds_since(start);
    ours = std::min(ours, took);
    std::fprintf(stderr, "round %d: ours %.3fs curl %.3fs\n", round, took, curl_took);
    if (!tally.failures.empty() || tally.fetched != items.size()) {
      throw std::runtime_error("download_set failed: " + std::to_string(tally.failures.size()) +
                               " failures, first " +
                               (tally.failures.empty() ? "" : tally.failures[0].second));
    }
  }
  print("download_set_empty_store", ours, ref, "ratio<=1.15");

  // Everything stored: the verified rows vouch for every file.
  double stored = 1e9;
  double stat_all = 1e9;
  std::uint64_t read_bytes = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = SteadyClock::now();
    for (const auto &item : items) {
      struct stat st {};
      auto rel = item.url.substr(base.size() + 1);
      ::stat((last->fetch.store_dir / "assets" / rel).c_str(), &st);
    }
    stat_all = std::min(stat_all, seconds_since(start));
    NullSink sink;
    auto before = bytes_read_so_far();
    start = SteadyClock::now();
    auto tally = fetch::download_set(sink, items, last->fetch, *last);
    stored = std::min(stored, seconds_since(start));
    read_bytes = bytes_read_so_far() - before;
    if (tally.cached != items.size()) {
      throw std::runtime_error("not every item was cached");
    }
  }
  print("download_set_all_stored", stored, stat_all, "ours<0.050s");
  std::fprintf(stderr, "bytes read during the stored run: %llu (files hold %llu)\n",
               static_cast<unsigned long long>(read_bytes), static_cast<unsigned long long>(total));
  nginx.terminate_then_kill(std::chrono::seconds(5));
  fs::remove_all(work);
  return 0;
} catch (const std::exception &error) {
  std::cerr << "download_set_bench: " << error.what() << "\n";
  return 1;
}
