// What the launch tests share: a recorder of the events a game sends, which a
// test awaits with a bound.
#pragma once

#include "core/json.hpp"
#include "launch/game_process.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolva::test {

// The lines of one "game:log" payload (joined by "\n").
inline std::vector<std::string> split_log_lines(const std::string &payload) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = payload.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(payload.substr(start, end - start));
  }
  lines.push_back(payload.substr(start));
  return lines;
}

struct GameEvents {
  using Seen = std::vector<std::pair<std::string, Json>>;

  std::mutex mutex;
  std::condition_variable changed;
  Seen seen;

  // A "game:log" event's lines are recorded one by one, in order.
  launch::Emit emitter() {
    return [this](const std::string &name, const Json &payload) {
      std::lock_guard lock(mutex);
      if (name == "game:log") {
        for (std::string &line : split_log_lines(payload.get<std::string>())) {
          seen.emplace_back(name, Json(std::move(line)));
        }
      } else {
        seen.emplace_back(name, payload);
      }
      changed.notify_all();
    };
  }
  // Waits until `done(seen)`; bounded, so a broken game cannot hang the
  // suite, and a wait that runs out says so with the last events it saw.
  template <typename Done> bool wait(Done done) {
    std::unique_lock lock(mutex);
    const auto limit = test::wait_limit(std::chrono::seconds(60));
    if (changed.wait_for(lock, limit, [&] { return done(seen); })) {
      return true;
    }
    std::string last;
    for (std::size_t i = seen.size() > 5 ? seen.size() - 5 : 0; i < seen.size(); ++i) {
      last += " " + seen[i].first + " " + seen[i].second.dump().substr(0, 80);
    }
    ADD_FAILURE() << "still waiting for the game's events after " << limit.count() << " ms; "
                  << seen.size() << " seen, the last:" << last;
    return false;
  }
  // Waits for one event with exactly this payload.
  bool wait_for(const std::string &name, const Json &payload) {
    return wait([&](const Seen &events) {
      return std::find(events.begin(), events.end(), std::pair{name, payload}) != events.end();
    });
  }
  // The "game:log" lines so far, in order.
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto &[name, payload] : seen) {
      if (name == "game:log") {
        out.push_back(payload.get<std::string>());
      }
    }
    return out;
  }
};

} // namespace tolva::test
