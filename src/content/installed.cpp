/*
 * Reads content rows as plain string lists, turns planned versions into download items, and
 * rethrows file-system error codes as nested exceptions. The queries bind their arguments and
 * drain the statement through a shared one- or two-column reader, so callers get copies that
 * outlive it and may delete rows while looping over them. Nothing here writes to the database or
 * the disk.
 */
#include "content/installed.hpp"

#include "core/error.hpp"
#include "failure_catalogue.hpp"

namespace tolva::content {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> one_column(store::Statement &statement) {
  std::vector<std::string> out;
  while (statement.step()) {
    out.push_back(statement.column_text(0));
  }
  return out;
}

// The SELECT's column order alone decides what `first` and `second` mean. `KindFile` and
// `FileOfProject` are the same pair type, so swapping the columns in a query would still compile.
std::vector<std::pair<std::string, std::string>> two_columns(store::Statement &statement) {
  std::vector<std::pair<std::string, std::string>> out;
  while (statement.step()) {
    out.emplace_back(statement.column_text(0), statement.column_text(1));
  }
  return out;
}

// The inner throw exists only to be caught: `std::throw_with_nested` takes its cause from the
// exception being handled, and outside a handler the cause would be empty.
[[noreturn]] void throw_in_context(std::error_code error, const std::string &message) {
  try {
    throw OsError(error, error.message());
  } catch (...) {
    std::throw_with_nested(Error(message));
  }
}

} // namespace

// After installing R with dependency A, the table holds R with `explicit` 1 and A with 0, so
// asking for R yields only A.
std::vector<std::string> collect_content_rows(store::Connection &db, std::int64_t instance_id,
                                              std::string_view root_project) {
  store::Statement statement(db, "SELECT project_id FROM instance_content_requirements WHERE "
                                 "instance_id = ?1 AND root_project = ?2 AND explicit = 0");
  statement.bind(1, instance_id).bind(2, root_project);
  return one_column(statement);
}

std::vector<KindFile> collect_content_files(store::Connection &db, std::int64_t instance_id,
                                            std::string_view project_id) {
  store::Statement statement(
      db, "SELECT kind, filename FROM instance_content WHERE instance_id = ?1 AND project_id = ?2");
  statement.bind(1, instance_id).bind(2, project_id);
  return two_columns(statement);
}

std::vector<FileOfProject> collect_prunable_files(store::Connection &db, std::int64_t instance_id,
                                                  std::string_view kind_key) {
  store::Statement statement(
      db, "SELECT filename, project_id FROM instance_content WHERE instance_id = ?1 AND kind = ?2");
  statement.bind(1, instance_id).bind(2, kind_key);
  return two_columns(statement);
}

// The whole key is compared: asked for "datapack", this also returns rows under "datapack:w1",
// which the caller must tell apart.
std::vector<KindFile> collect_other_project_files(store::Connection &db, std::int64_t instance_id,
                                                  std::string_view project_id,
                                                  std::string_view kind_key) {
  store::Statement statement(db, "SELECT kind, filename FROM instance_content WHERE instance_id = "
                                 "?1 AND project_id = ?2 AND kind != ?3");
  statement.bind(1, instance_id).bind(2, project_id).bind(3, kind_key);
  return two_columns(statement);
}

// `install_content` dereferences `chosen_file` without a null check and relies on this throw
// having come first. Only the SHA-1 goes into the item; a file with just a SHA-512 is checked
// after the download.
fetch::DownloadItem select_download_file(const modrinth::ModrinthVersion &version) {
  const modrinth::VersionFile *file = chosen_file(version);
  if (!file) {
    throw failures::content_no_file(version.version_number);
  }
  return fetch::DownloadItem{file->url, file->hashes.sha1, file->size};
}

std::vector<fetch::DownloadItem>
collect_plan_download_items(const std::vector<modrinth::ModrinthVersion> &versions) {
  std::vector<fetch::DownloadItem> items;
  items.reserve(versions.size());
  for (const modrinth::ModrinthVersion &version : versions) {
    items.push_back(select_download_file(version));
  }
  return items;
}

void context_changing_datapack_state(std::error_code error, std::string_view filename) {
  if (error) {
    throw_in_context(error, fmt::format("changing datapack state for {}", filename));
  }
}

void context_renaming_to(std::error_code error, const fs::path &from, const fs::path &to) {
  if (error) {
    throw_in_context(error, fmt::format("renaming {} to {}", from.string(), to.string()));
  }
}

void context_io_text(std::error_code error, const std::string &message) {
  if (error) {
    throw_in_context(error, message);
  }
}

void context_placing_content_file(std::error_code error, const modrinth::VersionFile &file) {
  if (error) {
    throw_in_context(error, fmt::format("placing {}", file.filename));
  }
}

} // namespace tolva::content
