/*
 * Judges, for one project, how well it suits every instance and whether it is already there.
 * Instance rows are read first, the project's versions are fetched once, and then each instance's
 * folder and rows are combined with that shared list into one entry, in row order.
 */
#include "content/instance_fit.hpp"

#include "content/files.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/fit_rules.hpp"

#include <algorithm>

namespace tolva::content {

std::vector<InstanceFitEntry> instance_fit(const store::Store &store, instances::ContentKind kind,
                                           std::string_view project) {
  const auto rows =
      store.with_db([](store::Connection &db) { return instances::list_instance_rows(db); });
  // One request serves every instance: the list narrowed by kind alone.
  const auto versions = modrinth::fetch_modrinth_versions(store, project, kind, "", "");
  std::vector<InstanceFitEntry> entries;
  // Locked only after the network request, so a slow reply does not hold up other database users.
  // It stays locked to the end of the loop because `list_instance_content` needs it. An instance
  // removed during the request still gets an entry, since `rows` is a snapshot.
  auto db = store.lock_db();
  for (const instances::Instance &instance : rows) {
    const auto dir = instances::instance_dir(store.root, instance);
    const auto content =
        list_instance_content(db.connection(), instance.id, dir, kind, content_kind_name(kind));
    InstanceFitEntry entry;
    entry.id = instance.id;
    entry.name = instance.name;
    entry.game = instance.game;
    entry.loader = instance.loader;
    // A file with no recorded project never counts, and neither does a data pack recorded under a
    // world's key, as only the plain kind key is listed.
    entry.installed = std::any_of(content.begin(), content.end(),
                                  [&](const content::InstalledContentEntry &item) {
                                    return item.project_id && *item.project_id == project;
                                  });
    const bool shaders = content::has_shader_loader(dir, instance.loader);
    modrinth::ShaderSupport verdict =
        compatibility_message(kind, instance.loader, instance.game, shaders, versions);
    entry.reason = std::move(verdict.reason);
    entry.status = std::move(verdict.status);
    entries.push_back(std::move(entry));
  }
  return entries;
}

const json::Record<InstanceFitEntry> &json_record(json::Tag<InstanceFitEntry>) {
  using E = InstanceFitEntry;
  // Built once, on the first call, so the returned reference stays valid.
  static const json::Record<E> record{"InstanceFitEntry",
                                      json::required("id", &E::id),
                                      json::required("name", &E::name),
                                      json::required("game", &E::game),
                                      json::required("loader", &E::loader),
                                      json::required("installed", &E::installed),
                                      json::required("status", &E::status),
                                      json::optional("reason", &E::reason).omit_if_absent()};
  return record;
}

} // namespace tolva::content
