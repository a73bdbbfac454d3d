// What the loopback benches share: the pinned asset index, reproducible
// bytes, nginx serving a folder on 127.0.0.1, and curl fetching the same
// files as the reference. Needs TOLVA_SOURCE_DIR from the build.
#pragma once

#include "core/process.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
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

// A certificate of its own for a server on 127.0.0.1, made now with openssl
// below `work`: the server's certificate and key, and the file that vouches
// for it (the certificate itself) to a client.
struct TlsFiles {
  fs::path certificate;
  fs::path key;
};

inline TlsFiles make_loopback_certificate(const fs::path &work) {
  TlsFiles files{work / "loopback.crt", work / "loopback.key"};
  core::ProcessOptions options;
  options.program = "openssl";
  options.args = {"openssl",
                  "req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:P-256",
                  "-nodes",
                  "-days",
                  "2",
                  "-subj",
                  "/CN=127.0.0.1",
                  "-addext",
                  "subjectAltName=IP:127.0.0.1",
                  "-keyout",
                  files.key.string(),
                  "-out",
                  files.certificate.string()};
  options.null_stdin = true;
  if (!core::Process::spawn(options).wait().success()) {
    throw std::runtime_error("openssl could not make the loopback certificate");
  }
  return files;
}

// How nginx listens: plain HTTP/1.1, or TLS with HTTP/2 offered or not.
// Over TLS every request's connection number goes to `connections.log`, so a
// run's connections can be counted (`connections_used`).
struct Listen {
  const TlsFiles *tls = nullptr;
  bool http2 = false;
};

// The connections that the requests logged since the log was last emptied
// came over, and empties it for the next run.
inline std::size_t connections_used(const fs::path &work) {
  const fs::path log = work / "connections.log";
  std::ifstream in(log);
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    seen.insert(line);
  }
  in.close();
  if (fs::exists(log)) {
    fs::resize_file(log, 0);
  }
  return seen.size();
}

// nginx serving `www` on 127.0.0.1:`port`, its files under `work`; returns
// once it listens.
inline core::Process start_nginx(const fs::path &work, const fs::path &www, int port,
                                 Listen listen = {}) {
  auto conf = work / "nginx.conf";
  auto tmp = (work / "tmp").string();
  std::string server_options;
  std::string logging = "  access_log off;\n";
  if (listen.tls) {
    server_options = listen.http2 ? " ssl http2" : " ssl";
    server_options += ";\n    ssl_certificate " + listen.tls->certificate.string() +
                      ";\n    ssl_certificate_key " + listen.tls->key.string();
    logging = "  log_format connection '$connection';\n  access_log " +
              (work / "connections.log").string() + " connection;\n";
  }
  std::ofstream(conf) << "daemon off;\nworker_processes 4;\npid " << (work / "nginx.pid").string()
                      << ";\nerror_log " << (work / "error.log").string()
                      << " warn;\nevents { worker_connections 1024; }\n"
                         "http {\n"
                      << logging
                      << "  sendfile on;\n  tcp_nopush on;\n"
                         "  keepalive_requests 100000;\n  client_body_temp_path "
                      << tmp << ";\n  proxy_temp_path " << tmp << ";\n  fastcgi_temp_path " << tmp
                      << ";\n  uwsgi_temp_path " << tmp << ";\n  scgi_temp_path " << tmp
                      << ";\n  server {\n    listen 127.0.0.1:" << port << server_options
                      << ";\n    root " << www.string() << ";\n  }\n}\n";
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

// The environment variable `name` ("/usr/bin/strace -f -c -o FILE"), when
// set, names a tool that starts the program of `options` (its words split at
// spaces): attaching to a running process misses its threads' start.
inline void wrap_from_env(const char *name, core::ProcessOptions &options) {
  const char *wrap = std::getenv(name);
  if (!wrap || !*wrap) {
    return;
  }
  std::vector<std::string> words;
  std::istringstream in(wrap);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  if (words.empty()) {
    return;
  }
  options.program = words.front();
  words.insert(words.end(), options.args.begin(), options.args.end());
  options.args = std::move(words);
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

// Processor time in seconds: user and system mode.
struct Cpu {
  double user = 0;
  double sys = 0;
  double total() const { return user + sys; }
  Cpu operator-(const Cpu &other) const { return {user - other.user, sys - other.sys}; }
};

// getrusage of RUSAGE_SELF (this process, exited threads included) or
// RUSAGE_CHILDREN (every child reaped so far, and what they reaped).
inline Cpu rusage_cpu(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// A live process's processor time from /proc (its whole thread group, exited
// threads included, and its reaped children), for a launcher that outlives
// the work measured.
inline Cpu process_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // After the command's closing parenthesis: state is the 3rd field, utime
  // the 14th, stime the 15th, cutime and cstime the 16th and 17th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks[4] = {};
  for (int i = 3; i <= 17 && fields >> field; ++i) {
    if (i >= 14) {
      ticks[i - 14] = static_cast<double>(std::stoull(field));
    }
  }
  const auto hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {(ticks[0] + ticks[2]) / hz, (ticks[1] + ticks[3]) / hz};
}

// One measured piece of work: its wall time, the processor time spent on it
// and the load when it ended.
struct Measure {
  double wall = 0;
  Cpu cpu;
  double load = 0;
};

// Runs `work`, reading `read_cpu` before and after: in-process work with
// RUSAGE_SELF, a child run to its end with RUSAGE_CHILDREN, a live launcher
// with process_cpu.
template <typename Work, typename ReadCpu> Measure measure(ReadCpu read_cpu, Work &&work) {
  const Cpu before = read_cpu();
  const auto start = SteadyClock::now();
  work();
  Measure out;
  out.wall = seconds_since(start);
  out.cpu = read_cpu() - before;
  out.load = load_average();
  return out;
}

template <typename Work> Measure measure_self(Work &&work) {
  return measure([] { return rusage_cpu(RUSAGE_SELF); }, std::forward<Work>(work));
}

template <typename Work> Measure measure_children(Work &&work) {
  return measure([] { return rusage_cpu(RUSAGE_CHILDREN); }, std::forward<Work>(work));
}

template <typename Work> Measure measure_process(pid_t pid, Work &&work) {
  return measure([pid] { return process_cpu(pid); }, std::forward<Work>(work));
}

inline Measure operator+(const Measure &a, const Measure &b) {
  return {
      a.wall + b.wall, {a.cpu.user + b.cpu.user, a.cpu.sys + b.cpu.sys}, std::max(a.load, b.load)};
}

// A row of interleaved pairs, ours against a reference doing the same work:
// wall and processor time of both, the ratios pair by pair and the load of
// each pair. Every bench that compares with a reference prints through this.
class PairedRow {
public:
  PairedRow(std::string name, std::string reference, std::string target)
      : name_(std::move(name)), reference_(std::move(reference)), target_(std::move(target)) {}

  void ours(const Measure &measure) { add(ours_, measure); }
  void ref(const Measure &measure) { add(ref_, measure); }

  // "name ours ref ratio target load": medians of wall time and of the pairs'
  // ratios; then the processor time (user + system) of both sides, their
  // ratio, and each pair's wall and processor ratios at their load.
  void print(std::FILE *out = stdout) const {
    const std::size_t pairs = std::min(ours_.size(), ref_.size());
    if (pairs == 0) {
      return;
    }
    std::vector<double> wall_ours, wall_ref, cpu_ours, cpu_ref, user_ours, user_ref, sys_ours,
        sys_ref, wall_ratio, cpu_ratio, loads;
    for (std::size_t i = 0; i < pairs; ++i) {
      const Measure &a = ours_[i];
      const Measure &b = ref_[i];
      wall_ours.push_back(a.wall);
      wall_ref.push_back(b.wall);
      cpu_ours.push_back(a.cpu.total());
      cpu_ref.push_back(b.cpu.total());
      user_ours.push_back(a.cpu.user);
      user_ref.push_back(b.cpu.user);
      sys_ours.push_back(a.cpu.sys);
      sys_ref.push_back(b.cpu.sys);
      wall_ratio.push_back(a.wall / b.wall);
      cpu_ratio.push_back(a.cpu.total() / std::max(b.cpu.total(), 1e-6));
      loads.push_back(std::max(a.load, b.load));
    }
    std::fprintf(out, "%-24s %9.3fs %9.3fs %7.2f %s load %.1f\n", name_.c_str(), median(wall_ours),
                 median(wall_ref), median(wall_ratio), target_.c_str(), median(loads));
    std::fprintf(out,
                 "%-24s cpu %8.3fs (user %.3f sys %.3f) %s %.3fs (user %.3f sys %.3f) "
                 "cpu ratio %.2f, %zu pairs\n",
                 "", median(cpu_ours), median(user_ours), median(sys_ours), reference_.c_str(),
                 median(cpu_ref), median(user_ref), median(sys_ref), median(cpu_ratio), pairs);
    std::ostringstream each;
    for (std::size_t i = 0; i < pairs; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, " %.2f/%.2f@%.0f", wall_ratio[i], cpu_ratio[i], loads[i]);
      each << text;
    }
    std::fprintf(out, "%-24s pairs wall/cpu@load:%s\n", "", each.str().c_str());
    std::fflush(out);
  }

  // The median wall time of one side.
  double median_wall(bool of_ours) const {
    std::vector<double> walls;
    for (const Measure &measure : of_ours ? ours_ : ref_) {
      walls.push_back(measure.wall);
    }
    return walls.empty() ? 0 : median(walls);
  }

  // The median processor time (user + system) of one side.
  double median_cpu(bool of_ours) const {
    std::vector<double> times;
    for (const Measure &measure : of_ours ? ours_ : ref_) {
      times.push_back(measure.cpu.total());
    }
    return times.empty() ? 0 : median(times);
  }

  // The last pair, for a bench's progress line on stderr.
  void print_last_pair() const {
    if (ours_.empty() || ref_.empty()) {
      return;
    }
    const Measure &a = ours_.back();
    const Measure &b = ref_.back();
    std::fprintf(stderr, "%s pair %zu: ours %.3fs cpu %.3fs, %s %.3fs cpu %.3fs, load %.1f\n",
                 name_.c_str(), std::min(ours_.size(), ref_.size()), a.wall, a.cpu.total(),
                 reference_.c_str(), b.wall, b.cpu.total(), std::max(a.load, b.load));
  }

private:
  static void add(std::vector<Measure> &side, const Measure &measure) { side.push_back(measure); }

  std::string name_;
  std::string reference_;
  std::string target_;
  std::vector<Measure> ours_;
  std::vector<Measure> ref_;
};

// Runs a reference program to its end: its wall and processor time (the
// child and everything it waited for), or a failure naming it.
inline Measure timed_run(const core::ProcessOptions &options, const std::string &name) {
  core::ExitStatus status;
  Measure took = measure_children([&] { status = core::Process::spawn(options).wait(); });
  if (!status.success()) {
    throw std::runtime_error(name + " failed: " + status.describe());
  }
  return took;
}

// The curl command line that fetches "{base}/{path}" for every path, 16 at a
// time, into an empty folder below `work` ("curl-out", emptied first), from a
// config file written there.
inline std::vector<std::string> curl_fetch_args(const fs::path &work, const std::string &base,
                                                const std::vector<std::string> &paths,
                                                const std::vector<std::string> &extra = {}) {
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
  std::vector<std::string> args = {"curl",          "--parallel", "--parallel-max",      "16",
                                   "--create-dirs", "--silent",   "--no-progress-meter", "--fail"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-K", config.string()});
  return args;
}

// curl --parallel --parallel-max 16 fetching "{base}/{path}" for every path
// into an empty folder below `work`; its wall and processor time.
// `extra`: further options ("--http2", "--cacert FILE").
inline Measure run_curl(const fs::path &work, const std::string &base,
                        const std::vector<std::string> &paths,
                        const std::vector<std::string> &extra = {}) {
  core::ProcessOptions options;
  options.program = "curl";
  options.args = curl_fetch_args(work, base, paths, extra);
  // TOLVA_BENCH_CURL_WRAP profiles curl as TOLVA_BENCH_WRAP does the
  // launcher, so both sides of a row are seen alike.
  wrap_from_env("TOLVA_BENCH_CURL_WRAP", options);
  options.null_stdin = true;
  ::sync(); // earlier rounds' writeback must not land in this one
  return timed_run(options, "curl");
}

// System calls counted by `strace -c -f`: calls and failed calls by name.
struct SyscallCount {
  double calls = 0;
  double errors = 0;
};
using SyscallCounts = std::map<std::string, SyscallCount>;

// The table `strace -c -o FILE` writes.
inline SyscallCounts read_strace_summary(const fs::path &file) {
  SyscallCounts out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) {
      words.push_back(word);
    }
    // "% time seconds usecs/call calls [errors] syscall"; the header, the
    // rulers and the total have no number first or no name last.
    if (words.size() < 5 || words.back() == "total" || words.back() == "syscall" ||
        words[0].find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    SyscallCount count;
    count.calls = std::stod(words[3]);
    count.errors = words.size() >= 6 ? std::stod(words[4]) : 0;
    out[words.back()] = count;
  }
  return out;
}

// `strace -c -f` attached to a running process (every thread it has and
// makes) while `work` runs; its counts. TracerPid shows the attach is done.
template <typename Work>
SyscallCounts strace_attached(pid_t pid, const fs::path &out, Work &&work) {
  core::ProcessOptions options;
  options.program = "strace";
  options.args = {"strace", "-c", "-f", "-p", std::to_string(pid), "-o", out.string()};
  options.null_stdin = true;
  auto tracer = core::Process::spawn(options);
  auto traced = [&] {
    std::error_code error;
    for (const auto &task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream status(task.path() / "status");
      std::string line;
      bool found = false;
      while (std::getline(status, line)) {
        if (line.starts_with("TracerPid:")) {
          found = std::atoi(line.c_str() + 10) != 0;
        }
      }
      if (!found) {
        return false;
      }
    }
    return true;
  };
  // strace gives no readiness signal; look until every thread is attached.
  for (int i = 0; i < 1000 && !traced(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  work();
  ::kill(tracer.pid(), SIGINT); // strace then detaches and writes its table
  tracer.wait();
  return read_strace_summary(out);
}

// Per-file counts of two traced runs side by side, every call either made,
// as "name ours (failed) ref (failed)", then the totals.
inline void print_syscalls_per_file(const char *row, const SyscallCounts &ours,
                                    const SyscallCounts &ref, const char *ref_name,
                                    std::size_t files) {
  std::map<std::string, bool> names;
  for (const auto &[name, count] : ours) {
    names[name] = true;
  }
  for (const auto &[name, count] : ref) {
    names[name] = true;
  }
  const auto per = [&](double value) { return value / static_cast<double>(files); };
  std::printf("%s: system calls per file (%zu files): ours (failed) vs %s (failed)\n", row, files,
              ref_name);
  SyscallCount ours_total;
  SyscallCount ref_total;
  for (const auto &[name, unused] : names) {
    const auto a = ours.count(name) ? ours.at(name) : SyscallCount{};
    const auto b = ref.count(name) ? ref.at(name) : SyscallCount{};
    ours_total.calls += a.calls;
    ours_total.errors += a.errors;
    ref_total.calls += b.calls;
    ref_total.errors += b.errors;
    if (per(a.calls) < 0.005 && per(b.calls) < 0.005) {
      continue;
    }
    std::printf("  %-18s %7.2f (%5.2f) %7.2f (%5.2f)\n", name.c_str(), per(a.calls), per(a.errors),
                per(b.calls), per(b.errors));
  }
  std::printf("  %-18s %7.2f (%5.2f) %7.2f (%5.2f)\n", "total", per(ours_total.calls),
              per(ours_total.errors), per(ref_total.calls), per(ref_total.errors));
  std::fflush(stdout);
}

// curl as run_curl runs it, under `strace -c -f`: its counts.
inline SyscallCounts strace_curl(const fs::path &work, const std::string &base,
                                 const std::vector<std::string> &paths) {
  const fs::path summary = work / "curl.strace";
  core::ProcessOptions options;
  options.program = "strace";
  options.args = {"strace", "-c", "-f", "-o", summary.string()};
  for (std::string &arg : curl_fetch_args(work, base, paths)) {
    options.args.push_back(std::move(arg));
  }
  options.null_stdin = true;
  timed_run(options, "strace curl");
  fs::remove_all(work / "curl-out");
  return read_strace_summary(summary);
}

} // namespace tolva::bench
