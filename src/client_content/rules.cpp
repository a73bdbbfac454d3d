#include "client_content/rules.hpp"

#include "core/config.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/verified_store.hpp"
#include "instances/write_guard.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::client_content {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_code_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool all_of(std::string_view text, bool (*pred)(char)) {
  return std::all_of(text.begin(), text.end(), pred);
}

bool is_client_jar_name(std::string_view name) {
  return name.size() <= 180 && !name.ends_with(".disabled") &&
         core::is_plain_name(name, core::file_name);
}

} // namespace

void check_server_key(std::string_view key) {
  const auto colon = key.find(':');
  bool ok = false;
  if (colon != std::string_view::npos) {
    const std::string_view prefix = key.substr(0, colon);
    const std::string_view rest = key.substr(colon + 1);
    if (prefix == "server" || prefix == "public") {
      ok = !rest.empty() && rest.size() <= 18 && all_of(rest, is_digit);
    } else if (prefix == "share") {
      constexpr std::string_view long_prefix = "tshare_";
      if (rest.starts_with(long_prefix)) {
        const std::string_view code = rest.substr(long_prefix.size());
        ok = !code.empty() && code.size() <= 80 && all_of(code, is_code_char);
      } else {
        // The short code of a "/j/" link, which the join flow uses when a
        // shared server has no id of its own.
        ok = rest.size() == 8 && all_of(rest, is_code_char);
      }
    }
  }
  if (!ok) {
    fail("unknown server key");
  }
}

void check_content_revision(std::string_view revision) {
  if (revision.size() == 4 ? revision == "none"
                           : revision.size() == 64 && all_of(revision, is_hex)) {
    return;
  }
  fail("unknown content revision");
}

std::string modrinth_cdn_prefix() { return core::setting("modrinth_cdn_prefix"); }

namespace {

// One rule for a list as the server sent it and as the page hands it back:
// the first fault refuses the whole list, naming the file it is about.
template <typename File> void check_content_files(const std::vector<File> &files) {
  const std::string prefix = modrinth_cdn_prefix();
  NameSet projects;
  NameSet names;
  for (const auto &file : files) {
    if (!projects.insert(file.projectId).second) {
      throw failures::server_content_duplicate_project(file.projectId);
    }
    if (!names.insert(file.filename).second) {
      throw failures::server_content_duplicate_file(file.filename);
    }
    if (file.projectId.empty() || file.projectId.size() > 80 || file.versionId.empty() ||
        file.versionId.size() > 80) {
      throw failures::server_content_incomplete(file.filename);
    }
    if (!is_client_jar_name(file.filename)) {
      throw failures::server_content_bad_name(file.filename);
    }
    if (file.sha1.size() != 40 || !all_of(file.sha1, is_hex)) {
      throw failures::server_content_no_sha1(file.filename);
    }
    if (!file.url.starts_with(prefix) || file.url.find(' ') != std::string::npos ||
        file.url.size() > 2048) {
      throw failures::server_content_not_modrinth(file.filename, file.url);
    }
  }
}

} // namespace

void check_apply_files(const std::vector<ApplyFile> &files) { check_content_files(files); }

ClientContent checked_client_content(ClientContent content) {
  check_content_files(content.files);
  return content;
}

fs::path mods_target_path(const fs::path &mods_dir, std::string_view name) {
  if (!core::is_plain_name(name, core::file_name)) {
    fail("refusing a filename that is not a plain name");
  }
  return core::confine_plain_name(mods_dir, name, core::file_name);
}

bool file_sha1_matches(const fs::path &path, std::string_view expected) {
  try {
    return core::iequals_ascii(fetch::sha1_file_hex(path), expected);
  } catch (const std::exception &) {
    return false;
  }
}

std::vector<ServerContentRow> read_server_content_rows(store::Connection &conn,
                                                       std::int64_t instance_id,
                                                       std::string_view server_key) {
  store::Statement query(conn, "SELECT project_id, version_id, filename, sha1, revision "
                               "FROM instance_server_content "
                               "WHERE instance_id = ?1 AND server_key = ?2");
  query.bind(1, instance_id).bind(2, server_key);
  std::vector<ServerContentRow> rows;
  while (query.step()) {
    rows.push_back(ServerContentRow{query.column_text(0), query.column_text(1),
                                    query.column_text(2), query.column_text(3),
                                    query.column_text(4)});
  }
  return rows;
}

NameSet read_foreign_mod_names(store::Connection &conn, std::int64_t instance_id,
                               std::string_view server_key) {
  NameSet names;
  {
    store::Statement query(conn, "SELECT filename FROM instance_server_content "
                                 "WHERE instance_id = ?1 AND server_key <> ?2");
    query.bind(1, instance_id).bind(2, server_key);
    while (query.step()) {
      names.insert(query.column_text(0));
    }
  }
  {
    store::Statement query(conn, "SELECT filename FROM instance_content "
                                 "WHERE instance_id = ?1 AND kind = 'mod'");
    query.bind(1, instance_id);
    while (query.step()) {
      names.insert(query.column_text(0));
    }
  }
  {
    store::Statement query(conn, "SELECT path FROM instance_modpack_files WHERE instance_id = ?1 "
                                 "AND generation = (SELECT generation FROM instance_modpacks "
                                 "WHERE instance_id = ?1)");
    query.bind(1, instance_id);
    while (query.step()) {
      const std::string path = query.column_text(0);
      const auto cut = path.find_last_of("/\\");
      names.insert(cut == std::string::npos ? path : path.substr(cut + 1));
    }
  }
  return names;
}

void replace_server_content_rows(store::Connection &conn, std::int64_t instance_id,
                                 std::string_view server_key, std::string_view revision,
                                 const std::vector<ApplyFile> &files) {
  store::Transaction transaction(conn);
  store::Statement remove(conn, "DELETE FROM instance_server_content "
                                "WHERE instance_id = ?1 AND server_key = ?2");
  remove.bind(1, instance_id).bind(2, server_key);
  remove.run();
  store::Statement insert(conn, "INSERT INTO instance_server_content "
                                "(instance_id, server_key, project_id, version_id, filename, "
                                "sha1, revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  for (const auto &file : files) {
    insert.reset();
    insert.bind(1, instance_id)
        .bind(2, server_key)
        .bind(3, file.projectId)
        .bind(4, file.versionId)
        .bind(5, file.filename)
        .bind(6, core::ascii_lower(file.sha1))
        .bind(7, revision);
    insert.run();
  }
  transaction.commit();
}

void remove_if_present(const fs::path &path) {
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return;
    }
    with_context(fmt::format("removing {}", path.string()), [err] { throw_errno(err); });
  }
}

bool check_existing_target(const fs::path &target, const ApplyFile &file,
                           const std::vector<ServerContentRow> &rows, const NameSet &foreign) {
  const bool owned = std::any_of(rows.begin(), rows.end(), [&](const ServerContentRow &row) {
    return row.filename == file.filename;
  });
  return instances::target_needs_write(
      target, file.filename, [&] { return file_sha1_matches(target, file.sha1); },
      owned && !foreign.contains(file.filename));
}

bool is_content_applied(const std::vector<ServerContentRow> &rows, std::string_view revision,
                        const std::vector<ApplyFile> &files, const fs::path &mods_dir,
                        const NameSet &foreign) {
  if (rows.empty() && files.empty()) {
    return true;
  }
  if (files.empty()) {
    return false;
  }
  for (const auto &row : rows) {
    const bool requested = std::any_of(files.begin(), files.end(), [&](const ApplyFile &file) {
      return file.filename == row.filename;
    });
    if (!requested || row.revision != revision) {
      return false;
    }
  }
  std::size_t matches = 0;
  for (const auto &file : files) {
    const fs::path target = mods_target_path(mods_dir, file.filename);
    if (!file_sha1_matches(target, file.sha1)) {
      return false;
    }
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ServerContentRow &candidate) {
      return candidate.filename == file.filename;
    });
    if (row != rows.end()) {
      if (row->project_id != file.projectId || row->version_id != file.versionId ||
          core::ascii_lower(row->sha1) != core::ascii_lower(file.sha1)) {
        return false;
      }
      ++matches;
    } else if (foreign.contains(file.filename)) {
      return false;
    }
  }
  return matches == rows.size();
}

void reconcile_remove_only(const fs::path &mods_dir, const store::Store &store,
                           std::int64_t instance_id, std::string_view server_key,
                           std::string_view revision, const std::vector<ApplyFile> &files,
                           const std::vector<ServerContentRow> &rows, const NameSet &foreign) {
  NameSet requested;
  for (const auto &file : files) {
    requested.insert(file.filename);
  }
  const std::string prefix = modrinth_cdn_prefix();
  std::vector<ApplyFile> kept;
  for (const auto &row : rows) {
    if (requested.contains(row.filename)) {
      kept.push_back(ApplyFile{row.project_id, row.version_id, row.filename, row.sha1, 0,
                               prefix + "kept/" + row.filename});
      continue;
    }
    if (foreign.contains(row.filename)) {
      continue;
    }
    remove_if_present(mods_target_path(mods_dir, row.filename));
    remove_if_present(mods_target_path(mods_dir, row.filename + ".disabled"));
  }
  if (kept.size() == rows.size()) {
    return;
  }
  store.with_db([&](store::Connection &conn) {
    replace_server_content_rows(conn, instance_id, server_key, revision, kept);
  });
}

} // namespace tolva::client_content
