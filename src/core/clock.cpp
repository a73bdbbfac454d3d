/*
 * Builds the shared real clock once, on first use.
 */
#include "core/clock.hpp"

namespace tolva::core {

const Clock &system_clock() {
  static const SystemClock clock;
  return clock;
}

} // namespace tolva::core
