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

// The last ten bytes of every request: length 9, id 1, payload 0.
const std::string ping_request("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x00", 10);

} // namespace

std::string status_packet(std::string_view json) {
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
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
}

std::string FakeGameServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void FakeGameServer::serve() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      return; // shut down
    }
    std::string request;
    // Bounded: a client that sends less than a whole request is given 5 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!request.ends_with(ping_request) && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        break;
      }
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      received_ = request;
    }
    std::string_view rest(reply_.bytes);
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (reply_.hold_open) {
      std::unique_lock lock(mutex_);
      stopping_.wait(lock, [&] { return stop_; });
    }
    ::close(fd);
  }
}

} // namespace tolva::test
