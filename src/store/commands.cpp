/*
 * Ties the store's settings functions to named commands: each handler unpacks what its function
 * needs from the command context and arguments, and the table at the end lists the handlers by
 * name for the dispatcher.
 */
#include "store/commands.hpp"

#include "store/settings_reader.hpp"

namespace tolva::store {

Json get_settings(const Store &store) {
  return json::to_json(load_settings(store.settings_path()));
}

Json save_settings(const Store &store, const Settings &settings) {
  save_settings_file(settings, store.settings_path());
  return nullptr;
}

Json system_memory_mb() { return total_memory_mb(); }

namespace {

Json get_settings_command(const commands::CommandContext &context, const commands::Args &) {
  return get_settings(context.state<Store>());
}

Json save_settings_command(const commands::CommandContext &context, const commands::Args &args) {
  // Decoded before the save is called, so a record that `read_settings_value` rejects never
  // reaches settings.json and the old file stays as it was.
  auto settings = args.decode("settings", read_settings_value);
  return save_settings(context.state<Store>(), settings);
}

Json system_memory_mb_command(const commands::CommandContext &, const commands::Args &) {
  return system_memory_mb();
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"get_settings", Async, {}, get_settings_command},
      {"save_settings", Async, {any("settings")}, save_settings_command},
      {"system_memory_mb", Async, {}, system_memory_mb_command},
  };
  // clang-format on
}

} // namespace tolva::store
