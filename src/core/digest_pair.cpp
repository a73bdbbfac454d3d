#include "core/digest_pair.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

namespace tolva::core {

DigestPair::DigestPair(DigestKind first, DigestKind second, Shape shape)
    : first_(first), second_(second), shape_(shape) {
  shape_.block = std::max<std::size_t>(shape_.block, 1);
}

DigestPair::~DigestPair() {
  if (helper_) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    helper_.reset(); // joins
  }
}

void DigestPair::update(const void *data, std::size_t size) {
  first_.update(data, size);
  const auto *bytes = static_cast<const char *>(data);
  while (size != 0) {
    if (seen_ < shape_.inline_bytes) {
      const std::size_t here = std::min(shape_.inline_bytes - seen_, size);
      second_.update(bytes, here);
      seen_ += here;
      bytes += here;
      size -= here;
      continue;
    }
    const std::size_t room = shape_.block - filling_.size();
    const std::size_t taken = std::min(room, size);
    filling_.append(bytes, taken);
    bytes += taken;
    size -= taken;
    if (filling_.size() == shape_.block) {
      hand_over();
    }
  }
}

void DigestPair::wait_idle(std::unique_lock<std::mutex> &lock) {
  wake_.wait(lock, [&] { return !busy_; });
  if (error_) {
    std::rethrow_exception(error_);
  }
}

void DigestPair::hand_over() {
  if (!helper_) {
    try {
      helper_.emplace([this] { helper_loop(); });
    } catch (const std::system_error &) {
      // No thread to be had: this block and the rest of the stream are
      // hashed here.
      second_.update(filling_.data(), filling_.size());
      filling_.clear();
      shape_.inline_bytes = std::numeric_limits<std::size_t>::max();
      return;
    }
  }
  {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    filling_.swap(handed_);
    busy_ = true;
  }
  wake_.notify_all();
  filling_.clear(); // keeps the capacity of the block the helper gave back
  filling_.reserve(shape_.block);
}

void DigestPair::helper_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return busy_ || ending_; });
    if (!busy_) {
      return;
    }
    // The handed block is the helper's alone until it clears `busy_`.
    lock.unlock();
    std::exception_ptr failed;
    try {
      second_.update(handed_.data(), handed_.size());
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed) {
      error_ = failed;
    }
    busy_ = false;
    wake_.notify_all();
  }
}

DigestPair::Hex DigestPair::finish() {
  {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
  }
  // The helper is idle, so the rest is hashed here.
  second_.update(filling_.data(), filling_.size());
  filling_.clear();
  return {first_.hex(), second_.hex()};
}

} // namespace tolva::core
