// settings.json follows the strict record rules: each key at most once, exact
// types, integers 0 to 2^32 - 1, no null, the array form in key order.
#include "store/settings_reader.hpp"

#include "core/record.hpp"

namespace tolva::store {

const json::Record<Settings> &json_record(json::Tag<Settings>) {
  static const json::Record<Settings> record{
      "Settings",
      json::defaulted("fullscreen", &Settings::fullscreen),
      json::defaulted("width", &Settings::width),
      json::defaulted("height", &Settings::height),
      json::defaulted("memoryMb", &Settings::memoryMb),
      json::defaulted("javaArgs", &Settings::javaArgs),
      json::defaulted("envVars", &Settings::envVars),
      json::defaulted("javaPaths", &Settings::javaPaths),
      json::defaulted("analytics", &Settings::analytics),
      json::defaulted("closeGameOnExit", &Settings::closeGameOnExit),
      json::defaulted("language", &Settings::language).omit_if_empty()};
  return record;
}

Settings read_settings_document(std::string_view text) {
  return json::read<Settings>(text, default_settings());
}

Settings read_settings_value(const Json &value) {
  return json::from_json<Settings>(value, default_settings());
}

} // namespace tolva::store
