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
    entry.installed = std::any_of(content.begin(), content.end(),
                                  [&](const content::InstalledContentEntry &item) {
                                    return item.project_id && *item.project_id == project;
                                  });
    const bool shaders = content::has_shader_loader(dir, instance.loader);
    modrinth::ShaderSupport verdict =
        compatibility_message(kind, instance.loader, instance.game, shaders, versions);
    entry.status = std::move(verdict.status);
    entry.reason = std::move(verdict.reason);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json write_instance_fit_result(const std::vector<InstanceFitEntry> &entries) {
  Json out = Json::array();
  for (const InstanceFitEntry &entry : entries) {
    Json item = Json::object();
    item["id"] = entry.id;
    item["name"] = entry.name;
    item["game"] = entry.game;
    item["loader"] = entry.loader;
    item["installed"] = entry.installed;
    item["status"] = entry.status;
    if (entry.status != "ok") {
      item["reason"] = entry.reason;
    }
    out.push_back(std::move(item));
  }
  return out;
}

} // namespace tolva::content
