// A full asset set whose origin does not resolve and whose mirror has none
// of the files (an offline or filtered network): how long the set takes to
// fail, and that it fails with one listed failure. The mirror is a server on
// 127.0.0.1 in this process that answers 404 to everything; the origin is a
// host under ".invalid".
//
// Prints "unreachable_asset_set ours target" for a first set and for a second
// one right after it (which is told at once), then the set whose every
// source refuses beside curl.
//
// Then a throttled mirror: 203 files whose mirror answers 429 with
// "Retry-After: 3" to every file and whose origin (another loopback server)
// has them, against the same set when the mirror answers 404: about one
// pause of 3 s more, not one per file ("throttled_mirror_set ours ref added
// target").
//
// Usage: unreachable_bench [asset-index.json] [work folder]
#include "app/launcher.hpp"
#include "bench_support.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "fetch/download_set.hpp"

#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <map>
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

// A loopback server that serves kept-alive connections as a web server
// does: a thread for each connection of a set (16) and some, and each answer
// sent at once (no Nagle delay between its head and its body).
void wide_pool(httplib::Server &server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(40); };
  server.set_tcp_nodelay(true);
}

// The whole asset set where the mirror and the origin (one loopback server)
// both answer 404 to every file, against curl asking the same addresses
// (both per file) with --parallel-max 16: "all_refused_asset_set ours ref
// ratio target".
double all_refused(const fs::path &work,
                   const std::set<std::pair<std::string, std::uint64_t>> &objects) {
  httplib::Server server;
  wide_pool(server);
  server.Get(".*", [](const httplib::Request &, httplib::Response &response) {
    response.status = 404;
    response.set_content("not here", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::vector<fetch::DownloadItem> items;
  std::vector<std::string> asked;
  for (const auto &[hash, size] : objects) {
    const std::string rel = "missing/" + hash.substr(0, 2) + "/" + hash;
    items.push_back({base + "/" + rel, hash, size});
    asked.push_back(base + "/mirror/assets/" + rel);
    asked.push_back(base + "/" + rel);
  }
  const fs::path config = work / "curl-refused.conf";
  {
    std::ofstream list(config);
    for (const auto &url : asked) {
      list << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
  }
  core::ProcessOptions curl;
  curl.program = "curl";
  curl.args = {"curl", "--parallel",   "--parallel-max", "16", "--silent", "--no-progress-meter",
               "-K",   config.string()};
  curl.null_stdin = true;
  // Ours runs in this process beside the loopback server, whose threads
  // RUSAGE_SELF counts too: its processor time is an upper bound.
  bench::PairedRow row("all_refused_asset_set", "curl16", "ratio<=2");
  for (int round = 0; round < 5; ++round) {
    row.ref(bench::timed_run(curl, "curl"));
    const fs::path root = work / ("refused" + std::to_string(round));
    auto store = store::open_store(root, {base + "/mirror"});
    store->fetch.mirrors.hosts.assets = "127.0.0.1:" + std::to_string(port);
    NullSink sink;
    fetch::DownloadTally tally;
    row.ours(bench::measure_self(
        [&] { tally = fetch::download_set(sink, items, store->fetch, *store); }));
    if (tally.fetched + tally.cached != 0 || tally.failures.size() != items.size()) {
      throw std::runtime_error("the refused set did not fail every item");
    }
    row.print_last_pair();
    store.reset();
    fs::remove_all(root);
  }
  server.stop();
  serving.join();
  row.print();
  const double ratio = row.median_wall(true) / row.median_wall(false);
  return ratio;
}

// 203 files from an origin on loopback whose mirror refuses: the seconds
// the set took more than with a mirror that answers 404.
double throttled_mirror(const fs::path &work) {
  std::map<std::string, std::string> files; // origin path -> bytes
  std::vector<fetch::DownloadItem> items;
  bench::Bytes bytes;
  for (int i = 0; i < 203; ++i) {
    std::string content = bytes.next(4096);
    const std::string hash = core::sha1_hex(content);
    const std::string path = "/" + hash.substr(0, 2) + "/" + hash;
    files[path] = content;
    items.push_back({"", hash, content.size()});
    items.back().url = path; // completed below with the origin's address
  }
  httplib::Server origin;
  wide_pool(origin);
  origin.Get(".*", [&](const httplib::Request &request, httplib::Response &response) {
    auto found = files.find(request.path);
    if (found == files.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second, "application/octet-stream");
  });
  std::atomic<bool> refuse_throttled{true};
  httplib::Server mirror;
  wide_pool(mirror);
  mirror.Get(".*", [&](const httplib::Request &, httplib::Response &response) {
    if (refuse_throttled) {
      response.status = 429;
      response.set_header("Retry-After", "3");
    } else {
      response.status = 404;
    }
    response.set_content("not now", "text/plain");
  });
  const int origin_port = origin.bind_to_any_port("127.0.0.1");
  const int mirror_port = mirror.bind_to_any_port("127.0.0.1");
  std::thread serving_origin([&] { origin.listen_after_bind(); });
  std::thread serving_mirror([&] { mirror.listen_after_bind(); });
  const std::string host = "127.0.0.1:" + std::to_string(origin_port);
  for (auto &item : items) {
    item.url = "http://" + host + item.url;
  }
  auto run = [&](bool throttle, const char *folder) {
    refuse_throttled = throttle;
    auto store =
        store::open_store(work / folder, {"http://127.0.0.1:" + std::to_string(mirror_port)});
    store->fetch.mirrors.hosts.assets = host;
    NullSink sink;
    auto start = SteadyClock::now();
    auto tally = fetch::download_set(sink, items, store->fetch, *store);
    const double took = seconds_since(start);
    if (tally.fetched != items.size()) {
      throw std::runtime_error(
          std::string(folder) + ": " + std::to_string(tally.fetched) + " of " +
          std::to_string(items.size()) + " fetched" +
          (tally.failures.empty() ? "" : ", first " + tally.failures[0].second));
    }
    return took;
  };
  const double refused = run(false, "mirror-404");
  const double throttled = run(true, "mirror-429");
  std::printf("%-28s %8.3fs %8.3fs %8.3fs %s\n", "throttled_mirror_set", throttled, refused,
              throttled - refused, "added<6s (one pause of 3 s)");
  std::fflush(stdout);
  origin.stop();
  mirror.stop();
  serving_origin.join();
  serving_mirror.join();
  return throttled - refused;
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
  wide_pool(mirror);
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

  const double ratio = all_refused(work, objects);
  const double added = throttled_mirror(work);
  fs::remove_all(work);
  return first < 10.0 && ratio <= 2.0 && added < 6.0 ? 0 : 1;
} catch (const std::exception &error) {
  std::cerr << "unreachable_bench: " << error.what() << "\n";
  return 1;
}
