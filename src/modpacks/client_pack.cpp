#include "modpacks/client_pack.hpp"

#include "core/error.hpp"

namespace tolva::modpacks {

void client_pack_pending(store::Connection &conn, std::int64_t instance_id,
                         const std::filesystem::path &, const RequiredRelease &required) {
  store::Statement state(conn, "SELECT provider, project_id, version_id, status, modified"
                               " FROM instance_modpacks WHERE instance_id = ?1");
  state.bind(1, instance_id);
  if (!state.step()) {
    fail("{}", client_pack_not_ready);
  }
  const auto provider = state.column_optional_text(0);
  const auto project = state.column_optional_text(1);
  const bool same = provider && project && *provider == required.provider &&
                    *project == required.project_id && state.column_text(2) == required.version_id;
  if (!same || state.column_text(3) != "ready" || state.column_int64(4) != 0) {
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
