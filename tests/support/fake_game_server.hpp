// A game server on 127.0.0.1 for the status ping tests: it accepts one
// connection at a time, reads the client's request (up to the end of the
// status request), answers with the given bytes (and, when asked, more bytes
// a while later), reads what the client sends after that (up to the end of a
// ping request, or the client's close) when asked, and closes, or keeps the
// connection open until it is destroyed.
#pragma once

#include <chrono>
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
    std::string later;      // sent `later_after` after `bytes`
    std::chrono::milliseconds later_after{0};
    // After the answer, read what the client sends (up to a ping request or
    // its close) before closing.
    bool read_after = false;
  };

  explicit FakeGameServer(Reply reply);
  ~FakeGameServer();
  FakeGameServer(const FakeGameServer &) = delete;
  FakeGameServer &operator=(const FakeGameServer &) = delete;

  int port() const { return port_; }
  // The bytes of the last request read before the answer (empty when none
  // arrived).
  std::string received() const;
  // With `read_after`: what the client sent after the answer, once the fake
  // has read it (waiting for that, bounded).
  std::string received_after() const;

private:
  void serve();

  Reply reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  mutable std::condition_variable after_done_;
  bool stop_ = false;
  std::string received_;
  std::string received_after_;
  bool after_read_ = false;
  std::thread thread_;
};

} // namespace tolva::test
