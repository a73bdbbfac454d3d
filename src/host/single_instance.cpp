#include "host/single_instance.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolva::host {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t max_hand_off_args = 4096;
constexpr std::string_view acknowledgement = "ok\n";

// Closes a descriptor when it goes out of scope.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until end of stream, up to `limit` bytes; nothing when the peer
// sends more, stalls past the socket's time-out, or fails.
std::optional<std::string> read_bounded(int fd, std::size_t limit) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = core::read_retrying(fd, buffer, sizeof buffer);
    if (n < 0) {
      return std::nullopt;
    }
    if (n == 0) {
      return data;
    }
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      return std::nullopt;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

sockaddr_un socket_address(const std::filesystem::path &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string &text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    fail("the single-instance socket path {} is too long", text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Creates `folder` with mode 0700, or checks that an existing one is a real
// folder of this user in which nobody else can create or replace files. An
// existing folder is never changed: it may be the data root or the working
// folder.
void prepare_folder(const std::filesystem::path &folder) {
  with_context("creating " + folder.string(), [&] {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      if (errno == ENOENT) {
        std::filesystem::create_directories(folder.parent_path());
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
          return;
        }
      }
      throw_errno();
    }
  });
  core::check_private_folder(folder);
}

// Sends the hand-off to the running copy; false when nobody listens yet.
bool send_hand_off(const std::filesystem::path &socket_path, const HandOff &mine) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    throw_errno();
  }
  sockaddr_un address = socket_address(socket_path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) {
      return false;
    }
    throw HandOffFailed("connecting to " + socket_path.string() + ": " + std::strerror(errno));
  }
  set_timeouts(fd.get(), 2s);
  std::string message = write_hand_off(mine);
  if (message.size() > max_hand_off_bytes) {
    throw HandOffFailed("the argument list is too long to hand to the running copy");
  }
  if (!write_all(fd.get(), message)) {
    throw HandOffFailed("the running copy did not take the hand-off");
  }
  ::shutdown(fd.get(), SHUT_WR);
  auto reply = read_bounded(fd.get(), 64);
  if (!reply || *reply != acknowledgement) {
    throw HandOffFailed("the running copy did not acknowledge the hand-off");
  }
  return true;
}

} // namespace

std::string write_hand_off(const HandOff &hand_off) {
  Json message = {{"args", hand_off.args}, {"cwd", hand_off.cwd}};
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<HandOff> parse_hand_off(std::string_view text) {
  if (text.size() > max_hand_off_bytes) {
    return std::nullopt;
  }
  // The top level is read member by member through the program's JSON reader
  // (json::parse reads it the same way underneath), because a whole-document
  // parse would merge a repeated member and the hand-off refuses one.
  int top_level_keys = 0;
  Json message = Json::object();
  try {
    json::TextInput input(text);
    input.begin_object();
    while (const auto key = input.next_key()) {
      ++top_level_keys;
      input.read_raw(message[std::string(*key)]);
    }
    input.end_object();
    input.finish();
  } catch (const std::exception &) {
    return std::nullopt;
  }
  if (!message.is_object() || message.size() != 2 || top_level_keys != 2) {
    return std::nullopt;
  }
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || cwd == message.end() || !args->is_array() || !cwd->is_string() ||
      args->empty() || args->size() > max_hand_off_args) {
    return std::nullopt;
  }
  HandOff hand_off;
  for (const auto &arg : *args) {
    if (!arg.is_string()) {
      return std::nullopt;
    }
    const auto &value = arg.get_ref<const std::string &>();
    if (value.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    hand_off.args.push_back(value);
  }
  hand_off.cwd = cwd->get<std::string>();
  if (hand_off.cwd.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return hand_off;
}

void HandOffInbox::deliver(HandOff hand_off) {
  // Given under the lock, so that none overtakes the kept ones that `open`
  // is giving; the receiver only queues its work.
  std::lock_guard lock(mutex_);
  if (receiver_) {
    receiver_(std::move(hand_off));
  } else {
    kept_.push_back(std::move(hand_off));
  }
}

void HandOffInbox::open(SingleInstance::Callback receiver) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
  for (auto &hand_off : kept_) {
    receiver_(std::move(hand_off));
  }
  kept_.clear();
}

std::filesystem::path single_instance_folder(const std::filesystem::path &data_root) {
  const char *runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && runtime_dir[0] == '/') {
    return std::filesystem::path(runtime_dir) / "app.tolva.launcher";
  }
  return data_root;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path &folder,
                                                        const HandOff &mine, Callback on_hand_off) {
  prepare_folder(folder);
  auto lock_path = folder / "instance.lock";
  auto socket_path = folder / "instance.sock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    with_context("opening " + lock_path.string(), [] { throw_errno(); });
  }
  // The lock dies with its process, so a socket file left by a crash is
  // recognised as stale by whoever takes the lock next.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      with_context("locking " + lock_path.string(), [] { throw_errno(); });
    }
    // The holder may still be between taking the lock and listening; that
    // is a few system calls, so a short bounded retry covers it.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    for (;;) {
      if (send_hand_off(socket_path, mine)) {
        return nullptr;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw HandOffFailed("another copy is running but does not answer on " +
                            socket_path.string());
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) {
    throw_errno();
  }
  sockaddr_un address = socket_address(socket_path);
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
  int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) {
    with_context("binding " + socket_path.string(), [&] { throw_errno(bind_error); });
  }
  if (::listen(listener.get(), 16) != 0) {
    with_context("listening on " + socket_path.string(), [] { throw_errno(); });
  }
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(lock.release(), listener.release(), socket_path, std::move(on_hand_off)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                               Callback callback)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)),
      callback_(std::move(callback)) {
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  // Wakes the blocked accept.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) {
    thread_.join();
  }
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void SingleInstance::serve() {
  for (;;) {
    int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return;
    }
    Fd owned(connection);
    try {
      answer(connection);
    } catch (const std::exception &e) {
      core::logger("shell")->warn("a second start's hand-off failed: {}", e.what());
    }
  }
}

void SingleInstance::answer(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != ::geteuid()) {
    core::logger("shell")->warn("refused a hand-off from another user");
    return;
  }
  // A peer that stalls cannot hold up the next second start for long.
  set_timeouts(connection, 2s);
  auto message = read_bounded(connection, max_hand_off_bytes);
  if (!message) {
    core::logger("shell")->warn("refused a hand-off that was too long or incomplete");
    return;
  }
  auto hand_off = parse_hand_off(*message);
  if (!hand_off) {
    core::logger("shell")->warn("refused a hand-off that is not the expected JSON");
    return;
  }
  if (callback_) {
    callback_(std::move(*hand_off));
  }
  write_all(connection, acknowledgement);
}

} // namespace tolva::host
