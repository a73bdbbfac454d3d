#include "instances/leftovers.hpp"

#include "core/log.hpp"

namespace tolva::instances {

void remove_created_instance(const store::Store &store, const Instance &instance,
                             bool with_folder) {
  if (with_folder) {
    try {
      remove_instance_dir(store.root / "instances", instance_dir(store.root, instance));
    } catch (...) {
      core::logger("instances")
          ->warn("left the folder of instance {} after its operation failed", instance.id);
    }
  }
  try {
    store.with_db([&](store::Connection &conn) { delete_instance_row(conn, instance.id); });
  } catch (...) {
    core::logger("instances")
        ->warn("left the row of instance {} after its operation failed", instance.id);
  }
}

} // namespace tolva::instances
