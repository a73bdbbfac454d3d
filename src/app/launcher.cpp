/*
 * Builds the shared launcher state around a store opened at the resolved data root with the
 * built-in mirror bases.
 */
#include "app/launcher.hpp"

namespace tolva::app {

std::shared_ptr<Launcher> make_launcher(std::shared_ptr<store::Store> store) {
  return std::make_shared<Launcher>(std::move(store));
}

std::shared_ptr<Launcher> build_launcher_state() {
  return make_launcher(
      store::open_store(store::resolve_data_root(), store::builtin_mirror_bases()));
}

} // namespace tolva::app
