// The reply of every command, as the page types it: each command's reply
// type, and every record those name with its written fields, taken from the
// record binders themselves. The page's reply types are generated from the
// checked-in ui/src/lib/bridge/replies.json; this case fails when that file
// no longer says what the back end writes. TOLVA_WRITE_REPLIES=1 rewrites it.
#include "app/dispatch.hpp"
#include "auth/accounts.hpp"
#include "client_content/records.hpp"
#include "client_profile/apply.hpp"
#include "client_profile/plan.hpp"
#include "client_profile/records.hpp"
#include "content/files.hpp"
#include "content/instance_fit.hpp"
#include "content/plan.hpp"
#include "content/worlds.hpp"
#include "core/record.hpp"
#include "fetch/verified_store.hpp"
#include "install/progress.hpp"
#include "instances/files.hpp"
#include "instances/instance.hpp"
#include "java/discovery.hpp"
#include "maker_account/session.hpp"
#include "modpacks/catalogue.hpp"
#include "modpacks/import.hpp"
#include "modpacks/install_instance.hpp"
#include "modpacks/instance_status.hpp"
#include "modpacks/state.hpp"
#include "modrinth/records.hpp"
#include "servers/announcements/announcements.hpp"
#include "servers/hosted/records.hpp"
#include "servers/partners/partners.hpp"
#include "servers/ping/presentation.hpp"
#include "servers/public_servers/records.hpp"
#include "servers/recent/record.hpp"
#include "servers/share_links/records.hpp"
#include "store/settings.hpp"
#include "store/settings_reader.hpp"
#include "support/build_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolva {
namespace {

using Records = std::vector<const json::RecordBase *>;
using Describe = Json (*)(Records &);

// Each use names one type and yields a function with the plain signature of Describe, so it can
// stand in the table beside none. The return value describes T; records T refers to are added to
// the list passed in. of<std::string> returns "string" and adds nothing, while
// list_of<auth::AccountSummary> returns {"list":{"record":"AccountSummary"}} and adds that record.
template <class T> Json of(Records &records) { return json::wire_type<T>(records); }
// Goes through of with a vector, so the "list" wrapper comes from the same description code as a
// vector inside a record and the two cannot differ.
template <class T> Json list_of(Records &records) { return of<std::vector<T>>(records); }
// The result is the JSON string "null", a type name like "string" or "boolean", and not a JSON
// null value. The list goes unused because such a reply names no record.
Json none(Records &) { return "null"; }
// A reply the command builds as a plain value rather than a record; the page
// keeps its own type for it.
Json built_by_hand(Records &) { return Json{{"built_by_hand", true}}; }

// Holds a function and not a finished description, because describing a type needs the list that
// gathers its records, and that list is made anew in each run of reply_document.
struct Reply {
  const char *command;
  Describe type;
};

// In command-name order, as the shared command list.
const Reply replies[] = {
    {"activate_staged_datapack", none},
    {"add_offline_account", of<auth::AccountSummary>},
    {"app_version", of<std::string>},
    {"apply_server_content", none},
    {"create_instance", of<instances::Instance>},
    {"delete_instance", none},
    {"download_cancel", none},
    {"ensure_starter_account", of<std::optional<auth::AccountSummary>>},
    {"forget_account", none},
    {"game_running", of<bool>},
    {"get_settings", of<store::Settings>},
    {"import_world_datapack", list_of<std::string>},
    {"install", of<install::AssetSyncSummary>},
    {"install_world_datapack", list_of<std::string>},
    {"instance_file_tail", of<std::string>},
    {"instance_files", list_of<instances::InstanceFileEntry>},
    {"instances_status", list_of<modpacks::InstanceStatus>},
    {"is_installed", of<bool>},
    {"launch", of<std::string>},
    {"launcher_announcement_seen", list_of<std::string>},
    {"launcher_announcements", list_of<servers::announcements::Announcement>},
    {"launcher_announcements_mark_seen", none},
    {"launcher_partners", list_of<servers::partners::Partner>},
    {"launcher_public_client_content", of<client_content::ClientContent>},
    {"launcher_public_client_profile", of<std::optional<client_profile::ClientProfile>>},
    {"launcher_public_servers", list_of<servers::public_servers::PublicServer>},
    {"list_accounts", list_of<auth::AccountSummary>},
    {"list_instances", list_of<instances::Instance>},
    {"list_java", list_of<java::JavaInstallation>},
    {"list_loaders", list_of<std::string>},
    {"list_versions", built_by_hand},
    {"list_worlds", list_of<content::WorldSummary>},
    {"loader_game_versions", list_of<std::string>},
    {"microsoft_sign_in", of<std::optional<auth::AccountSummary>>},
    {"microsoft_sign_in_cancel", none},
    {"microsoft_sign_in_poll", built_by_hand},
    {"microsoft_sign_in_start", built_by_hand},
    {"modpack_inspect", of<modpacks::ModpackInspection>},
    {"modpack_install", of<modpacks::ModpackFetchSummary>},
    {"modpack_install_cancel", none},
    {"modpack_install_remote", of<modpacks::ModpackFetchSummary>},
    {"modpack_prepare_cancel", none},
    {"modpack_prepare_remote", of<modpacks::ModpackInspection>},
    {"modpack_status", of<std::optional<modpacks::ModpackStatus>>},
    {"modrinth_categories", list_of<modrinth::Category>},
    {"modrinth_discover", of<modrinth::SearchResponse>},
    {"modrinth_game_versions", list_of<std::string>},
    {"modrinth_install", list_of<std::string>},
    {"modrinth_installed", list_of<content::InstalledContentEntry>},
    {"modrinth_instance_fit", list_of<content::InstanceFitEntry>},
    {"modrinth_loaders", list_of<std::string>},
    {"modrinth_modpack_categories", list_of<modrinth::Category>},
    {"modrinth_modpack_discover", of<modrinth::SearchResponse>},
    {"modrinth_modpack_loaders", list_of<std::string>},
    {"modrinth_modpack_versions", list_of<modrinth::ModrinthVersion>},
    {"modrinth_plan", of<content::ContentPlan>},
    {"modrinth_project", of<modrinth::Project>},
    {"modrinth_project_versions", list_of<modrinth::ModrinthVersion>},
    {"modrinth_projects", list_of<modrinth::Project>},
    {"modrinth_remove", none},
    {"modrinth_search", of<modrinth::SearchResponse>},
    {"modrinth_set_enabled", none},
    {"modrinth_shader_support", of<bool>},
    {"modrinth_versions", list_of<modrinth::ModrinthVersion>},
    {"open_instance_path", none},
    {"open_url", none},
    {"open_world_datapacks", none},
    {"plan_client_profile_sync", of<client_profile::ProfileSyncPlan>},
    {"probe_java", of<java::JavaInstallation>},
    {"provision_java", of<java::JavaInstallation>},
    {"query_recent_server", of<servers::ping::ServerPresentation>},
    {"recent_servers", list_of<servers::recent::RecentServer>},
    {"record_recent_server", list_of<servers::recent::RecentServer>},
    {"remove_recent_server", list_of<servers::recent::RecentServer>},
    {"remove_world_datapack", none},
    {"rename_offline_account", of<auth::AccountSummary>},
    {"save_settings", none},
    {"set_instance_icon", of<instances::Instance>},
    {"set_world_datapack_enabled", none},
    {"sign_in", of<auth::AccountSummary>},
    {"stop_game", none},
    {"store_stats", of<fetch::StoreStats>},
    {"suggest_username", of<std::string>},
    {"sync_client_profile", of<client_profile::ProfileSyncResult>},
    {"system_memory_mb", of<std::uint64_t>},
    {"tolva_account", of<std::optional<maker_account::SessionUser>>},
    {"tolva_create_instance_share_link", of<servers::share_links::ShareLink>},
    {"tolva_modpacks", list_of<modpacks::Pack>},
    {"tolva_pending_share_links", list_of<std::string>},
    {"tolva_resolve_share_link", of<servers::share_links::PublicShareLink>},
    {"tolva_revoke_share_link", none},
    {"tolva_server_address", of<std::optional<std::string>>},
    {"tolva_server_client_content", of<client_content::ClientContent>},
    {"tolva_server_client_profile", of<std::optional<client_profile::ClientProfile>>},
    {"tolva_server_detail", of<servers::hosted::ServerDetail>},
    {"tolva_server_power", none},
    {"tolva_server_presentation", of<servers::ping::ServerPresentation>},
    {"tolva_server_requirement", of<servers::hosted::ClientPackRequirement>},
    {"tolva_server_resources", of<servers::hosted::ServerResources>},
    {"tolva_servers", list_of<servers::hosted::Server>},
    {"tolva_share_links", list_of<servers::share_links::ShareLink>},
    {"tolva_sign_in_cancel", none},
    {"tolva_sign_in_poll", of<std::string>},
    {"tolva_sign_in_start", built_by_hand},
    {"tolva_sign_out", none},
    {"track_event", none},
    {"world_datapack_plan", of<content::ContentPlan>},
    {"world_datapacks", list_of<content::InstalledContentEntry>},
};

// {"replies": {command: type}, "records": {name: [fields]}}, records in name
// order; two different records under one name fail, as the page could not
// tell them apart.
Json reply_document() {
  // One list is shared by the replies and the field walk below. It first holds the records the
  // commands name directly, then grows with those found inside their fields.
  Records records;
  Json by_command = Json::object();
  // This loop has to finish before the walk below, which starts from the records gathered here.
  // Assigning by name would let a second row for the same command replace the first without a
  // word; the table order case is what catches that.
  for (const Reply &reply : replies) {
    by_command[reply.command] = reply.type(records);
  }
  std::map<std::string, Json> fields;
  // Remembers which record first took each name. Comparing addresses tells a harmless second
  // mention of one record from two records that share a name.
  std::map<std::string, const json::RecordBase *> owner;
  // Listing a record's fields may add the records they name.
  for (std::size_t k = 0; k < records.size(); ++k) {
    // The pointer is copied out because record_fields gets the same vector and may append to it.
    // Growth can move the elements, so a reference to the slot or a range-for iterator would
    // dangle. For the same reason the loop goes by index and reads the size again on each turn.
    const json::RecordBase *record = records[k];
    // emplace leaves an existing entry alone: for a name already taken, fresh is false and at
    // points to the earlier owner. The same record passes the check below; a different one fails
    // it, and the walk still goes on, so further clashes are reported in the same run.
    const auto [at, fresh] = owner.emplace(record->name(), record);
    EXPECT_TRUE(fresh || at->second == record) << "two records are named " << record->name();
    // Records named by these fields land at the end of the list and get their own turn later, so
    // nesting of any depth is followed without recursion. A record met twice just writes its field
    // list again.
    fields[record->name()] = json::record_fields(*record, records);
  }
  // Filled from the sorted map, so a record's place does not depend on which command led to it
  // first, and reordering commands leaves this half of the document as it was.
  Json by_name = Json::object();
  for (auto &[name, list] : fields) {
    // The binding is a non-const reference, so the list is really moved out of the map. That
    // leaves the map's values spent, which is fine as nothing reads them afterwards.
    by_name[name] = std::move(list);
  }
  return Json{{"replies", std::move(by_command)}, {"records", std::move(by_name)}};
}

// Ties the hand-kept table to the command list the dispatcher exposes. It checks names and order;
// whether a row has the right type is not seen here.
TEST(ReplyTypes, EveryCommandHasOneReplyInTheTableOrder) {
  std::vector<std::string> listed;
  for (const Reply &reply : replies) {
    listed.emplace_back(reply.command);
  }
  std::vector<std::string> commands;
  for (const auto &spec : app::command_table()) {
    commands.emplace_back(spec.name);
  }
  // Vector equality takes in length, order and repeats, so a command that is missing, extra,
  // listed twice or out of place fails, even where the document built from the table would look
  // the same.
  EXPECT_EQ(listed, commands);
}

// With the variable set, the file is written first and then read back through the same check, so a
// rewriting run still fails if the write did not take effect.
TEST(ReplyTypes, MatchTheFileThePageIsGeneratedFrom) {
  const std::string path = std::string(test::source_dir) + "/ui/src/lib/bridge/replies.json";
  // The two-space indent and the closing newline are part of what is compared, since the file is
  // matched as text. Reformatting it by hand fails the case even when the JSON means the same.
  const std::string ours = reply_document().dump(2) + "\n";
  // An unset variable gives a null pointer, and the test of write must come first because a
  // std::string cannot be built from null. Values other than exactly "1", such as "true", leave
  // the file alone.
  if (const char *write = std::getenv("TOLVA_WRITE_REPLIES"); write && std::string(write) == "1") {
    // The stream is a temporary that dies at the end of this statement, which flushes and closes
    // the file. The read below depends on that: a stream still open could hold part of the text in
    // its buffer.
    std::ofstream(path) << ours;
  }
  std::ifstream in(path);
  // Stops the case here, so that an absent file is reported as missing and not as an empty, stale
  // one.
  ASSERT_TRUE(in) << "the reply list is missing: " << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), ours) << "the page's reply types are stale; run this case with "
                                 "TOLVA_WRITE_REPLIES=1, then npm run gen in ui/";
}

// The first checks share one list on purpose: it has to be still empty after them, which shows
// that plain values, containers and enums add no records.
TEST(ReplyTypes, DescribeEachKindOfValue) {
  Records records;
  EXPECT_EQ(of<std::string>(records), "string");
  EXPECT_EQ(of<std::int64_t>(records), "integer");
  EXPECT_EQ(of<double>(records), "number");
  EXPECT_EQ(of<Json>(records), "json");
  EXPECT_EQ(of<std::optional<bool>>(records), Json::parse(R"({"nullable":"boolean"})"));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments. The description nests from the outside in and gives just the map's value type, as
  // JSON object keys are strings anyway.
  EXPECT_EQ((of<std::map<std::string, std::vector<std::string>>>(records)),
            Json::parse(R"({"map":{"list":"string"}})"));
  // The words are compared as an array, so their order in the enum's description counts as well as
  // their spelling.
  EXPECT_EQ(of<instances::ContentKind>(records),
            Json::parse(R"({"enum":["mod","resourcepack","shader","datapack"]})"));
  EXPECT_TRUE(records.empty());
  // A record is described by its name alone, with its fields left to record_fields. That keeps a
  // description short and lets several replies point at one entry.
  EXPECT_EQ(list_of<auth::AccountSummary>(records),
            Json::parse(R"({"list":{"record":"AccountSummary"}})"));
  // An assertion, because the next check reads records[0], which would be out of bounds on an
  // empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(json::record_fields(*records[0], records),
            Json::parse(R"([{"key":"username","type":"string"},{"key":"uuid","type":"string"},)"
                        R"({"key":"origin","type":"string"},)"
                        R"({"key":"server","type":{"nullable":"string"}},)"
                        R"({"key":"expires_at","type":{"nullable":"integer"}}])"));
  // A key left out when absent or empty says so; one never written is not listed.
  records.clear();
  // Called for what it adds to the list; the returned description is dropped. The list was cleared
  // just before, so this record sits at index 0.
  of<content::InstalledContentEntry>(records);
  // at throws on an empty list, which gtest reports as a failure, where plain indexing would be
  // undefined.
  const Json entry = json::record_fields(*records.at(0), records);
  EXPECT_EQ(entry.back(), Json::parse(R"({"key":"disabled_by_world","type":{"nullable":"boolean"},)"
                                      R"("omitted":"when_absent"})"));
}

} // namespace
} // namespace tolva
