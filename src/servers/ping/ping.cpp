#include "servers/ping/ping.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "core/threads.hpp"
#include "failure_catalogue.hpp"
#include "servers/ping/address.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace tolva::servers::ping {

namespace {

constexpr const char *timed_out_text = "server status query timed out";

[[noreturn]] void fail_timed_out() { throw Error(timed_out_text); }

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

class Socket {
public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  Socket(Socket &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int fd() const { return fd_; }

private:
  int fd_;
};

// Milliseconds left before the deadline for poll(); fails once it has passed.
int remaining_ms(Deadline deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    fail_timed_out();
  }
  return static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
}

// Waits until `fd` is ready for `events` or the deadline passes.
void wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) {
      return;
    }
    if (n < 0 && errno != EINTR) {
      throw_errno();
    }
  }
}

std::vector<Endpoint> endpoints_of(const addrinfo *list, std::uint16_t port) {
  std::vector<Endpoint> out;
  for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
        ai->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    Endpoint endpoint;
    std::memcpy(&endpoint.address, ai->ai_addr, ai->ai_addrlen);
    endpoint.length = ai->ai_addrlen;
    const std::uint16_t net_port = htons(port);
    if (ai->ai_family == AF_INET) {
      reinterpret_cast<sockaddr_in *>(&endpoint.address)->sin_port = net_port;
    } else {
      reinterpret_cast<sockaddr_in6 *>(&endpoint.address)->sin6_port = net_port;
    }
    out.push_back(endpoint);
  }
  return out;
}

struct AddrInfoDeleter {
  void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo for a stream socket; `numeric` refuses anything but an address
// text (and so never blocks). Nothing for a numeric miss.
std::optional<std::vector<Endpoint>> lookup(const std::string &host, std::uint16_t port,
                                            bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric ? AI_NUMERICHOST : AI_ADDRCONFIG;
  addrinfo *raw = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  AddrInfoList list(raw);
  if (rc != 0) {
    if (numeric) {
      return std::nullopt;
    }
    if (rc == EAI_SYSTEM) {
      throw_errno();
    }
    throw Error(::gai_strerror(rc));
  }
  return endpoints_of(list.get(), port);
}

// System lookups still running. getaddrinfo cannot be interrupted, so a
// query whose deadline passes leaves its lookup here; the group joins them
// when the process's static objects go, which the resolver's own time limits
// (resolv.conf) bound. Past the ceiling a query fails at once rather than
// adding a thread for a resolver that has stopped answering.
constexpr std::size_t max_lookups = 64;

struct Lookups {
  std::mutex mutex;
  core::ThreadGroup threads;
};

Lookups &lookups() {
  static Lookups group;
  return group;
}

// The system resolver on a thread of its own, so the deadline holds even when
// the lookup does not return; a late answer is dropped with the thread.
std::vector<Endpoint> resolve_by_system(const std::string &host, std::uint16_t port,
                                        Deadline deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<Endpoint> endpoints;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  Lookups &group = lookups();
  std::unique_lock admit(group.mutex);
  if (group.threads.running() >= max_lookups) {
    fail_timed_out();
  }
  group.threads.start([shared, host, port] {
    std::vector<Endpoint> endpoints;
    std::exception_ptr error;
    try {
      endpoints = *lookup(host, port, false);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(shared->mutex);
    shared->endpoints = std::move(endpoints);
    shared->error = error;
    shared->finished = true;
    shared->done.notify_all();
  });
  admit.unlock();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->finished; })) {
    fail_timed_out();
  }
  if (shared->error) {
    std::rethrow_exception(shared->error);
  }
  return std::move(shared->endpoints);
}

std::vector<Endpoint> resolve(const ServerAddress &address, Deadline deadline,
                              const Resolver &resolver) {
  if (auto direct = lookup(address.host, address.port, true)) {
    return *direct;
  }
  if (!resolver) {
    return resolve_by_system(address.host, address.port, deadline);
  }
  std::vector<Endpoint> out;
  for (const std::string &text : resolver(address.host)) {
    if (auto found = lookup(text, address.port, true)) {
      out.insert(out.end(), found->begin(), found->end());
    }
  }
  return out;
}

// One attempt; nothing with the system's error text when it fails.
std::optional<Socket> try_connect(const Endpoint &endpoint, Deadline deadline, std::string &error) {
  Socket socket(
      ::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&endpoint.address),
                endpoint.length) == 0) {
    return socket;
  }
  if (errno != EINPROGRESS) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  wait_ready(socket.fd(), POLLOUT, deadline);
  int so_error = 0;
  socklen_t len = sizeof(so_error);
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
    so_error = errno;
  }
  if (so_error != 0) {
    error = std::strerror(so_error);
    return std::nullopt;
  }
  return socket;
}

Socket connect_any(const std::vector<Endpoint> &endpoints, Deadline deadline) {
  if (endpoints.empty()) {
    throw failures::ping_no_address();
  }
  std::string last_error;
  for (const Endpoint &endpoint : endpoints) {
    if (auto socket = try_connect(endpoint, deadline, last_error)) {
      return std::move(*socket);
    }
  }
  throw Error(last_error);
}

void write_all(const Socket &socket, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    wait_ready(socket.fd(), POLLOUT, deadline);
    const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      throw_errno();
    }
    if (n == 0) {
      fail("write zero");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Up to `size` bytes; 0 only at the end of the stream.
std::size_t read_some(const Socket &socket, char *data, std::size_t size, Deadline deadline) {
  for (;;) {
    wait_ready(socket.fd(), POLLIN, deadline);
    const ssize_t n = ::recv(socket.fd(), data, size, 0);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw_errno();
    }
  }
}

} // namespace

void write_varint(std::string &out, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  do {
    auto byte = static_cast<std::uint8_t>(bits & 0x7F);
    bits >>= 7;
    if (bits != 0) {
      byte |= 0x80;
    }
    out.push_back(static_cast<char>(byte));
  } while (bits != 0);
}

std::int32_t read_varint(const std::function<std::optional<std::uint8_t>()> &next) {
  std::uint32_t value = 0;
  for (int index = 0;; ++index) {
    const std::optional<std::uint8_t> byte = next();
    if (!byte) {
      throw failures::ping_unexpected_eof();
    }
    if (index == 4 && *byte >= 0x10) {
      throw failures::ping_varint_invalid();
    }
    value |= static_cast<std::uint32_t>(*byte & 0x7F) << (7 * index);
    if ((*byte & 0x80) == 0) {
      return static_cast<std::int32_t>(value);
    }
  }
}

std::int32_t read_varint(std::string_view bytes, std::size_t &offset) {
  return read_varint([&]() -> std::optional<std::uint8_t> {
    if (offset >= bytes.size()) {
      return std::nullopt;
    }
    return static_cast<std::uint8_t>(bytes[offset++]);
  });
}

std::string status_request_bytes(std::string_view host, std::uint16_t port) {
  std::string handshake;
  handshake.push_back('\x00');
  write_varint(handshake, -1);
  write_varint(handshake, static_cast<std::int32_t>(host.size()));
  handshake.append(host);
  handshake.push_back(static_cast<char>(port >> 8));
  handshake.push_back(static_cast<char>(port & 0xFF));
  write_varint(handshake, 1);

  std::string out;
  write_varint(out, static_cast<std::int32_t>(handshake.size()));
  out += handshake;
  out.append("\x01\x00", 2);
  return out;
}

std::string_view ping_request_bytes() { return {"\x09\x01\x00\x00\x00\x00\x00\x00\x00\x00", 10}; }

namespace {

// A server from before 1.7 does not know the handshake and answers with its
// own disconnect packet: id 0xFF, then a string whose 16-bit length has a
// high byte of 0 for any reason it gives. Read as a length, those two bytes
// are a VarInt written longer than it needs to be, which no later server
// writes.
bool is_legacy_disconnect(std::string_view length_bytes) {
  return length_bytes == std::string_view("\xFF\x00", 2);
}

// The status packet without its id, past any other packet that comes first
// (a proxy may answer a ping before it has the status to give). Each length
// is read one byte at a time, so nothing past the status is consumed, and
// capped before anything is allocated.
std::string read_status_packet(const Socket &socket, Deadline deadline) {
  for (bool first = true;; first = false) {
    std::string length_bytes;
    bool ended = false;
    const auto next = [&]() -> std::optional<std::uint8_t> {
      char byte = 0;
      if (read_some(socket, &byte, 1, deadline) == 0) {
        ended = true;
        return std::nullopt;
      }
      length_bytes.push_back(byte);
      return static_cast<std::uint8_t>(byte);
    };
    std::int32_t length = 0;
    try {
      length = read_varint(next);
    } catch (const Error &) {
      // Closed where a packet would begin, after others that were not the
      // status: the server answered, but not with its status.
      if (!first && ended && length_bytes.empty()) {
        throw failures::ping_status_unexpected();
      }
      throw;
    }
    if (first && is_legacy_disconnect(length_bytes)) {
      throw failures::ping_server_too_old();
    }
    if (length < 1 || length > max_status_packet) {
      throw failures::ping_status_too_large();
    }
    std::string packet(static_cast<std::size_t>(length), '\0');
    for (std::size_t filled = 0; filled < packet.size();) {
      const std::size_t n =
          read_some(socket, packet.data() + filled, packet.size() - filled, deadline);
      if (n == 0) {
        throw failures::ping_early_eof();
      }
      filled += n;
    }
    std::size_t offset = 0;
    if (read_varint(packet, offset) == 0) {
      packet.erase(0, offset);
      return packet;
    }
  }
}

} // namespace

ServerPresentation ping_server(std::string_view address_text, Deadline deadline,
                               const Resolver &resolver) {
  const ServerAddress address = parse_server_address(address_text);
  if (address.host.size() > max_host_bytes) {
    throw failures::ping_host_too_long();
  }
  const Socket socket = connect_any(resolve(address, deadline, resolver), deadline);
  write_all(socket, status_request_bytes(address.host, address.port), deadline);
  const std::string status = read_status_packet(socket, deadline);
  std::size_t offset = 0;
  const std::int32_t json_length = read_varint(status, offset);
  if (static_cast<std::uint32_t>(json_length) != status.size() - offset) {
    throw failures::ping_status_json_length();
  }
  const Json document = json::read<Json>(std::string_view(status).substr(offset));
  ServerPresentation presentation = presentation_from_status(document);
  // The ping goes only once the status is in: a server owes its answer to
  // the status first. Its answer is never read, so a send that does not go
  // through at once changes nothing.
  const std::string_view ping = ping_request_bytes();
  (void)::send(socket.fd(), ping.data(), ping.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return presentation;
}

ServerPresentation query_server_status(std::string_view address, const Resolver &resolver) {
  const Deadline deadline =
      std::chrono::steady_clock::now() + core::timeout("server_status", status_query_limit);
  return ping_server(address, deadline, resolver);
}

} // namespace tolva::servers::ping
