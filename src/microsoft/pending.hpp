// The managed state of the Microsoft sign-in: the device-code sign-in in
// progress, if any, and the generation counter that every sign-in start and
// every cancel raises, so a sign-in can tell it is no longer the current one.
// Lock order: this mutex before the store's database lock, never the other
// way round; the database lock is never held across a request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::microsoft {

struct DeviceCodeFlow {
  std::string device_code;
  std::string client_id;
  std::chrono::steady_clock::time_point expires_at;
  std::chrono::steady_clock::time_point next_poll_at;
  std::chrono::seconds interval{5};
  std::uint64_t generation = 0;
};

struct Pending {
  // Guards `device_code_flow`. A poll holds it through its requests; the
  // commands run on workers that may block, so a plain mutex serves.
  std::mutex mutex;
  std::optional<DeviceCodeFlow> device_code_flow;
  // Beside the mutex, not under it: a cancel takes effect at once even while
  // a poll holds the mutex.
  std::atomic<std::uint64_t> generation{0};
};

// Raises the generation, as every sign-in start and every cancel does first,
// and wakes whoever waits for it to move; the new value.
inline std::uint64_t next_generation(Pending &pending) {
  const std::uint64_t generation = pending.generation.fetch_add(1) + 1;
  pending.generation.notify_all();
  return generation;
}

} // namespace tolva::microsoft
