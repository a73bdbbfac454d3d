/*
 * Builds the library's status list by taking all instance rows first and then running two
 * independent checks on each: whether its game is installed and which pack it holds. A failed
 * check is logged at debug level and leaves the default value, so each row still yields one entry.
 */
#include "modpacks/instance_status.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "install/installed.hpp"
#include "instances/instance.hpp"
#include "loader/target.hpp"

namespace tolva::modpacks {

const json::Record<InstanceStatus> &json_record(json::Tag<InstanceStatus>) {
  using S = InstanceStatus;
  static const json::Record<S> record{
      "InstanceStatus", json::required("instance_id", &S::instance_id),
      json::required("installed", &S::installed), json::optional("modpack", &S::modpack)};
  return record;
}

namespace {

// Resolves the instance's version JSON anew and measures the installed files against it; a failure
// to resolve is left to the caller.
bool is_installed(const store::Store &store, const instances::Instance &instance) {
  const install::Spec spec = instances::spec_for_instance(instance);
  return install::is_spec_installed(store, spec, loader::resolve_spec_version_json(store, spec));
}

} // namespace

std::vector<InstanceStatus> instances_status(const store::Store &store) {
  const auto rows =
      store.with_db([](store::Connection &conn) { return instances::list_instance_rows(conn); });
  auto log = core::logger("modpacks");
  std::vector<InstanceStatus> out;
  out.reserve(rows.size());
  for (const instances::Instance &instance : rows) {
    InstanceStatus status{.instance_id = instance.id};
    try {
      status.installed = is_installed(store, instance);
    } catch (const std::exception &error) {
      log->debug("install check of instance {} failed: {}", instance.id, error_text(error));
    }
    // A try of its own, so that a failed install check does not hide the pack, nor the other way
    // round.
    try {
      status.modpack =
          read_modpack_state(store, instance.id, instances::instance_dir(store.root, instance));
    } catch (const std::exception &error) {
      log->debug("modpack status of instance {} failed: {}", instance.id, error_text(error));
    }
    out.push_back(std::move(status));
  }
  return out;
}

} // namespace tolva::modpacks
