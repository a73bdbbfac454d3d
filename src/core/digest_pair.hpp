// Two digests of one stream, the second worked out on a helper thread.
//
// A download checked against two digests (SHA-1 and SHA-512, say) would
// otherwise hash every byte twice on the thread that receives it, so one large
// file takes as long as both digests in turn, and the pack it belongs to
// waits for that file. Here the first `inline_bytes` of a stream are hashed
// both ways at once, as before; past them the receiving thread keeps the
// first digest and copies the bytes into blocks, and each full block goes to
// a helper thread for the second while the next fills. Only large files start
// a thread, so a pack of many small files costs no more than before.
#pragma once

#include "core/digest.hpp"
#include "core/own_stack_thread.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::core {

class DigestPair {
public:
  struct Shape {
    std::size_t inline_bytes = std::size_t{4} << 20;
    std::size_t block = std::size_t{512} << 10;
  };

  DigestPair(DigestKind first, DigestKind second) : DigestPair(first, second, Shape{}) {}
  DigestPair(DigestKind first, DigestKind second, Shape shape);
  // Stops the helper, if any, once it is done with its block.
  ~DigestPair();
  DigestPair(const DigestPair &) = delete;
  DigestPair &operator=(const DigestPair &) = delete;

  void update(const void *data, std::size_t size);

  struct Hex {
    std::string first;
    std::string second;
  };
  // Ends the stream: the two digests in lowercase hex. Throws what the helper
  // met while hashing. Nothing may be added afterwards.
  Hex finish();

private:
  void hand_over();
  void wait_idle(std::unique_lock<std::mutex> &lock);
  void helper_loop();

  Hasher first_;
  Hasher second_;
  Shape shape_;
  std::size_t seen_ = 0; // bytes hashed here so far, up to `inline_bytes`
  std::string filling_;  // the block this thread is filling
  std::string handed_;   // the block the helper hashes while `busy_`
  std::mutex mutex_;
  std::condition_variable wake_;
  bool busy_ = false;
  bool ending_ = false;
  std::exception_ptr error_;
  std::optional<OwnStackThread> helper_;
};

} // namespace tolva::core
