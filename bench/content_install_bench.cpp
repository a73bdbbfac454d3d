// A content install of 40 mods, and of 100, against curl on loopback.
//
// Forty (then a hundred) files from 100 KB to 20 MB (sizes spread evenly on a
// log scale, random bytes) are served by nginx on 127.0.0.1 as the Modrinth
// CDN. Each round installs the plan of those versions into a new instance on
// a new data root
// (one download set, then placing and recording) and, alternating with it,
// curl --parallel --parallel-max 16 fetches the same files into an empty
// folder, in interleaved pairs; prints "name ours ref ratio target load"
// (target: at most 0.6x) and both sides' processor time. Needs nginx (bench/setup) and curl; not
// run in CI.
//
// Usage: content_install_bench [work folder]
#include "bench_support.hpp"
#include "content/install.hpp"
#include "core/digest.hpp"
#include "core/system.hpp"
#include "fetch/download_set.hpp"
#include "instances/instance.hpp"
#include "store/store.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace tolva;
using bench::seconds_since;
using bench::SteadyClock;

namespace {

constexpr double smallest = 100.0 * 1000;
constexpr double largest = 20.0 * 1000 * 1000;

struct NullSink final : fetch::ProgressSink {
  void report_progress(const fetch::DownloadProgress &) override {}
};

} // namespace

int main(int argc, char **argv) try {
  // The sets run in this process: with the launcher's allocator settings,
  // as they would in the launcher.
  core::limit_malloc_arenas();
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tolva-content-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path www = work / "www";

  int port = bench::free_port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string base = "http://" + host;

  // Both sets are written first, then served by one nginx.
  struct Set {
    int mods = 0;
    std::vector<modrinth::ModrinthVersion> plan;
    std::vector<std::string> paths;
  };
  bench::Bytes bytes;
  std::vector<Set> sets;
  for (const int mod_count : {40, 100}) {
    Set set;
    set.mods = mod_count;
    std::uint64_t total = 0;
    for (int i = 0; i < mod_count; ++i) {
      const double step = static_cast<double>(i) / (mod_count - 1);
      const auto size = static_cast<std::uint64_t>(smallest * std::pow(largest / smallest, step));
      const std::string project = "bench" + std::to_string(mod_count) + "-" + std::to_string(i);
      const std::string filename = project + "-1.0.jar";
      const std::string path = "data/" + project + "/versions/v1/" + filename;
      const std::string content = bytes.next(size);
      fs::create_directories((www / path).parent_path());
      std::ofstream(www / path, std::ios::binary)
          .write(content.data(), static_cast<std::streamsize>(content.size()));
      modrinth::ModrinthVersion version;
      version.id = "v-" + project;
      version.project_id = project;
      version.version_number = "1.0";
      version.loaders = {"fabric"};
      version.content_kind = instances::ContentKind::mod;
      version.files.push_back(
          {base + "/" + path, filename, true, size, {core::sha1_hex(content), std::nullopt}});
      set.plan.push_back(std::move(version));
      set.paths.push_back(path);
      total += size;
    }
    std::fprintf(stderr, "serving %d mods, %.1f MiB, under %s\n", mod_count,
                 static_cast<double>(total) / (1 << 20), work.c_str());
    sets.push_back(std::move(set));
  }
  auto nginx = bench::start_nginx(work, www, port);

  // Interleaved pairs (TOLVA_BENCH_ROUNDS, 5 by default), the order
  // alternating; the install runs in this process, measured with
  // RUSAGE_SELF.
  const int rounds = bench::bench_rounds(5);
  int data_round = 0;
  for (const Set &set : sets) {
    const auto &plan = set.plan;
    const auto &paths = set.paths;
    bench::PairedRow row("content_install_" + std::to_string(set.mods) + "_mods", "curl16",
                         "ratio<=0.6");
    for (int round = 0; round < rounds; ++round, ++data_round) {
      auto curl_pass = [&] { row.ref(bench::run_curl(work, base, paths)); };
      if (round % 2 == 0) {
        curl_pass();
      }
      fs::remove_all(work / ("data" + std::to_string(data_round - 1)));
      const fs::path root = work / ("data" + std::to_string(data_round));
      auto store = store::open_store(root, {});
      store->fetch.mirrors.hosts.modrinth_cdn = host;
      const auto instance = store->with_db([](store::Connection &conn) {
        return instances::create_instance_row(conn, "Bench", "1.20.1", install::LoaderKind::fabric,
                                              std::nullopt, 1);
      });
      const fs::path dir = instances::instance_dir(root, instance);
      fs::create_directories(dir);
      NullSink sink;
      ::sync();
      content::InstalledContent installed;
      row.ours(bench::measure_self([&] {
        installed = content::install_content(*store, sink, nullptr, dir, plan, instance.id,
                                             instances::ContentKind::mod);
      }));
      if (round % 2 == 1) {
        curl_pass();
      }
      row.print_last_pair();
      if (installed.names.size() != plan.size()) {
        throw std::runtime_error("the install placed " + std::to_string(installed.names.size()) +
                                 " files");
      }
    }
    row.print();
  }
  nginx.terminate_then_kill(std::chrono::seconds(5));
  fs::remove_all(work);
  return 0;
} catch (const std::exception &error) {
  std::cerr << "content_install_bench: " << error.what() << "\n";
  return 1;
}
