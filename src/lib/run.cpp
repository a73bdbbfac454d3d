/*
 * Prints the product name and version, ignores its arguments and returns success.
 */
#include "lib/run.hpp"

#include "lib/version.hpp"

#include <cstdio>

namespace tolva {

int run(int, char **) {
  std::printf("%s %s\n", lib::product_name, lib::app_version);
  return 0;
}

} // namespace tolva
