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
// Each line: name ours ref ratio target load, then both sides' processor
// time. TOLVA_BENCH_FILES=N takes the first N objects only. With
// TOLVA_BENCH_STRACE=1 it instead counts the system calls per file of one
// set into an empty store against curl's (strace -c -f of each), and ends.
// Needs nginx (bench/setup) and curl (and strace for the counts).
//
// With TOLVA_BENCH_TLS=1 it instead runs the rows over TLS (a certificate
// made for the run), from nginx offering HTTP/2 and from nginx with HTTP/1.1
// only, each against curl --parallel --parallel-max 16 with --http2 or
// --http1.1 in interleaved pairs (target: at most 1.0x), and prints the
// connections each side's run used:
//   download_set_h2_206, download_set_h2_1506_small      HTTP/2
//   download_set_h1tls_206, download_set_h1tls_1506_small HTTP/1.1
//   download_set_h2_1.20.1, download_set_h1tls_1.20.1     both
// where 206 is the first 206 objects, 1506_small the 1,506 smallest, and
// 1.20.1 every object with the libraries and client jar of install_bench's
// version. TOLVA_BENCH_SETS=206,1506_small picks sets by name.
//
// Usage: download_set_bench [asset-index.json] [work folder]
#include "app/launcher.hpp"
#include "bench_support.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/system.hpp"
#include "fetch/download_set.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tolva;
using bench::find_index;
using bench::seconds_since;
using bench::SteadyClock;

namespace {

struct Object {
  std::string hash; // the name the server uses
  std::uint64_t size = 0;
  std::string sha1; // of the random bytes actually served
};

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

// Reproducible bytes, hashed while written.
void write_objects(const fs::path &www, std::vector<Object> &objects) {
  bench::Bytes bytes;
  for (auto &object : objects) {
    std::string content = bytes.next(object.size);
    auto folder = www / object.hash.substr(0, 2);
    fs::create_directories(folder);
    std::ofstream(folder / object.hash, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    object.sha1 = core::sha1_hex(content);
  }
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

// The rows over TLS (see the head of this file).
int tls_rows(const std::vector<Object> &objects, const fs::path &work) {
  std::vector<Object> first(
      objects.begin(),
      objects.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(206, objects.size())));
  std::vector<Object> smallest = objects;
  std::stable_sort(smallest.begin(), smallest.end(),
                   [](const Object &a, const Object &b) { return a.size < b.size; });
  smallest.resize(std::min<std::size_t>(1506, smallest.size()));
  // A 1.20.1 install's files: every object of the index, and the libraries
  // and client jar of install_bench's version (39 jars of 20 KB to 2 MB, two
  // native jars of 1.2 MB, 27 MB).
  std::vector<Object> release = objects;
  for (int i = 0; i < 39; ++i) {
    release.push_back({"lib" + std::to_string(i),
                       20'000 + (static_cast<std::uint64_t>(i) * 7919 * 131) % 2'000'000,
                       {}});
  }
  for (int i = 0; i < 2; ++i) {
    release.push_back({"natives" + std::to_string(i), 1'200'000, {}});
  }
  release.push_back({"client", 27'000'000, {}});
  // Each object written once, whichever sets hold it.
  std::map<std::string, Object> served;
  for (const auto *set : {&first, &smallest, &release}) {
    for (const auto &object : *set) {
      served.emplace(object.hash, object);
    }
  }
  std::vector<Object> written;
  for (const auto &[hash, object] : served) {
    written.push_back(object);
  }
  const fs::path www = work / "www";
  write_objects(www, written);
  for (auto &object : written) {
    served[object.hash] = object;
  }
  for (auto *set : {&first, &smallest, &release}) {
    for (auto &object : *set) {
      object = served.at(object.hash);
    }
  }
  const bench::TlsFiles tls = bench::make_loopback_certificate(work);

  struct Server {
    const char *name;
    bool http2;
    const char *curl_option;
    fs::path work;
    int port = 0;
    std::optional<core::Process> nginx;
  };
  Server servers[] = {{"h2", true, "--http2", work / "nginx-h2"},
                      {"h1tls", false, "--http1.1", work / "nginx-h1tls"}};
  for (auto &server : servers) {
    fs::create_directories(server.work);
    server.port = bench::free_port();
    server.nginx =
        bench::start_nginx(server.work, www, server.port, bench::Listen{&tls, server.http2});
  }
  struct Set {
    const char *name;
    const std::vector<Object> *objects;
  };
  const Set sets[] = {{"206", &first}, {"1506_small", &smallest}, {"1.20.1", &release}};
  const int rounds = bench::bench_rounds(5);
  int data = 0;
  const char *chosen = std::getenv("TOLVA_BENCH_SETS");
  for (const auto &set : sets) {
    if (chosen && *chosen &&
        ("," + std::string(chosen) + ",").find(std::string(",") + set.name + ",") ==
            std::string::npos) {
      continue;
    }
    for (auto &server : servers) {
      const std::string host = "127.0.0.1:" + std::to_string(server.port);
      const std::string base = "https://" + host;
      std::vector<fetch::DownloadItem> items;
      std::vector<std::string> paths;
      for (const auto &object : *set.objects) {
        paths.push_back(object.hash.substr(0, 2) + "/" + object.hash);
        items.push_back({base + "/" + paths.back(), object.sha1, object.size});
      }
      const std::string name = std::string("download_set_") + server.name + "_" + set.name;
      bench::PairedRow row(name, std::string("curl16 ") + server.curl_option, "ratio<=1.0");
      const std::vector<std::string> curl_options = {server.curl_option, "--cacert",
                                                     tls.certificate.string()};
      bench::connections_used(server.work);
      for (int round = 0; round < rounds; ++round) {
        std::size_t curl_connections = 0;
        auto curl_pass = [&] {
          row.ref(bench::run_curl(work, base, paths, curl_options));
          curl_connections = bench::connections_used(server.work);
        };
        if (round % 2 == 0) {
          curl_pass();
        }
        const fs::path root = work / ("data" + std::to_string(data++));
        auto store = store::open_store(root, {});
        store->fetch.mirrors.hosts.assets = host;
        net::HttpClientOptions options;
        options.connect_timeout = store->fetch.timeouts.connect;
        options.ca_file = tls.certificate.string();
        store->fetch.client = net::HttpClient(options);
        NullSink sink;
        ::sync();
        fetch::DownloadTally tally;
        row.ours(bench::measure_self(
            [&] { tally = fetch::download_set(sink, items, store->fetch, *store); }));
        const std::size_t our_connections = bench::connections_used(server.work);
        if (round % 2 == 1) {
          curl_pass();
        }
        row.print_last_pair();
        std::fprintf(stderr, "%-26s connections: ours %zu, curl %zu\n", name.c_str(),
                     our_connections, curl_connections);
        if (!tally.failures.empty() || tally.fetched != items.size()) {
          throw std::runtime_error(name + " failed: " + std::to_string(tally.failures.size()) +
                                   " failures, first " +
                                   (tally.failures.empty() ? "" : tally.failures[0].second));
        }
        store.reset();
        fs::remove_all(root);
      }
      row.print();
    }
  }
  for (auto &server : servers) {
    server.nginx->terminate_then_kill(std::chrono::seconds(5));
  }
  fs::remove_all(work);
  return 0;
}

void print(const char *name, double ours, double ref, const char *target) {
  std::printf("%-26s %8.3fs %8.3fs %6.2f %s\n", name, ours, ref, ours / ref, target);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) try {
  // The sets run in this process: with the launcher's allocator settings,
  // as they would in the launcher.
  core::limit_malloc_arenas();
  auto index = find_index(argc, argv);
  fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tolva-fetch-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  auto objects = read_objects(index);
  if (const char *limit = std::getenv("TOLVA_BENCH_FILES"); limit && std::atoi(limit) > 0) {
    objects.resize(std::min(objects.size(), static_cast<std::size_t>(std::atoi(limit))));
  }
  if (const char *tls = std::getenv("TOLVA_BENCH_TLS"); tls && *tls == '1') {
    return tls_rows(objects, work);
  }
  std::uint64_t total = 0;
  for (const auto &object : objects) {
    total += object.size;
  }
  std::fprintf(stderr, "writing %zu objects, %.1f MiB, under %s\n", objects.size(),
               static_cast<double>(total) / (1 << 20), work.c_str());
  auto www = work / "www";
  write_objects(www, objects);

  int port = bench::free_port();
  auto nginx = bench::start_nginx(work, www, port);
  auto base = "http://127.0.0.1:" + std::to_string(port);

  std::vector<fetch::DownloadItem> items;
  std::vector<std::string> paths;
  for (const auto &object : objects) {
    paths.push_back(object.hash.substr(0, 2) + "/" + object.hash);
    items.push_back({base + "/" + paths.back(), object.sha1, object.size});
  }
  auto open = [&](const fs::path &root) {
    auto store = store::open_store(root, {});
    store->fetch.mirrors.hosts.assets = "127.0.0.1:" + std::to_string(port);
    return store;
  };

  if (const char *trace = std::getenv("TOLVA_BENCH_STRACE"); trace && *trace == '1') {
    auto store = open(work / "traced");
    NullSink sink;
    fetch::DownloadTally tally;
    const auto ours = bench::strace_attached(::getpid(), work / "ours.strace", [&] {
      tally = fetch::download_set(sink, items, store->fetch, *store);
    });
    if (!tally.failures.empty() || tally.fetched != items.size()) {
      throw std::runtime_error("download_set failed");
    }
    const auto curl = bench::strace_curl(work, base, paths);
    bench::print_syscalls_per_file("download_set_empty_store", ours, curl, "curl16", items.size());
    nginx.terminate_then_kill(std::chrono::seconds(5));
    fs::remove_all(work);
    return 0;
  }

  // Interleaved pairs (TOLVA_BENCH_ROUNDS, 5 by default), the order
  // alternating, so neither profits from a warmer cache or a quieter moment;
  // the download set runs in this process, measured with RUSAGE_SELF.
  bench::PairedRow row("download_set_empty_store", "curl16", "ratio<=1.15");
  std::shared_ptr<store::Store> last;
  const int rounds = bench::bench_rounds(5);
  for (int round = 0; round < rounds; ++round) {
    auto curl_pass = [&] { row.ref(bench::run_curl(work, base, paths)); };
    if (round % 2 == 0) {
      curl_pass();
    }
    auto root = work / ("data" + std::to_string(round));
    fs::remove_all(work / ("data" + std::to_string(round - 1)));
    last = open(root);
    NullSink sink;
    ::sync();
    fetch::DownloadTally tally;
    row.ours(
        bench::measure_self([&] { tally = fetch::download_set(sink, items, last->fetch, *last); }));
    if (round % 2 == 1) {
      curl_pass();
    }
    row.print_last_pair();
    if (!tally.failures.empty() || tally.fetched != items.size()) {
      throw std::runtime_error("download_set failed: " + std::to_string(tally.failures.size()) +
                               " failures, first " +
                               (tally.failures.empty() ? "" : tally.failures[0].second));
    }
  }
  row.print();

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
