// The managed application state: `Launcher`, built once in the setup step
// around the opened store. Commands reach its parts one by one, by type.
#pragma once

#include "core/game_slot.hpp"
#include "core/operations.hpp"
#include "store/store.hpp"

#include <memory>

namespace tolva::app {

struct Launcher {
  explicit Launcher(std::shared_ptr<store::Store> store) : store(std::move(store)) {}
  Launcher(const Launcher &) = delete;
  Launcher &operator=(const Launcher &) = delete;

  std::shared_ptr<store::Store> store;
  core::GameSlot game;
  core::InstallOperations operations;
  core::ReviewOperations review_operations;
};

// The launcher state around an opened store: no game, empty registries.
std::shared_ptr<Launcher> make_launcher(std::shared_ptr<store::Store> store);

// Resolves the data root from the process environment and opens the store.
std::shared_ptr<Launcher> build_launcher_state();

} // namespace tolva::app
