// A game server on 127.0.0.1 for the status ping tests: it accepts one
// connection at a time, reads the client's request (up to the end of the ping
// request), answers with the given bytes and closes, or keeps the connection
// open until it is destroyed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tolva::test {

// A status response around `json`: length, packet id 0, JSON length, text.
std::string status_packet(std::string_view json);

class FakeGameServer {
public:
  struct Reply {
    std::string bytes;
    bool hold_open = false; // after the bytes, keep the connection open
  };

  explicit FakeGameServer(Reply reply);
  ~FakeGameServer();
  FakeGameServer(const FakeGameServer &) = delete;
  FakeGameServer &operator=(const FakeGameServer &) = delete;

  int port() const { return port_; }
  // The bytes of the last request read (empty when none arrived).
  std::string received() const;

private:
  void serve();

  Reply reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::string received_;
  std::thread thread_;
};

} // namespace tolva::test
