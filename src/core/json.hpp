// One JSON type for the whole back end: ordered, so records keep the key order
// they are written with.
#pragma once

#include <nlohmann/json.hpp>

namespace tolva {
using Json = nlohmann::ordered_json;
} // namespace tolva
