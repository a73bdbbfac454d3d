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
#include <poll.h>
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
// The whole time a hand-off client has to send its message and end it.
constexpr auto hand_off_client_limit = 2s;
// How long a second start waits for the acknowledgement: longer than a
// client's limit, so that a start that finds every place taken by silent
// clients still gets the first one that frees.
constexpr auto acknowledgement_limit = 5s;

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

// Reads until end of stream, up to `limit` bytes, by `deadline`; nothing
// when the peer sends more, has not ended by then, or fails. The deadline is
// for the whole message, so a peer that sends a byte now and then does not
// keep the reader for longer than one that sends nothing.
std::optional<std::string> read_by(int fd, std::size_t limit,
                                   std::chrono::steady_clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return std::nullopt;
    }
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

enum class Sent {
  taken,
  // Nobody listens: the holder is still starting, or it is going away.
  nobody_listens,
  // The copy ended the connection without taking it: it is going away.
  dropped,
};

// Sends the hand-off to the running copy.
Sent send_hand_off(const std::filesystem::path &socket_path, const HandOff &mine) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    throw_errno();
  }
  sockaddr_un address = socket_address(socket_path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) {
      return Sent::nobody_listens;
    }
    throw HandOffFailed("connecting to " + socket_path.string() + ": " + std::strerror(errno));
  }
  set_timeouts(fd.get(), acknowledgement_limit);
  std::string message = write_hand_off(mine);
  if (message.size() > max_hand_off_bytes) {
    throw HandOffFailed("the argument list is too long to hand to the running copy");
  }
  if (!write_all(fd.get(), message)) {
    return Sent::dropped;
  }
  ::shutdown(fd.get(), SHUT_WR);
  auto reply = read_by(fd.get(), 64, std::chrono::steady_clock::now() + acknowledgement_limit);
  if (reply && reply->empty()) {
    return Sent::dropped;
  }
  if (!reply || *reply != acknowledgement) {
    throw HandOffFailed("the running copy did not acknowledge the hand-off");
  }
  return Sent::taken;
}

} // namespace

std::string write_hand_off(const HandOff &hand_off) {
  Json message = {{"args", hand_off.args}, {"cwd", hand_off.cwd}};
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The top level is read member by member through the program's JSON reader
// (json::parse reads it the same way underneath), because a whole-document
// parse would merge a repeated member and the hand-off refuses one. Returns
// the number of members read, or -1 for text that is not one JSON object.
// A function of its own, short, so that clang-tidy's optional-access analysis
// of the key settles at once.
int read_top_level(std::string_view text, Json &message) {
  int keys = 0;
  try {
    json::TextInput input(text);
    input.begin_object();
    for (;;) {
      const auto key = input.next_key();
      if (!key) {
        break;
      }
      ++keys;
      input.read_raw(message[std::string(*key)]);
    }
    input.end_object();
    input.finish();
  } catch (const std::exception &) {
    return -1;
  }
  return keys;
}

} // namespace

std::optional<HandOff> parse_hand_off(std::string_view text) {
  if (text.size() > max_hand_off_bytes) {
    return std::nullopt;
  }
  Json message = Json::object();
  if (read_top_level(text, message) != 2 || !message.is_object() || message.size() != 2) {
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
  // recognised as stale by whoever takes the lock next. The holder may still
  // be between taking the lock and listening, or going away: it lets the
  // lock go before it ends, and ends the hand-offs it has not taken without
  // an answer. Either takes a few system calls, so a short bounded retry of
  // the lock and the hand-off covers both; a start that comes while a copy
  // quits becomes the running copy itself.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      with_context("locking " + lock_path.string(), [] { throw_errno(); });
    }
    if (send_hand_off(socket_path, mine) == Sent::taken) {
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw HandOffFailed("another copy is running but does not answer on " + socket_path.string());
    }
    std::this_thread::sleep_for(20ms);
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
  {
    // Ends the reads of the clients being served and the wait for a free
    // place; a descriptor is in the set only while it is open.
    std::lock_guard lock(clients_mutex_);
    stopping_ = true;
    for (int connection : clients_) {
      ::shutdown(connection, SHUT_RDWR);
    }
    client_done_.notify_all();
  }
  // Wakes the blocked accept.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) {
    thread_.join();
  }
  workers_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

// Each client is served on a thread of its own, so one that is slow or
// silent holds up no other; at most `max_hand_off_clients` at once, and a
// client beyond them waits in the socket's queue for the first place that
// frees, which takes at most a client's limit.
void SingleInstance::serve() {
  for (;;) {
    {
      std::unique_lock lock(clients_mutex_);
      client_done_.wait(lock, [&] { return stopping_ || clients_.size() < max_hand_off_clients; });
      if (stopping_) {
        return;
      }
    }
    int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return;
    }
    {
      std::lock_guard lock(clients_mutex_);
      if (stopping_) {
        ::close(connection);
        return;
      }
      clients_.insert(connection);
    }
    try {
      workers_.start([this, connection] { serve_client(connection); });
    } catch (const std::exception &) {
      // No thread to be had: served here, which its limit still bounds.
      serve_client(connection);
    }
  }
}

void SingleInstance::serve_client(int connection) {
  try {
    answer(connection);
  } catch (const std::exception &e) {
    core::logger("shell")->warn("a second start's hand-off failed: {}", e.what());
  }
  std::lock_guard lock(clients_mutex_);
  clients_.erase(connection);
  ::close(connection);
  client_done_.notify_all();
}

void SingleInstance::answer(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != ::geteuid()) {
    core::logger("shell")->warn("refused a hand-off from another user");
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + hand_off_client_limit;
  set_timeouts(connection, hand_off_client_limit); // for the acknowledgement
  auto message = read_by(connection, max_hand_off_bytes, deadline);
  if (!message) {
    core::logger("shell")->warn("refused a hand-off that was too long or incomplete");
    return;
  }
  auto hand_off = parse_hand_off(*message);
  if (!hand_off) {
    core::logger("shell")->warn("refused a hand-off that is not the expected JSON");
    return;
  }
  {
    // A copy that is letting the guard go takes nothing more: the start
    // finds the connection ended unanswered and becomes the running copy.
    std::lock_guard lock(clients_mutex_);
    if (stopping_) {
      return;
    }
  }
  if (callback_) {
    std::lock_guard lock(callback_mutex_);
    callback_(std::move(*hand_off));
  }
  write_all(connection, acknowledgement);
}

} // namespace tolva::host
