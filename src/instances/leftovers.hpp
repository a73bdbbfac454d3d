// What an operation that ended half-way leaves of an instance, and taking it
// back: an instance an operation created and could not finish.
#pragma once

#include "instances/instance.hpp"
#include "store/store.hpp"

namespace tolva::instances {

// Takes back an instance an operation created and could not finish: its
// folder (when `with_folder`), then its row with everything that hangs on it.
// A failure of either is logged and left: the caller is failing with its own
// reason already, and a row left behind is an instance the player sees and
// can delete.
void remove_created_instance(const store::Store &store, const Instance &instance,
                             bool with_folder = true);

} // namespace tolva::instances
