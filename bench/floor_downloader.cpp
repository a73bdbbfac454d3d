// The least a verifying downloader in the launcher's shape spends on a file
// set: the floor the install's processor time is held to.
//
// Sixteen threads each take the next file and fetch it with one blocking
// libcurl transfer on the thread's own easy handle (so its connection is
// kept), hash it with SHA-1 as it arrives, write it to a partial file and
// rename it into place when the digest matches. With --store it also makes
// the per-file calls the launcher's store makes: a lock byte of one shared
// lock file taken and dropped, the partial made with O_EXCL, a stat of the
// finished file, a rename that never replaces, and a hard link into a
// second folder (the game's view of the store).
//
// Usage: floor_downloader [--store] BASE LIST OUT
//   LIST holds one "sha1 path" line per file; each is fetched from
//   BASE/path into OUT/path (folders made as needed). Exits non-zero on the
//   first failure, naming the file.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <openssl/sha.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string sha1;
  std::string path;
};

struct Transfer {
  int fd = -1;
  SHA_CTX sha{};
  bool failed = false;
};

std::size_t receive(char *data, std::size_t size, std::size_t count, void *user) {
  auto &transfer = *static_cast<Transfer *>(user);
  const std::size_t bytes = size * count;
  SHA1_Update(&transfer.sha, data, bytes);
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t wrote = ::write(transfer.fd, data + done, bytes - done);
    if (wrote <= 0) {
      transfer.failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return bytes;
}

std::string hex(const unsigned char (&digest)[SHA_DIGEST_LENGTH]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

bool lock_byte(int fd, off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLKW, &lock) == 0;
}

struct Run {
  std::string base;
  fs::path out;
  fs::path linked;
  bool store = false;
  int lock_fd = -1;
  std::vector<Item> items;
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::string failure;

  void fail(const std::string &why) {
    std::lock_guard lock(failure_mutex);
    if (failure.empty()) {
      failure = why;
    }
  }
};

bool fetch(Run &run, CURL *easy, const Item &item) {
  const fs::path target = run.out / item.path;
  const fs::path partial = target.string() + ".part";
  const off_t byte = static_cast<off_t>(std::hash<std::string>{}(item.path) % 4096);
  if (run.store && !lock_byte(run.lock_fd, byte, F_WRLCK)) {
    run.fail(item.path + ": lock: " + std::strerror(errno));
    return false;
  }
  Transfer transfer;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (run.store ? O_EXCL : O_TRUNC);
  transfer.fd = ::open(partial.c_str(), flags, 0644);
  if (transfer.fd < 0 && errno == ENOENT) {
    fs::create_directories(partial.parent_path());
    transfer.fd = ::open(partial.c_str(), flags, 0644);
  }
  if (transfer.fd < 0) {
    run.fail(item.path + ": open: " + std::strerror(errno));
    return false;
  }
  SHA1_Init(&transfer.sha);
  const std::string url = run.base + "/" + item.path;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  ::close(transfer.fd);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1_Final(digest, &transfer.sha);
  if (code != CURLE_OK || status != 200 || transfer.failed || hex(digest) != item.sha1) {
    run.fail(item.path + ": " + curl_easy_strerror(code) + ", status " + std::to_string(status));
    return false;
  }
  if (run.store) {
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0 ||
        ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      run.fail(item.path + ": place: " + std::strerror(errno));
      return false;
    }
    const fs::path view = run.linked / item.path;
    if (::link(target.c_str(), view.c_str()) != 0 && errno == ENOENT) {
      fs::create_directories(view.parent_path());
      ::link(target.c_str(), view.c_str());
    }
    lock_byte(run.lock_fd, byte, F_UNLCK);
  } else if (::rename(partial.c_str(), target.c_str()) != 0) {
    run.fail(item.path + ": rename: " + std::strerror(errno));
    return false;
  }
  return true;
}

void worker(Run &run) {
  CURL *easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  for (std::size_t index; (index = run.next++) < run.items.size();) {
    if (!fetch(run, easy, run.items[index])) {
      break;
    }
  }
  curl_easy_cleanup(easy);
}

} // namespace

int main(int argc, char **argv) {
  Run run;
  int arg = 1;
  if (arg < argc && std::string(argv[arg]) == "--store") {
    run.store = true;
    ++arg;
  }
  if (argc - arg != 3) {
    std::fprintf(stderr, "usage: floor_downloader [--store] BASE LIST OUT\n");
    return 2;
  }
  run.base = argv[arg];
  run.out = argv[arg + 2];
  run.linked = run.out.string() + "-linked";
  {
    std::ifstream list(argv[arg + 1]);
    for (Item item; list >> item.sha1 >> item.path;) {
      run.items.push_back(item);
    }
  }
  fs::create_directories(run.out);
  fs::create_directories(run.linked);
  if (run.store) {
    const fs::path lock = run.out / ".transfers.lock";
    run.lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (run.lock_fd < 0) {
      std::perror("lock file");
      return 1;
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&run] { worker(run); });
    }
  }
  curl_global_cleanup();
  if (!run.failure.empty()) {
    std::fprintf(stderr, "floor_downloader: %s\n", run.failure.c_str());
    return 1;
  }
  return 0;
}
