// The table of every command the front end may call: name, mode, argument
// keys in parameter order with the kind the dispatcher checks, and the body.
// An empty body answers "{name} is not available yet" after decoding; the
// module that owns a command puts its body here.
#include "analytics/commands.hpp"
#include "app/builtin_commands.hpp"
#include "app/dispatch.hpp"
#include "auth/commands.hpp"
#include "client_content/commands.hpp"
#include "client_profile/commands.hpp"
#include "content/commands.hpp"
#include "fetch/commands.hpp"
#include "install/commands.hpp"
#include "instances/commands.hpp"
#include "java/commands.hpp"
#include "launch/commands.hpp"
#include "loader/commands.hpp"
#include "maker_account/commands.hpp"
#include "microsoft/commands.hpp"
#include "modpacks/commands.hpp"
#include "modrinth/commands.hpp"
#include "servers/announcements/commands.hpp"
#include "servers/hosted/commands.hpp"
#include "servers/partners/commands.hpp"
#include "servers/public_servers/commands.hpp"
#include "servers/recent/commands.hpp"
#include "servers/share_links/commands.hpp"
#include "store/commands.hpp"

namespace tolva::app {

using namespace commands;

const std::vector<CommandSpec> &command_table() {
  using enum Mode;
  // One line per command, so each module edits only its own lines.
  // clang-format off
  static const std::vector<CommandSpec> table{
      {"activate_staged_datapack", Async, {i64("instanceId"), text("world"), text("filename")}, content::activate_staged_datapack_command},
      {"add_offline_account", Async, {text("playerName")}, auth::add_offline_account_command},
      {"app_version", Sync, {}, app_version_command},
      {"apply_server_content", Async, {i64("instanceId"), text("serverKey"), text("revision"), opt_text("loader"), any("files"), boolean("removeOnly"), opt_text("operationId")}, client_content::apply_server_content_command},
      {"create_instance", Async, {text("name"), text("game"), text("loader"), opt_text("loaderVersion")}, instances::create_instance_command},
      {"delete_instance", Async, {i64("id")}, instances::delete_instance_command},
      {"download_cancel", Async, {text("operationId")}, download_cancel_command},
      {"ensure_starter_account", Async, {}, auth::ensure_starter_account_command},
      {"forget_account", Async, {text("username"), opt_text("server")}, auth::forget_account_command},
      {"game_running", Async, {}, launch::game_running_command},
      {"get_settings", Async, {}, store::get_settings_command},
      {"import_world_datapack", Async, {i64("instanceId"), text("world"), text("source")}, content::import_world_datapack_command},
      {"install", Async, {any("spec"), opt_text("operationId")}, loader::install_command},
      {"install_world_datapack", Async, {i64("instanceId"), text("world"), any("versions"), opt_text("operationId")}, content::install_world_datapack_command},
      {"instance_file_tail", Async, {i64("id"), text("path")}, instances::instance_file_tail_command},
      {"instance_files", Async, {i64("id"), text("path")}, instances::instance_files_command},
      {"is_installed", Async, {any("spec")}, loader::is_installed_command},
      {"launch", Async, {any("spec"), text("playerName"), opt_text("server"), opt_u32("memoryMb"), opt_i64("instanceId"), opt_text("join"), opt_object("requiredRelease")}, launch::launch_command},
      {"launcher_announcement_seen", Sync, {}, servers::announcements::launcher_announcement_seen_command},
      {"launcher_announcements", Async, {}, servers::announcements::launcher_announcements_command},
      {"launcher_announcements_mark_seen", Sync, {text_list("keys")}, servers::announcements::launcher_announcements_mark_seen_command},
      {"launcher_partners", Async, {}, servers::partners::launcher_partners_command},
      {"launcher_public_client_content", Async, {i64("id")}, servers::public_servers::launcher_public_client_content_command},
      {"launcher_public_client_profile", Async, {i64("id")}, servers::public_servers::launcher_public_client_profile_command},
      {"launcher_public_servers", Async, {}, servers::public_servers::launcher_public_servers_command},
      {"list_accounts", Async, {}, auth::list_accounts_command},
      {"list_instances", Async, {}, instances::list_instances_command},
      {"list_java", Blocking, {}, java::list_java_command},
      {"list_loaders", Async, {text("kind"), text("game")}, loader::list_loaders_command},
      {"list_versions", Async, {}, install::list_versions_command},
      {"list_worlds", Sync, {i64("instanceId")}, content::list_worlds_command},
      {"loader_game_versions", Async, {text("loader")}, loader::loader_game_versions_command},
      {"microsoft_sign_in", Async, {}, microsoft::microsoft_sign_in_command},
      {"microsoft_sign_in_cancel", Async, {}, microsoft::microsoft_sign_in_cancel_command},
      {"microsoft_sign_in_poll", Async, {}, microsoft::microsoft_sign_in_poll_command},
      {"microsoft_sign_in_start", Async, {}, microsoft::microsoft_sign_in_start_command},
      {"modpack_inspect", Async, {text("source")}, modpacks::modpack_inspect_command},
      {"modpack_install", Async, {text("source"), text("name"), text_list("optionalPaths"), text("operationId")}, modpacks::modpack_install_command},
      {"modpack_install_cancel", Async, {text("operationId")}, modpack_install_cancel_command},
      {"modpack_install_remote", Async, {opt_text("provider"), opt_text("releaseLabel"), opt_text("iconUrl"), text("project"), text("versionId"), text("name"), text_list("optionalPaths"), opt_text("archiveUrl"), opt_text("archiveFilename"), opt_text("archiveSha1"), opt_u64("archiveSize"), text("operationId")}, modpacks::modpack_install_remote_command},
      {"modpack_prepare_cancel", Async, {text("operationId")}, modpack_prepare_cancel_command},
      {"modpack_prepare_remote", Async, {opt_text("provider"), opt_text("releaseLabel"), opt_text("iconUrl"), text("project"), text("versionId"), text("operationId"), opt_text("archiveUrl"), opt_text("archiveFilename"), opt_text("archiveSha1"), opt_u64("archiveSize")}, modpacks::modpack_prepare_remote_command},
      {"modpack_status", Blocking, {i64("instanceId")}, modpacks::modpack_status_command},
      {"modrinth_categories", Async, {text("kind")}, modrinth::modrinth_categories_command},
      {"modrinth_discover", Async, {text("kind"), text("loader"), text("game"), text("query"), text("index"), text_list("categories"), u32("limit"), u32("offset")}, modrinth::modrinth_discover_command},
      {"modrinth_game_versions", Async, {}, modrinth::modrinth_game_versions_command},
      {"modrinth_install", Async, {i64("instanceId"), text("kind"), any("versions"), opt_text("operationId")}, content::modrinth_install_command},
      {"modrinth_installed", Sync, {i64("instanceId"), text("kind")}, content::modrinth_installed_command},
      {"modrinth_instance_fit", Async, {text("kind"), text("project")}, content::modrinth_instance_fit_command},
      {"modrinth_loaders", Async, {text("kind")}, modrinth::modrinth_loaders_command},
      {"modrinth_modpack_categories", Async, {}, modrinth::modrinth_modpack_categories_command},
      {"modrinth_modpack_discover", Async, {text("loader"), text("game"), text("query"), text("index"), text_list("categories"), u32("limit"), u32("offset")}, modrinth::modrinth_modpack_discover_command},
      {"modrinth_modpack_loaders", Async, {}, modrinth::modrinth_modpack_loaders_command},
      {"modrinth_modpack_versions", Async, {text("project"), text("loader"), text("game")}, modrinth::modrinth_modpack_versions_command},
      {"modrinth_plan", Async, {i64("instanceId"), text("kind"), text("project"), any("versionId")}, content::modrinth_plan_command},
      {"modrinth_project", Async, {text("project")}, modrinth::modrinth_project_command},
      {"modrinth_project_versions", Async, {text("kind"), text("project"), text("loader"), text("game")}, modrinth::modrinth_project_versions_command},
      {"modrinth_projects", Async, {text_list("ids")}, modrinth::modrinth_projects_command},
      {"modrinth_remove", Sync, {i64("instanceId"), text("kind"), text("filename")}, content::modrinth_remove_command},
      {"modrinth_search", Async, {i64("instanceId"), text("kind"), text("query"), text("index"), text_list("categories"), u32("limit"), u32("offset")}, modrinth::modrinth_search_command},
      {"modrinth_set_enabled", Sync, {i64("instanceId"), text("kind"), text("filename"), boolean("enabled")}, content::modrinth_set_enabled_command},
      {"modrinth_shader_support", Sync, {i64("instanceId")}, content::modrinth_shader_support_command},
      {"modrinth_versions", Async, {i64("instanceId"), text("kind"), text("project")}, modrinth::modrinth_versions_command},
      {"open_instance_path", Async, {i64("id"), text("path")}, instances::open_instance_path_command},
      {"open_url", Async, {text("url")}, instances::open_url_command},
      {"open_world_datapacks", Async, {i64("instanceId"), text("world")}, content::open_world_datapacks_command},
      {"plan_client_profile_sync", Sync, {text("serverKey"), any("profile")}, client_profile::plan_client_profile_sync_command},
      {"probe_java", Async, {text("path")}, java::probe_java_command},
      {"provision_java", Async, {u32("major")}, java::provision_java_command},
      {"query_recent_server", Blocking, {text("key")}, servers::recent::query_recent_server_command},
      {"recent_servers", Blocking, {}, servers::recent::recent_servers_command},
      {"record_recent_server", Blocking, {any("server")}, servers::recent::record_recent_server_command},
      {"remove_recent_server", Blocking, {text("key")}, servers::recent::remove_recent_server_command},
      {"remove_world_datapack", Async, {i64("instanceId"), text("world"), text("filename")}, content::remove_world_datapack_command},
      {"rename_offline_account", Async, {text("oldName"), text("newName")}, auth::rename_offline_account_command},
      {"save_settings", Async, {any("settings")}, store::save_settings_command},
      {"set_instance_icon", Async, {i64("id"), opt_text("imagePath")}, instances::set_instance_icon_command},
      {"set_world_datapack_enabled", Async, {i64("instanceId"), text("world"), text("filename"), boolean("enabled")}, content::set_world_datapack_enabled_command},
      {"sign_in", Async, {text("server"), text("username"), text("password")}, auth::sign_in_command},
      {"stop_game", Async, {}, launch::stop_game_command},
      {"store_stats", Blocking, {}, fetch::store_stats_command},
      {"suggest_username", Sync, {}, auth::suggest_username_command},
      {"sync_client_profile", Async, {text("serverKey"), any("profile"), text("fallbackName"), opt_text("fallbackIcon"), opt_text("operationId")}, client_profile::sync_client_profile_command},
      {"system_memory_mb", Async, {}, store::system_memory_mb_command},
      {"tolva_account", Async, {}, maker_account::tolva_account_command},
      {"tolva_create_instance_share_link", Async, {i64("id")}, servers::share_links::tolva_create_instance_share_link_command},
      {"tolva_modpacks", Async, {}, modpacks::tolva_modpacks_command},
      {"tolva_pending_share_links", Sync, {}, tolva_pending_share_links_command},
      {"tolva_resolve_share_link", Async, {text("code")}, servers::share_links::tolva_resolve_share_link_command},
      {"tolva_revoke_share_link", Async, {i64("id")}, servers::share_links::tolva_revoke_share_link_command},
      {"tolva_server_address", Async, {i64("id")}, servers::hosted::tolva_server_address_command},
      {"tolva_server_client_content", Async, {i64("id")}, servers::hosted::tolva_server_client_content_command},
      {"tolva_server_client_profile", Async, {i64("id")}, servers::hosted::tolva_server_client_profile_command},
      {"tolva_server_detail", Async, {i64("id")}, servers::hosted::tolva_server_detail_command},
      {"tolva_server_power", Async, {i64("id"), text("signal")}, servers::hosted::tolva_server_power_command},
      {"tolva_server_presentation", Async, {i64("id")}, servers::recent::tolva_server_presentation_command},
      {"tolva_server_requirement", Async, {i64("id")}, servers::hosted::tolva_server_requirement_command},
      {"tolva_server_resources", Async, {i64("id")}, servers::hosted::tolva_server_resources_command},
      {"tolva_servers", Async, {}, servers::hosted::tolva_servers_command},
      {"tolva_share_links", Async, {}, servers::share_links::tolva_share_links_command},
      {"tolva_sign_in_cancel", Sync, {}, maker_account::tolva_sign_in_cancel_command},
      {"tolva_sign_in_poll", Async, {}, maker_account::tolva_sign_in_poll_command},
      {"tolva_sign_in_start", Async, {}, maker_account::tolva_sign_in_start_command},
      {"tolva_sign_out", Async, {}, maker_account::tolva_sign_out_command},
      {"track_event", Blocking, {text("name"), opt_any("data")}, analytics::track_event_command},
      {"world_datapack_plan", Async, {i64("instanceId"), text("world"), text("project"), any("versionId")}, content::world_datapack_plan_command},
      {"world_datapacks", Sync, {i64("instanceId"), text("world")}, content::world_datapacks_command},
  };
  // clang-format on
  return table;
}

} // namespace tolva::app
