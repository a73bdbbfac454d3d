// The installed-content side of the catalogue: the row queries over
// `instance_content` and `instance_content_requirements`, the file an install
// downloads for each planned version, and the error contexts of the file
// steps. The listing itself is the instance-content module's.
//
// Every routine taking a `Connection` expects the caller to hold the
// database lock for the whole call.
#pragma once

#include "fetch/download.hpp"
#include "modrinth/records.hpp"
#include "store/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tolva::content {

using KindFile = std::pair<std::string, std::string>;      // (kind, filename)
using FileOfProject = std::pair<std::string, std::string>; // (filename, project_id)

// The dependencies a root project pulled in (rows with `explicit` 0).
std::vector<std::string> collect_content_rows(store::Connection &db, std::int64_t instance_id,
                                              std::string_view root_project);
// Every installed file of a project, under any kind.
std::vector<KindFile> collect_content_files(store::Connection &db, std::int64_t instance_id,
                                            std::string_view project_id);
// Every installed file of one content key, with its project.
std::vector<FileOfProject> collect_prunable_files(store::Connection &db, std::int64_t instance_id,
                                                  std::string_view kind_key);
// Every file of a project installed under another content key.
std::vector<KindFile> collect_other_project_files(store::Connection &db, std::int64_t instance_id,
                                                  std::string_view project_id,
                                                  std::string_view kind_key);

// The download of a version's chosen file, or "{} has no downloadable file"
// with its `version_number`.
fetch::DownloadItem select_download_file(const modrinth::ModrinthVersion &version);
// One item per version in order; the first version without files fails all.
std::vector<fetch::DownloadItem>
collect_plan_download_items(const std::vector<modrinth::ModrinthVersion> &versions);

// Each throws, when `error` is set, an error chain whose outer message names
// the step and whose cause is the system's error; otherwise does nothing.
void context_changing_datapack_state(std::error_code error, std::string_view filename);
void context_renaming_to(std::error_code error, const std::filesystem::path &from,
                         const std::filesystem::path &to);
void context_io_text(std::error_code error, const std::string &message);
void context_placing_content_file(std::error_code error, const modrinth::VersionFile &file);

} // namespace tolva::content
