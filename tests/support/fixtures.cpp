/*
 * Makes throwaway test data on disk and in memory (folders, plain and pseudo-random files, gzip
 * streams, zips and jars) and runs helper processes for tests. The pieces build on each other: a
 * jar starts as Java sources in a TempDir, goes through javac by way of run_program, is packed by
 * make_jar and make_zip, and is copied from an on-disk cache to where the test wants it. Failures
 * are thrown as exceptions, except in the lock helper, which returns -1. Data made from a seed is
 * the same on every run.
 */
#include "support/fixtures.hpp"

#include "core/digest.hpp"
#include "support/waits.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

// POSIX leaves this declaration to the program. run_program passes it on, so a child inherits the
// environment of the test.
extern char **environ;

namespace tolva::test {

// mkdtemp replaces the six X's in the buffer it is given, so the pattern has to be a writable
// string and the real name is read back from it afterwards.
TempDir::TempDir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

// Every filesystem call here takes an error code, because an exception leaving a destructor would
// end the test process.
TempDir::~TempDir() {
  std::error_code ec;
  // A test may leave read-only folders behind; make them writable so the
  // removal cannot leave litter in the temporary folder.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator opens a folder only when it is incremented, so permission granted here comes in
    // time for the descent. Symlinks are left out because changing permissions follows them and
    // would alter a target outside this folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  ec.clear();
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path &path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a write that fails only then is still caught by the
  // check below. A failed open is caught there too, since the stream stays in its failed state.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Deals out 64-bit generator words one byte at a time, lowest byte first, so the result does not
// depend on the machine's byte order. Unused bytes of a word are kept between calls: filling 3
// bytes and then 5 gives the same 8 bytes as one call. That is why write_random_file and
// random_bytes agree for the same size and seed.
class RandomStream {
public:
  explicit RandomStream(std::uint64_t seed) : engine_(seed) {}
  void fill(char *out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (left_ == 0) {
        word_ = engine_();
        left_ = 8;
      }
      out[i] = static_cast<char>(word_ & 0xff);
      word_ >>= 8;
      --left_;
    }
  }

private:
  std::mt19937_64 engine_;
  std::uint64_t word_ = 0;
  int left_ = 0;
};

} // namespace

namespace {

// Feeds pieces to one deflate stream with a gzip wrapper.
class Gzipper {
public:
  Gzipper() {
    // 15 asks for the largest window, and adding 16 makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~Gzipper() { deflateEnd(&stream_); }
  Gzipper(const Gzipper &) = delete;
  Gzipper &operator=(const Gzipper &) = delete;

  // Exactly one call, the final one, may pass `last`: it finishes the stream and writes the gzip
  // trailer.
  void add(std::string_view piece, bool last) {
    stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.data()));
    stream_.avail_in = static_cast<uInt>(piece.size());
    char buffer[64 * 1024];
    int result = Z_OK;
    // A completely filled buffer means deflate may hold more output, so the loop goes round again.
    // With `last` it also runs until the stream end is reported, since only then is the trailer
    // out.
    do {
      stream_.next_out = reinterpret_cast<Bytef *>(buffer);
      stream_.avail_out = sizeof(buffer);
      result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      out_.append(buffer, sizeof(buffer) - stream_.avail_out);
    } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
  }
  std::string take() { return std::move(out_); }

private:
  z_stream stream_{};
  std::string out_;
};

} // namespace

std::string gzip(std::string_view bytes) {
  Gzipper zipper;
  zipper.add(bytes, true);
  return zipper.take();
}

// Memory use stays near the compressed size, as one block of 1 MiB is fed over and over.
std::string gzip_zeros(std::uint64_t count) {
  Gzipper zipper;
  const std::string zeros(std::size_t{1024} * 1024, '\0');
  // The strict comparison leaves the last piece, of at most 1 MiB, for the finishing call. For 2.5
  // MiB two full blocks go in here and 0.5 MiB below; for exactly 1 MiB the loop is skipped. A
  // count of 0 finishes an empty but valid stream.
  while (count > zeros.size()) {
    zipper.add(zeros, false);
    count -= zeros.size();
  }
  zipper.add(std::string_view(zeros).substr(0, count), true);
  return zipper.take();
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  RandomStream(seed).fill(out.data(), size);
  return out;
}

void write_random_file(const std::filesystem::path &path, std::uint64_t size, std::uint64_t seed) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  RandomStream stream(seed);
  // Works in pieces of 1 MiB, so a large file never has to fit in memory.
  std::string chunk(1 << 20, '\0');
  while (size > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk.size()));
    stream.fill(chunk.data(), n);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void make_zip(const std::filesystem::path &path, const std::vector<ZipFixtureEntry> &entries) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  test::ZipWriter writer(path);
  for (const auto &entry : entries) {
    // A name ending in "/" makes a folder entry, and its `bytes` and `compression` are ignored.
    if (!entry.name.empty() && entry.name.back() == '/') {
      writer.add_directory(entry.name);
    } else {
      writer.add(entry.name, entry.bytes, entry.compression);
    }
  }
  writer.close();
}

void make_jar(const std::filesystem::path &path, const std::vector<ZipFixtureEntry> &entries,
              std::string_view main_class) {
  std::string manifest = "Manifest-Version: 1.0\r\n";
  if (!main_class.empty()) {
    manifest += "Main-Class: " + std::string(main_class) + "\r\n";
  }
  // An empty line ends the main section of a manifest.
  manifest += "\r\n";
  std::vector<ZipFixtureEntry> all;
  // The manifest goes in first because readers that stream a jar, such as JarInputStream, look for
  // it at the start.
  all.push_back({"META-INF/MANIFEST.MF", manifest, test::ZipCompression::deflated});
  all.insert(all.end(), entries.begin(), entries.end());
  make_zip(path, all);
}

namespace {

// Waits for a child with a bound. A pidfd can be polled, so nothing sleeps;
// where the kernel lacks pidfd_open the status is polled every 10 ms.
bool wait_child(pid_t pid, int &status, int limit_seconds) {
  // The deadline is fixed once, so repeated wake-ups do not extend the wait.
  auto deadline =
      std::chrono::steady_clock::now() + wait_limit(std::chrono::seconds(limit_seconds));
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  while (true) {
    // The status is asked for before the time is checked, so a child that ended just at the
    // deadline still counts as finished. Success also reaps the child; after a false return the
    // caller still has to kill and reap it.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (pidfd >= 0) {
        ::close(pidfd);
      }
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) {
        ::close(pidfd);
      }
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

} // namespace

int run_program(const std::vector<std::string> &argv, std::string &output, int limit_seconds) {
  if (argv.empty()) {
    throw std::invalid_argument("run_program needs a program");
  }
  TempDir scratch("tolva-run");
  // Output goes to a file and not a pipe, so a child that prints a lot cannot block on a full pipe
  // while the parent only waits for it to end.
  auto log = scratch / "output";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after descriptor 1 has been opened, so both streams share one file offset and their
  // output is kept in the order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char *> args;
  for (const auto &a : argv) {
    args.push_back(const_cast<char *>(a.c_str()));
  }
  // The argument array must end with a null pointer. The others point into `argv`, which outlives
  // the spawn.
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  int status = 0;
  if (!wait_child(pid, status, limit_seconds)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    throw std::runtime_error(argv[0] + " did not finish within " + std::to_string(limit_seconds) +
                             " s");
  }
  output = read_file(log);
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // Follows the shell's convention for a child ended by a signal: signal 11 gives 139.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

namespace {

// The jars compiled so far, on disk so that every test process (CTest runs
// each case in its own) finds what an earlier one built: named by the hash
// of what decides their bytes, written under a private name and renamed into
// place, so processes building the same jar at once never see half of one.
// $TOLVA_JAVAC_CACHE names the folder; by default it is "javac-cache" beside
// the test binary, in the build folder, and goes with it.
std::filesystem::path javac_cache_dir() {
  // A variable that is set but empty counts as unset.
  if (const char *dir = std::getenv("TOLVA_JAVAC_CACHE"); dir && *dir) {
    return dir;
  }
  std::error_code ec;
  auto binary = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::filesystem::temp_directory_path() / "tolva-javac-cache";
  }
  return binary.parent_path() / "javac-cache";
}

// Which javac compiles, so that another JDK (its real path, or a new build
// of it there) compiles anew: "" when none is on the PATH.
std::string javac_identity() {
  const char *path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  // The bound is inclusive so that an empty last entry is tried as well. With "/a:/b" the folders
  // start at 0 and 3, and the next start, 6, is past the size of 5. An empty entry yields plain
  // "javac", looked up in the current folder, as PATH rules have it.
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = std::min(folders.find(':', at), folders.size());
    std::filesystem::path candidate = std::filesystem::path(folders.substr(at, end - at)) / "javac";
    std::error_code ec;
    auto real = std::filesystem::canonical(candidate, ec);
    if (!ec && ::access(real.c_str(), X_OK) == 0) {
      auto changed = std::filesystem::last_write_time(real, ec).time_since_epoch().count();
      return real.string() + "@" + std::to_string(changed);
    }
    at = end + 1;
  }
  return "";
}

std::string cache_key(const std::map<std::string, std::string> &sources,
                      std::string_view main_class) {
  // Lengths make the key unambiguous whatever the texts hold; the leading tag
  // changes when the way a jar is built here changes.
  static const std::string javac = javac_identity();
  std::string key = "jar-1;" + std::to_string(javac.size()) + ":" + javac +
                    std::to_string(main_class.size()) + ":" + std::string(main_class);
  // Without lengths, name "ab" with text "c" and name "a" with text "bc" would both add "abc";
  // here they add "2:ab1:c" and "1:a2:bc". The map is sorted, so the order of insertion does not
  // matter.
  for (const auto &[name, text] : sources) {
    key += std::to_string(name.size()) + ":" + name + std::to_string(text.size()) + ":" + text;
  }
  return core::sha256_hex(key);
}

void build_java_jar(const std::filesystem::path &jar,
                    const std::map<std::string, std::string> &sources,
                    std::string_view main_class) {
  TempDir work("tolva-javac");
  std::vector<std::string> argv = {"javac", "-nowarn", "-d", (work / "classes").string()};
  for (const auto &[name, text] : sources) {
    std::string relative = name;
    // A source is named by its full class name: "a.b.C" is written to src/a/b/C.java, which
    // matches its package.
    std::replace(relative.begin(), relative.end(), '.', '/');
    auto file = work / "src" / (relative + ".java");
    write_file(file, text);
    argv.push_back(file.string());
  }
  std::filesystem::create_directories(work / "classes");
  std::string output;
  if (run_program(argv, output) != 0) {
    throw std::runtime_error("javac failed:\n" + output);
  }
  std::vector<ZipFixtureEntry> entries;
  // Walks the output folder instead of the source names, because one source can compile to several
  // class files, such as those of nested classes.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(work / "classes")) {
    if (entry.is_regular_file()) {
      auto name = std::filesystem::relative(entry.path(), work / "classes").generic_string();
      entries.push_back({name, read_file(entry.path()), test::ZipCompression::deflated});
    }
  }
  // Directory order is unspecified, so sorting keeps the order of the entries stable between
  // builds.
  std::sort(entries.begin(), entries.end(),
            [](const auto &a, const auto &b) { return a.name < b.name; });
  make_jar(jar, entries, main_class);
}

} // namespace

void compile_java_jar(const std::filesystem::path &jar,
                      const std::map<std::string, std::string> &sources,
                      std::string_view main_class) {
  static std::mutex mutex;
  // The partial name differs by process but not by thread, so threads of one process have to take
  // turns.
  std::lock_guard lock(mutex);
  auto dir = javac_cache_dir();
  auto cached = dir / (cache_key(sources, main_class) + ".jar");
  if (!std::filesystem::is_regular_file(cached)) {
    std::filesystem::create_directories(dir);
    auto partial = dir / (cached.filename().string() + "." + std::to_string(::getpid()) + ".part");
    try {
      build_java_jar(partial, sources, main_class);
      // Both names are in the same folder, so the rename replaces the target in one step. If
      // another process got there first, its jar is simply replaced by an equivalent one.
      std::filesystem::rename(partial, cached);
    } catch (...) {
      // A failed build leaves nothing in the cache, so the next call compiles again. The error
      // code keeps a failed removal from hiding the original exception.
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      throw;
    }
  }
  if (jar.has_parent_path()) {
    std::filesystem::create_directories(jar.parent_path());
  }
  // The test gets its own copy and may change it without touching the cached jar.
  std::filesystem::copy_file(cached, jar, std::filesystem::copy_options::overwrite_existing);
}

// Only system calls run in the child.
pid_t hold_lock_in_another_process(const std::filesystem::path &lock_file, std::uint64_t offset,
                                   std::uint64_t length) {
  // The child reports through this pipe whether it got the lock, so the parent does not return
  // before the lock is really held.
  int ready[2];
  if (::pipe(ready) != 0) {
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Zeroing matters beyond tidiness: locks of this kind require `l_pid` to be 0. Offset 100 with
    // length 10 covers bytes 100 to 109, and length 0 reaches to the end of the file however far
    // it grows.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    // The request does not wait: if someone else holds a conflicting lock it fails at once and '0'
    // is reported.
    const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    if (ok != '1') {
      ::_exit(1); // nothing to hold
    }
    // The lock lasts as long as the open descriptor, so the child keeps it until it is killed.
    for (;;) {
      ::pause();
    }
  }
  ::close(ready[1]);
  char ok = '0';
  // The parent's write end is closed by now, so a child that dies before reporting ends this read
  // with 0 bytes instead of leaving it blocked.
  const bool told = ::read(ready[0], &ok, 1) == 1;
  ::close(ready[0]);
  if (!told || ok != '1') {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // The caller now owns the child: killing it releases the lock, and it must then be reaped with
  // waitpid.
  return pid;
}

} // namespace tolva::test
