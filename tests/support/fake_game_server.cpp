/*
 * Runs a scripted TCP peer on a loopback port chosen by the system. The constructor binds, listens
 * and starts one thread in serve(), which takes connections one after another, reads the request
 * and plays back the Reply. What it reads is stored under mutex_, where received() and
 * received_after() copy it out. The destructor sets stop_, wakes the thread from any wait and
 * joins it before the socket is closed.
 */
#include "support/fake_game_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace tolva::test {

namespace {

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// AC 02. The loop body runs before its test, so 0 still gives one byte.
void append_varint(std::string &out, std::uint32_t value) {
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value) {
      byte |= 0x80;
    }
    out.push_back(static_cast<char>(byte));
  } while (value);
}

// The ping request: length 9, id 1, payload 0.
const std::string ping_request("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x00", 10);

} // namespace

std::string status_packet(std::string_view json) {
  // The packet id 0 is part of the body, so the outer length counts it: for "{}" the body is 00 02
  // 7B 7D and the packet starts with 04.
  std::string body(1, '\0');
  append_varint(body, static_cast<std::uint32_t>(json.size()));
  body += json;
  std::string out;
  append_varint(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

FakeGameServer::FakeGameServer(Reply reply) : reply_(std::move(reply)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port was left 0, so bind picks a free one and getsockname reads it back for port().
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    ADD_FAILURE() << "the fake game server cannot listen";
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeGameServer::~FakeGameServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR); // wakes the accept
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  // Closed only after the join, since serve() still passes this descriptor to accept4 until it
  // returns.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
}

std::string FakeGameServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string FakeGameServer::received_after() const {
  std::unique_lock lock(mutex_);
  // The wait releases mutex_ so that serve() can store the bytes. After 10 s without them the
  // string is returned as it stands.
  after_done_.wait_for(lock, std::chrono::seconds(10), [&] { return after_read_; });
  return received_after_;
}

namespace {

// True once `request` holds a whole handshake packet and the status request
// after it.
bool holds_status_request(std::string_view request) {
  std::uint32_t length = 0;
  std::size_t at = 0;
  for (int shift = 0; at < request.size() && shift < 35; shift += 7) {
    const auto byte = static_cast<unsigned char>(request[at++]);
    length |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      // The 2 is the status request, one length byte and one id byte: a first byte of 16 asks for
      // 1 + 16 + 2 = 19 bytes.
      return request.size() >= at + length + 2;
    }
  }
  return false;
}

} // namespace

void FakeGameServer::serve() {
  // Reads into `into` until `done` holds, the client closes, the server
  // stops, or 5 s pass (a client that sends less than it should).
  auto read_until = [this](int fd, std::string &into, auto done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done(into) && std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) {
          return;
        }
      }
      pollfd p{fd, POLLIN, 0};
      // Short waits of 100 ms let the loop look at stop_ and the deadline again while the client
      // is silent.
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        return;
      }
      into.append(buffer, static_cast<std::size_t>(n));
    }
  };
  auto send_all = [](int fd, std::string_view rest) {
    while (!rest.empty()) {
      // A client that has closed gives an error here; without MSG_NOSIGNAL the signal would end
      // the test process.
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      return; // shut down
    }
    std::string request;
    read_until(fd, request, [](const std::string &in) { return holds_status_request(in); });
    {
      std::lock_guard lock(mutex_);
      // Stored before the answer goes out, so a client that has seen the answer finds its request
      // in received().
      received_ = request;
      received_after_.clear();
      after_read_ = false;
    }
    send_all(fd, reply_.bytes);
    if (!reply_.later.empty()) {
      std::unique_lock lock(mutex_);
      const bool stopped = stopping_.wait_for(lock, reply_.later_after, [&] { return stop_; });
      lock.unlock();
      if (!stopped) {
        send_all(fd, reply_.later);
      }
    }
    if (reply_.hold_open) {
      std::unique_lock lock(mutex_);
      // Checked before read_after, so hold_open wins when both are set, and no further connection
      // is accepted.
      stopping_.wait(lock, [&] { return stop_; });
    } else if (reply_.read_after) {
      std::string after;
      read_until(fd, after, [](const std::string &in) { return in.ends_with(ping_request); });
      std::lock_guard lock(mutex_);
      received_after_ = after;
      after_read_ = true;
      after_done_.notify_all();
    }
    ::close(fd);
  }
}

} // namespace tolva::test
