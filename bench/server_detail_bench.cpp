// The hosted-server detail with every read of the game-server API stalled
// 1.5 s on a loopback stand-in: its seven first reads overlap, so the whole
// detail costs about two stalls (the seven, then the subdomain), not eight.
// Also ten details at once on a runtime of two workers. Prints
// "name ours_ms target_ms".
//
//   cmake --build build/test --target server_detail_bench && build/test/bench/server_detail_bench

#include "core/runtime.hpp"
#include "maker_account/session.hpp"
#include "servers/hosted/reads.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <iostream>
#include <thread>

namespace {

using namespace tolva;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto stall = std::chrono::milliseconds(1500);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main() {
  char pattern[] = "/tmp/tolva-detail-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(96); };
  server.Get(R"(/servers/42/(\w[\w-]*))",
             [](const httplib::Request &request, httplib::Response &response) {
               std::this_thread::sleep_for(stall);
               const std::string what = request.matches[1];
               const std::string body = what == "network"   ? R"([{"ip":"127.0.0.1","port":25565}])"
                                        : what == "startup" ? "[]"
                                                            : "{}";
               response.set_content(body, "application/json");
             });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Bound and listening already: connections wait in the backlog until it accepts.
  std::thread serving([&] { server.listen_after_bind(); });
  ::setenv("TOLVA_GS_URL", fmt::format("http://127.0.0.1:{}", port).c_str(), 1);

  const auto store = std::shared_ptr<const store::Store>(store::open_store(root, {}));
  {
    auto db = store->lock_db();
    store::Statement insert(*db, "INSERT INTO tolva_session (id, token, user_id, saved_at) "
                                 "VALUES (1, 'bench-token', 'u', 0)");
    insert.run();
  }
  const auto context = maker_account::launcher_tolva_context(store);

  auto start = Clock::now();
  const servers::hosted::ServerDetail one = servers::hosted::server_detail(context, 42);
  const double single = ms_since(start);
  std::cout << fmt::format("detail_one {:.0f} {:.0f}\n", single, 4000.0);

  core::Runtime::Options options;
  options.max_workers = 2;
  core::Runtime small(options);
  start = Clock::now();
  std::vector<std::future<servers::hosted::ServerDetail>> details;
  for (int i = 0; i < 10; ++i) {
    details.push_back(
        small.spawn_future([&] { return servers::hosted::server_detail(context, 42); }));
  }
  for (auto &detail : details) {
    detail.get();
  }
  std::cout << fmt::format("detail_ten_on_two_workers {:.0f} {:.0f}\n", ms_since(start), 20000.0);

  server.stop();
  serving.join();
  fs::remove_all(root);
  return one.address ? 0 : 1;
}
