/*
 * Looks a key up in a JSON object that is read once, on the first call, and kept for the rest of
 * the run.
 */
#include "lib/test_seams.hpp"

#ifdef TOLVA_TEST_SEAMS
#include <cstdlib>
#include <fstream>
#endif

namespace tolva::lib {

std::optional<Json> test_setting([[maybe_unused]] std::string_view key) {
#ifdef TOLVA_TEST_SEAMS
  static const Json config = [] {
    const char *path = std::getenv("TOLVA_TEST_CONFIG");
    if (!path || !*path) {
      return Json::object();
    }
    std::ifstream in(path, std::ios::binary);
    // With exceptions off, missing or malformed input gives a discarded value, which is no object
    // and so becomes an empty configuration.
    Json parsed = Json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
  }();
  auto it = config.find(std::string(key));
  if (it != config.end()) {
    return *it;
  }
#endif
  return std::nullopt;
}

} // namespace tolva::lib
