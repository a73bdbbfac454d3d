/*
 * Hashes one stream into two digests, sharing larger chunks with a helper thread. update hashes
 * the first shape_.inline_bytes itself, then hands over each chunk that is big enough: the caller
 * feeds first_ while helper_loop feeds the same bytes to second_. turn_ passes control between
 * them, and its release stores and acquire loads make shared_, shared_size_, second_ and error_
 * visible to the other side.
 */
#include "core/digest_pair.hpp"

#include <algorithm>
#include <system_error>

namespace tolva::core {

DigestPair::DigestPair(DigestKind first, DigestKind second, Shape shape)
    : first_(first), second_(second), shape_(shape) {
  shape_.handover = std::max<std::size_t>(shape_.handover, 1);
}

DigestPair::~DigestPair() {
  if (helper_) {
    turn_.store(ending, std::memory_order_release);
    turn_.notify_all();
    helper_.reset(); // joins
  }
}

bool DigestPair::helper_ready() {
  if (!helper_ && !no_helper_) {
    try {
      helper_.emplace([this] { helper_loop(); });
    } catch (const std::system_error &) {
      // No thread to be had: the rest of the stream is hashed here.
      no_helper_ = true;
    }
  }
  return helper_.has_value();
}

void DigestPair::update(const void *data, std::size_t size,
                        const std::function<void()> &alongside) {
  const auto *bytes = static_cast<const char *>(data);
  if (seen_ < shape_.inline_bytes) {
    // With inline_bytes 100, 90 seen and 30 arriving, 10 are hashed here and 20 go on to the
    // hand-over test.
    const std::size_t here = std::min(shape_.inline_bytes - seen_, size);
    first_.update(bytes, here);
    second_.update(bytes, here);
    seen_ += here;
    bytes += here;
    size -= here;
  }
  if (size == 0 || size < shape_.handover || !helper_ready()) {
    first_.update(bytes, size);
    second_.update(bytes, size);
    if (alongside) {
      alongside();
    }
    return;
  }
  // error_ is never cleared, so once second_ has failed, each later hand-over throws too.
  if (error_) {
    std::rethrow_exception(error_);
  }
  shared_ = bytes;
  shared_size_ = size;
  turn_.store(hashing, std::memory_order_release);
  turn_.notify_all();
  std::exception_ptr failed;
  try {
    first_.update(bytes, size);
    if (alongside) {
      alongside();
    }
  } catch (...) {
    // Held back until the helper has finished, since it is still reading the caller's buffer.
    failed = std::current_exception();
  }
  // The chunk is the caller's again only once the helper is done with it,
  // whatever happened here meanwhile.
  for (unsigned turn = turn_.load(std::memory_order_acquire); turn == hashing;
       turn = turn_.load(std::memory_order_acquire)) {
    turn_.wait(hashing, std::memory_order_acquire);
  }
  if (error_) {
    std::rethrow_exception(error_);
  }
  if (failed) {
    std::rethrow_exception(failed);
  }
}

void DigestPair::helper_loop() {
  for (;;) {
    turn_.wait(idle, std::memory_order_acquire);
    const unsigned turn = turn_.load(std::memory_order_acquire);
    if (turn == ending) {
      return;
    }
    // Looks at the turn afresh after waking and acts only on a chunk or the end.
    if (turn != hashing) {
      continue;
    }
    try {
      second_.update(shared_, shared_size_);
    } catch (...) {
      error_ = std::current_exception();
    }
    turn_.store(idle, std::memory_order_release);
    turn_.notify_all();
  }
}

DigestPair::Hex DigestPair::finish() { return {first_.hex(), second_.hex()}; }

} // namespace tolva::core
