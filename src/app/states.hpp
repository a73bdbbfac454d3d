// The managed states every command and hook can reach. The start states are
// registered once at start, in this order, before the first command; the
// launcher's parts join them in the setup step.
#pragma once

#include "app/launcher.hpp"
#include "commands/commands.hpp"

#include <memory>

namespace tolva::app {

// PendingSignIn (the maker account's device sign-in), microsoft::Pending,
// PendingShareLinks (empty) and Startup.
void manage_start_states(commands::States &states);

// The states of a process as start leaves them: the start states registered.
class AppStates : public commands::States {
public:
  AppStates();
};

// The launcher and its parts, each under its own type: the store, the game
// slot, the two operation registries, and the Microsoft refresher the account
// code resolves a Microsoft account with. A second launcher is dropped and the
// first stays.
void manage_launcher(commands::States &states, const std::shared_ptr<Launcher> &launcher);

} // namespace tolva::app
