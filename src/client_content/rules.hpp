// The rules and stored state the server content sync decides with: which
// server keys, revisions and file lists are acceptable, how a file name
// becomes a path in the mods folder, which files earlier syncs of the same
// server placed (`instance_server_content`), which names belong to something
// else (another server, the instance's own content, its modpack) and are
// never removed or overwritten, and the remove-only reconciliation.
//
// Routines taking a `Connection` expect the caller to hold the database lock.
#pragma once

#include "client_content/records.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
class Connection;
struct Store;
} // namespace tolva::store

namespace tolva::client_content {

// One row of `instance_server_content` as read back.
struct ServerContentRow {
  std::string project_id;
  std::string version_id;
  std::string filename;
  std::string sha1;
  std::string revision;

  bool operator==(const ServerContentRow &) const = default;
};

using NameSet = std::set<std::string, std::less<>>;

// "server:" or "public:" with 1 to 18 ASCII digits, "share:" with
// "tshare_" and 1 to 80 letters, digits, "-" or "_", or "share:" with the
// 8-character code of a share link; taken exactly (no trimming). Anything
// else fails with "unknown server key".
void check_server_key(std::string_view key);

// Exactly "none" or 64 hexadecimal digits; else "unknown content revision".
void check_content_revision(std::string_view revision);

// The Modrinth file CDN prefix a required jar's URL must begin with (a
// setting ending in "/").
std::string modrinth_cdn_prefix();

// Walks the list in order; the first fault refuses it with its catalogue
// entry: a project or a file name listed twice, a file without its project
// or version, a name that is not one plain file name, a sha1 that is not 40
// hexadecimal digits, an address off the Modrinth CDN.
void check_apply_files(const std::vector<ApplyFile> &files);

// A server's client content as it was read, its file list held to the same
// rules: a list the launcher would refuse to apply is refused where it
// arrives, as the server's, before the page offers to apply it.
ClientContent checked_client_content(ClientContent content);

// The name inside the mods folder: "refusing a filename that is not a plain
// name" unless it is one file name (core::file_name: no "/", "\" or NUL, not
// empty, "." or ".."; "a..b.jar" is a name).
std::filesystem::path mods_target_path(const std::filesystem::path &mods_dir,
                                       std::string_view name);

// The file's SHA-1 equals `expected` (ASCII case ignored); an unreadable
// file is false.
bool file_sha1_matches(const std::filesystem::path &path, std::string_view expected);

std::vector<ServerContentRow> read_server_content_rows(store::Connection &conn,
                                                       std::int64_t instance_id,
                                                       std::string_view server_key);
// Names of other servers' rows, of the instance's own mods and of every file
// of its current modpack generation (the last path component).
NameSet read_foreign_mod_names(store::Connection &conn, std::int64_t instance_id,
                               std::string_view server_key);
// Replaces this server's rows with one per file (SHA-1 lower-cased) in one
// transaction; a failure leaves the earlier rows.
void replace_server_content_rows(store::Connection &conn, std::int64_t instance_id,
                                 std::string_view server_key, std::string_view revision,
                                 const std::vector<ApplyFile> &files);

// Deletes the file; a missing one is fine; else "removing {}" over the error.
void remove_if_present(const std::filesystem::path &path);

// True when the target must be (re)written: it is missing, or it differs and
// this server's rows own the name. A differing file under a name nobody of
// this server owns, or that is also foreign, fails with "{} is already in
// this instance with different contents".
bool check_existing_target(const std::filesystem::path &target, const ApplyFile &file,
                           const std::vector<ServerContentRow> &rows, const NameSet &foreign);

// True only when the request is fully in effect already.
bool is_content_applied(const std::vector<ServerContentRow> &rows, std::string_view revision,
                        const std::vector<ApplyFile> &files, const std::filesystem::path &mods_dir,
                        const NameSet &foreign);

// Withdraws this server's files that the request no longer lists (and their
// ".disabled" forms), leaving foreign names alone, and rewrites the rows when
// any were dropped. Takes the database lock itself for the write.
void reconcile_remove_only(const std::filesystem::path &mods_dir, const store::Store &store,
                           std::int64_t instance_id, std::string_view server_key,
                           std::string_view revision, const std::vector<ApplyFile> &files,
                           const std::vector<ServerContentRow> &rows, const NameSet &foreign);

} // namespace tolva::client_content
