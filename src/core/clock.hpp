// Time as a value passed in, so rules that depend on it (cache ages, token
// expiry, progress ticks, poll pacing) can be tested with a fake clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolva::core {

class Clock {
public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;

  // Whole seconds since 1970-01-01 UTC; a clock before 1970 gives 0.
  std::int64_t unix_seconds() const {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    return s < 0 ? 0 : s;
  }
  std::int64_t unix_millis() const {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
  }
};

class SystemClock final : public Clock {
public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

// The process-wide real clock.
const Clock &system_clock();

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {}) : wall_(start) {}
  std::chrono::system_clock::time_point now() const override { return wall_; }
  std::chrono::steady_clock::time_point steady_now() const override { return steady_; }
  void advance(std::chrono::milliseconds by) {
    wall_ += by;
    steady_ += by;
  }
  void set(std::chrono::system_clock::time_point wall) { wall_ = wall; }

private:
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
};

} // namespace tolva::core
