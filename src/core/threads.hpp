// Threads that belong to an object: each one is counted and joined before
// the object goes away, so a thread never outlives what it works on. A
// thread that has ended is joined the next time one starts (so a long-lived
// group does not collect finished threads), and every one is joined by
// `join` or the destructor.
//
// Header-only on purpose: the desktop shell library takes nothing of the
// launcher's own code but through its host table, and owns its threads with
// this too.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace tolva::core {

class ThreadGroup {
public:
  ThreadGroup() = default;
  ~ThreadGroup() { join(); }
  ThreadGroup(const ThreadGroup &) = delete;
  ThreadGroup &operator=(const ThreadGroup &) = delete;

  // Runs `body` on a new thread of the group. `body` must not throw (as for
  // std::thread); a failure to start a thread throws std::system_error.
  void start(std::function<void()> body) {
    std::list<Member> ended;
    {
      std::lock_guard lock(mutex_);
      take_ended(ended);
      auto member = members_.emplace(members_.end());
      try {
        // The new thread marks its own end under the lock, which is held
        // until its handle is stored.
        member->thread = std::thread([this, member, body = std::move(body)]() mutable {
          body();
          body = nullptr; // what it captured goes before the end is marked
          std::lock_guard end(mutex_);
          member->ended = true;
        });
      } catch (...) {
        members_.erase(member);
        throw;
      }
    }
    for (auto &member : ended) {
      member.thread.join(); // it has marked its end, so this is at once
    }
  }

  // Waits until every thread of the group has ended, including those
  // started while it waits. Never from one of the group's own threads.
  void join() {
    for (;;) {
      std::list<Member> taken;
      {
        std::lock_guard lock(mutex_);
        if (members_.empty()) {
          return;
        }
        // The nodes keep their addresses in `taken`, where their threads
        // still mark their end (under the lock).
        taken.splice(taken.end(), members_);
      }
      for (auto &member : taken) {
        member.thread.join();
      }
    }
  }

  // Threads started and not yet ended.
  std::size_t running() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto &member : members_) {
      count += member.ended ? 0 : 1;
    }
    return count;
  }

private:
  struct Member {
    std::thread thread;
    bool ended = false;
  };

  // Under the lock.
  void take_ended(std::list<Member> &out) {
    for (auto it = members_.begin(); it != members_.end();) {
      auto next = std::next(it);
      if (it->ended) {
        out.splice(out.end(), members_, it);
      }
      it = next;
    }
  }

  mutable std::mutex mutex_;
  std::list<Member> members_;
};

} // namespace tolva::core
