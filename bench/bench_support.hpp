// What the loopback benches share: the pinned asset index, reproducible
// bytes, nginx serving a folder on 127.0.0.1, and curl fetching the same
// files as the reference. Needs TOLVA_SOURCE_DIR from the build.
#pragma once

#include "core/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolva::bench {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The index given first on the command line, else the pinned one beside the
// repository (or beside its worktree folder).
inline fs::path find_index(int argc, char **argv) {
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

// Fast reproducible bytes (xorshift).
class Bytes {
public:
  std::string next(std::uint64_t size) {
    std::string out(size + 8, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(out.data() + i, &state_, 8);
    }
    out.resize(size);
    return out;
  }

private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const bool found = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
  ::close(fd);
  if (!found) {
    throw std::runtime_error("no free loopback port");
  }
  return ntohs(address.sin_port);
}

inline bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
  ::close(fd);
  return up;
}

// nginx serving `www` on 127.0.0.1:`port`, its files under `work`; returns
// once it listens.
inline core::Process start_nginx(const fs::path &work, const fs::path &www, int port) {
  auto conf = work / "nginx.conf";
  auto tmp = (work / "tmp").string();
  std::ofstream(conf) << "daemon off;\nworker_processes 4;\npid " << (work / "nginx.pid").string()
                      << ";\nerror_log " << (work / "error.log").string()
                      << " warn;\nevents { worker_connections 1024; }\n"
                         "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                         "  keepalive_requests 100000;\n  client_body_temp_path "
                      << tmp << ";\n  proxy_temp_path " << tmp << ";\n  fastcgi_temp_path " << tmp
                      << ";\n  uwsgi_temp_path " << tmp << ";\n  scgi_temp_path " << tmp
                      << ";\n  server {\n    listen 127.0.0.1:" << port << ";\n    root "
                      << www.string() << ";\n  }\n}\n";
  fs::create_directories(work / "tmp");
  core::ProcessOptions options;
  options.program = "nginx";
  options.args = {
      "nginx", "-p", work.string(), "-c", conf.string(), "-e", (work / "error.log").string()};
  options.null_stdin = true;
  auto process = core::Process::spawn(options);
  // nginx gives no readiness signal; connect until it listens (bounded).
  for (int i = 0; i < 500 && !listening(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!listening(port)) {
    throw std::runtime_error("nginx did not start; see " + (work / "error.log").string());
  }
  return process;
}

inline double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The middle of the values (the upper one of an even count).
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The first figure of /proc/loadavg (the last minute's load), for the lines
// a bench prints: the same code measures differently on a busy machine.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Rounds of interleaved pairs: TOLVA_BENCH_ROUNDS, else `fallback`.
inline int bench_rounds(int fallback) {
  const char *text = std::getenv("TOLVA_BENCH_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : fallback;
}

// The median of the ratios of pairs measured side by side.
inline double median_ratio(const std::vector<double> &ours, const std::vector<double> &ref) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < ref.size(); ++i) {
    ratios.push_back(ours[i] / ref[i]);
  }
  return median(ratios);
}

// Runs a reference program to its end: its seconds, or a failure naming it.
inline double timed_run(const core::ProcessOptions &options, const std::string &name) {
  auto start = SteadyClock::now();
  auto status = core::Process::spawn(options).wait();
  auto took = seconds_since(start);
  if (!status.success()) {
    throw std::runtime_error(name + " failed: " + status.describe());
  }
  return took;
}

// curl --parallel --parallel-max 16 fetching "{base}/{path}" for every path
// into an empty folder below `work`; the seconds it took.
inline double run_curl(const fs::path &work, const std::string &base,
                       const std::vector<std::string> &paths) {
  auto out = work / "curl-out";
  fs::remove_all(out);
  fs::create_directories(out);
  auto config = work / "curl.conf";
  {
    std::ofstream list(config);
    for (const auto &path : paths) {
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
  return timed_run(options, "curl");
}

} // namespace tolva::bench
