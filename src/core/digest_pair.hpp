// Two digests of one stream, the second worked out on a helper thread.
//
// A download checked against two digests (SHA-1 and SHA-512, say) would
// otherwise hash every byte twice on the thread that receives it, so one large
// file takes as long as both digests in turn, and the pack it belongs to
// waits for that file. Here the first `inline_bytes` of a stream are hashed
// both ways at once, as they come; past them each large chunk is shared with a
// helper thread, which works out the second digest over the caller's own
// bytes while the caller works out the first (and does what it has to do with
// the chunk besides, such as writing it out). The chunk is never copied: the
// call returns once both are done with it. Only large files start a thread,
// so a pack of many small files costs no more than one pass each.
#pragma once

#include "core/digest.hpp"
#include "core/own_stack_thread.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tolva::core {

class DigestPair {
public:
  struct Shape {
    std::size_t inline_bytes = std::size_t{4} << 20;
    // A chunk past the inline part is shared with the helper from this size
    // on; a smaller one costs less to hash here than to hand over.
    std::size_t handover = std::size_t{32} << 10;
  };

  DigestPair(DigestKind first, DigestKind second) : DigestPair(first, second, Shape{}) {}
  DigestPair(DigestKind first, DigestKind second, Shape shape);
  // Stops the helper, if any.
  ~DigestPair();
  DigestPair(const DigestPair &) = delete;
  DigestPair &operator=(const DigestPair &) = delete;

  // Hashes the next bytes of the stream, and runs `alongside` (if any) once,
  // while the helper hashes. Returns when both digests are done with `data`;
  // what `alongside` throws comes out then, after the helper's own failure.
  void update(const void *data, std::size_t size, const std::function<void()> &alongside = {});

  struct Hex {
    std::string first;
    std::string second;
  };
  // Ends the stream: the two digests in lowercase hex. Nothing may be added
  // afterwards.
  Hex finish();

private:
  bool helper_ready();
  void helper_loop();

  enum Turn : unsigned { idle, hashing, ending };

  Hasher first_;
  Hasher second_;
  Shape shape_;
  std::size_t seen_ = 0; // bytes hashed both ways here so far, up to `inline_bytes`
  bool no_helper_ = false;
  // The chunk the helper hashes while `turn_` is `hashing`; the caller
  // leaves it, and `second_`, alone until the helper sets `idle` again.
  const char *shared_ = nullptr;
  std::size_t shared_size_ = 0;
  std::exception_ptr error_;
  std::atomic<unsigned> turn_{idle};
  std::optional<OwnStackThread> helper_;
};

} // namespace tolva::core
