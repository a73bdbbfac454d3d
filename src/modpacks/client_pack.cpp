/*
 * Guards a game launch with three checks in a row: the stored pack state, its match with the
 * required release, and the operations table. Each refuses with the same code, so a caller cannot
 * tell which one failed.
 */
#include "modpacks/client_pack.hpp"

#include "core/error.hpp"
#include "modpacks/state.hpp"

namespace tolva::modpacks {

void client_pack_pending(store::Connection &conn, std::int64_t instance_id,
                         const std::filesystem::path &instance_dir,
                         const RequiredRelease &required) {
  // The verdict is computed afresh from the files, never taken from the
  // stored `modified` of an earlier read.
  const auto state = read_modpack_state(conn, instance_id, instance_dir);
  if (!state) {
    fail("{}", client_pack_not_ready);
  }
  // Both optionals are tested before they are dereferenced; a state with no provider or project
  // counts as another release.
  const bool same = state->provider && state->project_id && *state->provider == required.provider &&
                    *state->project_id == required.project_id &&
                    state->version_id == required.version_id;
  if (!same || state->status != "ready" || state->modified) {
    fail("{}", client_pack_not_ready);
  }
  store::Statement unfinished(conn, "SELECT EXISTS(SELECT 1 FROM modpack_operations"
                                    " WHERE instance_id = ?1 AND state != 'complete')");
  unfinished.bind(1, instance_id);
  if (unfinished.step() && unfinished.column_int64(0) != 0) {
    fail("{}", client_pack_not_ready);
  }
}

} // namespace tolva::modpacks
