// One running copy per user. The first start holds a lock file and listens on
// a Unix-domain socket beside it; a later start sends its argument list and
// working folder there as JSON, waits for the acknowledgement and exits.
#pragma once

#include "core/threads.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolva::host {

struct HandOff {
  std::vector<std::string> args; // program path first
  std::string cwd;
};

// A copy is running but did not take this start's hand-off.
class HandOffFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Largest hand-off accepted, in bytes.
inline constexpr std::size_t max_hand_off_bytes = std::size_t{64} * 1024;
// Hand-off clients the running copy serves at once. Each has a short time in
// all to send its hand-off, however it sends it, so a client that stays
// silent holds one place only that long, and it takes this many of them at
// once to make a second start wait (until the first of theirs runs out).
inline constexpr std::size_t max_hand_off_clients = 16;

std::string write_hand_off(const HandOff &hand_off);
// Strict: exactly the members "args" (a non-empty array of at most 4096
// strings without NUL) and "cwd" (a string), each once; nothing else.
std::optional<HandOff> parse_hand_off(std::string_view text);

// `$XDG_RUNTIME_DIR/app.tolva.launcher` when XDG_RUNTIME_DIR is an absolute
// path; else `data_root`.
std::filesystem::path single_instance_folder(const std::filesystem::path &data_root);

class SingleInstance {
public:
  using Callback = std::function<void(HandOff)>;

  // The guard of the first copy, or nothing when this process is a later
  // start that has handed `mine` to the running copy. `on_hand_off` runs on
  // one of the guard's own threads, one call at a time, for every valid
  // hand-off from the same user. The
  // folder is created with mode 0700 when missing; an existing one must be
  // this user's and writable by nobody else. Fails with HandOffFailed when a copy
  // runs but does not take the hand-off, and with an Error when the folder
  // or the socket cannot be used.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path &folder,
                                                 const HandOff &mine, Callback on_hand_off);

  ~SingleInstance();
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;

  const std::filesystem::path &socket_path() const { return socket_path_; }

private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, Callback callback);
  void serve();
  void serve_client(int connection);
  void answer(int connection);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  Callback callback_;
  std::mutex callback_mutex_; // one hand-off given at a time

  std::mutex clients_mutex_;
  std::condition_variable client_done_;
  std::set<int> clients_; // connections open now, each served by a thread of `workers_`
  bool stopping_ = false;
  core::ThreadGroup workers_;
  std::thread thread_; // accepts; started last, joined first
};

// Hand-offs that reach the guard before there is anything to give them to:
// the guard is taken before the desktop shell is loaded (so a second start
// loads none of it), and a start that comes in between waits here.
class HandOffInbox {
public:
  // The guard's callback: gives `hand_off` to the receiver, or keeps it.
  void deliver(HandOff hand_off);
  // Sets the receiver; the hand-offs kept so far reach it first, in the
  // order they came. Later ones reach it as they come.
  void open(SingleInstance::Callback receiver);

private:
  std::mutex mutex_;
  std::vector<HandOff> kept_;
  SingleInstance::Callback receiver_;
};

} // namespace tolva::host
