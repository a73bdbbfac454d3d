// The managed state of the Microsoft sign-in: which sign-in, if any, is in
// progress. Registered empty at start; the sign-in commands fill it.
#pragma once

#include <mutex>

namespace tolva::microsoft {

struct Pending {
  // Held by a sign-in command while it reads or changes the state.
  std::mutex mutex;
};

} // namespace tolva::microsoft
