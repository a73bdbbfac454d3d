#include "store/commands.hpp"

#include "store/settings_reader.hpp"

namespace tolva::store {

Json get_settings(Launcher &launcher) {
  return settings_to_json(load_settings(launcher.store->settings_path()));
}

Json save_settings(Launcher &launcher, const Settings &settings) {
  save_settings_file(settings, launcher.store->settings_path());
  return nullptr;
}

Json system_memory_mb() { return total_memory_mb(); }

} // namespace tolva::store
