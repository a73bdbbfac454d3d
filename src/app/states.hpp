// The managed states every command and hook can reach: registered once at
// start, in this order, before the first command; `Launcher` joins them in
// the setup step.
#pragma once

#include "app/startup_state.hpp"
#include "maker_account/pending_sign_in.hpp"
#include "microsoft/pending.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace tolva::store {
struct Launcher;
}

namespace tolva::commands {

// The maker-account device sign-in in progress, if any. Registered empty;
// the maker-account sign-in commands fill it.
using PendingSignIn = maker_account::PendingSignIn;

// Share links that arrived by deep link and wait for the front end, oldest
// first, at most 8, no duplicates.
struct PendingShareLinks {
  std::mutex mutex;
  std::deque<std::string> links;
};

class States {
public:
  PendingSignIn pending_sign_in;
  microsoft::Pending pending;
  PendingShareLinks share_links;
  startup::Startup startup;

  // Registers the launcher state; a second one is dropped and the first stays.
  void manage_launcher(std::shared_ptr<store::Launcher> launcher);
  // Nothing until the setup step has registered it.
  std::shared_ptr<store::Launcher> launcher() const;

private:
  mutable std::mutex launcher_mutex_;
  std::shared_ptr<store::Launcher> launcher_;
};

} // namespace tolva::commands
