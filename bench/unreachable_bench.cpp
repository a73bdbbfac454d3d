// A full asset set whose origin does not resolve and whose mirror has none
// of the files (an offline or filtered network): how long the set takes to
// fail, and that it fails with one listed failure. The mirror is a server on
// 127.0.0.1 in this process that answers 404 to everything; the origin is a
// host under ".invalid".
//
// Prints "unreachable_asset_set ours target" for a first set and for a second
// one right after it (which is told at once).
//
// Usage: unreachable_bench [asset-index.json] [work folder]
#include "app/launcher.hpp"
#include "bench_support.hpp"
#include "core/json.hpp"
#include "fetch/download_set.hpp"

#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace tolva;
using bench::seconds_since;
using bench::SteadyClock;

namespace {

struct NullSink final : fetch::ProgressSink {
  void report_progress(const fetch::DownloadProgress &) override {}
};

void check(const fetch::DownloadTally &tally, std::size_t items) {
  if (tally.failures.size() != 1 || tally.failures[0].first != "network" ||
      tally.fetched + tally.cached != 0) {
    throw std::runtime_error("expected one network failure for " + std::to_string(items) +
                             " items, got " + std::to_string(tally.failures.size()) +
                             (tally.failures.empty() ? "" : ", first " + tally.failures[0].second));
  }
}

} // namespace

int main(int argc, char **argv) try {
  const fs::path index = bench::find_index(argc, argv);
  const fs::path work =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tolva-unreachable-bench";
  fs::remove_all(work);
  fs::create_directories(work);

  std::ifstream in(index);
  const Json json = Json::parse(in);
  std::set<std::pair<std::string, std::uint64_t>> objects;
  for (const auto &[name, object] : json.at("objects").items()) {
    objects.emplace(object.at("hash").get<std::string>(), object.at("size").get<std::uint64_t>());
  }
  std::vector<fetch::DownloadItem> items;
  for (const auto &[hash, size] : objects) {
    items.push_back({"http://resources.invalid/" + hash.substr(0, 2) + "/" + hash, hash, size});
  }

  httplib::Server mirror;
  mirror.Get(".*", [](const httplib::Request &, httplib::Response &response) {
    response.status = 404;
    response.set_content("not here", "text/plain");
  });
  const int port = mirror.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { mirror.listen_after_bind(); });
  auto store = store::open_store(work / "data", {"http://127.0.0.1:" + std::to_string(port)});
  store->fetch.mirrors.hosts.assets = "resources.invalid";
  std::fprintf(stderr, "%zu objects from http://resources.invalid, mirror on 127.0.0.1:%d\n",
               items.size(), port);

  NullSink sink;
  auto start = SteadyClock::now();
  check(fetch::download_set(sink, items, store->fetch, *store), items.size());
  const double first = seconds_since(start);
  std::printf("%-28s %8.3fs %s\n", "unreachable_asset_set", first, "ours<10s");

  start = SteadyClock::now();
  check(fetch::download_set(sink, items, store->fetch, *store), items.size());
  std::printf("%-28s %8.3fs %s\n", "unreachable_asset_set_again", seconds_since(start), "ours<10s");
  std::fflush(stdout);

  mirror.stop();
  serving.join();
  fs::remove_all(work);
  return first < 10.0 ? 0 : 1;
} catch (const std::exception &error) {
  std::cerr << "unreachable_bench: " << error.what() << "\n";
  return 1;
}
