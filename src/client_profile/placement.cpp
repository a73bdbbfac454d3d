/*
 * Gathers all the content a profile needs before writing any of it, so a failed or cancelled
 * download leaves the instance's files as they were. Writing then goes file by file, and a failure
 * there keeps the files already replaced. Content held in memory and content in the store take
 * separate writers, which share one staged name and one rename step. The store writer and the
 * folder check also serve the client mods sync.
 */
#include "client_profile/placement.hpp"

#include "client_profile/rules.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "net/http.hpp"
#include "store/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::client_profile {

namespace fs = std::filesystem;

namespace {

// An empty result means the store does not carry the URL; `place_profile_files` uses this to
// choose between the download set and a direct fetch.
std::optional<fs::path> store_path(const store::Store &store, std::string_view url) {
  return fetch::store_path_for_url(store.fetch.store_dir, url);
}

// Both the syntax check and the containment check can throw. The writing steps let that end the
// sync, while the removal step catches it.
fs::path resolve_target(const fs::path &instance_dir, std::string_view target_path) {
  return resolve_inside_instance(instance_dir, validate_profile_path(target_path));
}

// Removes a link itself, not what it points to. Errors are ignored, since the usual one is that
// nothing was there.
void discard(const fs::path &path) noexcept { ::unlink(path.c_str()); }

// A fresh staged file: whatever stood there (a leftover, a link) is removed
// first and the new one is created exclusively, never through a link.
core::UniqueFd create_staged(const fs::path &staged) {
  discard(staged);
  // With O_EXCL the open fails if something reappears at the name after the removal, instead of
  // writing into it.
  return core::open_nofollow(staged, O_WRONLY | O_CREAT | O_EXCL, 0644);
}

void copy_to_staged(const fs::path &from, const fs::path &staged) {
  core::UniqueFd in = core::open_nofollow(from, O_RDONLY);
  core::UniqueFd out = create_staged(staged);
  core::copy_fd(in.get(), out.get());
  // Closed explicitly before the rename, so an error that shows up only at close is not lost in
  // the destructor.
  out.close_checked();
}

void rename_onto(const fs::path &staged, const fs::path &target) {
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    // errno is saved first because the unlink in `discard` may overwrite it.
    const int err = errno;
    discard(staged);
    throw_errno(err);
  }
}

// One file fetched whole into memory and checked against its SHA-1.
std::string fetch_direct(const store::Store &store, const ClientProfileFile &file,
                         const core::CancelToken *cancel) {
  net::HttpRequest request;
  request.url = file.url;
  // The SHA-1 is that of the plain file, so the server is asked not to compress the body.
  request.accept_encoding = "identity";
  request.cancel = cancel;
  request.response_timeout = store.fetch.timeouts.response;
  request.chunk_timeout = store.fetch.timeouts.chunk;
  net::HttpClient::Response response;
  try {
    response = store.fetch.client.send(request);
  } catch (const Cancelled &) {
    // Passed on unwrapped, so callers can tell a cancel from a failed download.
    throw;
  } catch (const net::TransportError &error) {
    // Separates a connection that broke while the body was arriving from one that gave no response
    // head.
    if (error.after_head()) {
      std::throw_with_nested(Error("reading download body"));
    }
    std::throw_with_nested(Error(fmt::format("downloading {}", file.url)));
  } catch (const std::exception &) {
    std::throw_with_nested(Error(fmt::format("downloading {}", file.url)));
  }
  const long status = response.head.status;
  // Only 200 to 299 pass; a 304 or 404 fails here before its body is hashed.
  if (status < 200 || status > 299) {
    throw HttpStatus(status, file.url,
                     fmt::format("HTTP {} downloading {}", net::status_text(status), file.url));
  }
  const std::string got = core::sha1_hex(response.body);
  if (!core::iequals_ascii(got, file.sha1)) {
    throw failures::profile_sha1_mismatch(file.url, file.sha1, got);
  }
  // A member is not moved implicitly on return, so without the move the whole body would be
  // copied.
  return std::move(response.body);
}

} // namespace

// Because lstat does not follow links, a link to a folder passes, and so does a missing target.
// The rename can replace the link itself.
void refuse_folder_target(const fs::path &target, const std::string &context) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    with_context(context, [] { throw_errno(EISDIR); });
  }
}

// Two targets that differ only in extension share a name: "mods/foo.jar" and "mods/foo.zip" both
// give "mods/foo.tolva.part". Each placement must therefore finish its rename before the next
// begins.
fs::path staged_path(const fs::path &target) {
  fs::path staged = target;
  staged.replace_extension("tolva.part");
  return staged;
}

void write_profile_file(const fs::path &target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  core::create_dirs(parent);
  const fs::path staged = staged_path(target);
  try {
    core::UniqueFd out = create_staged(staged);
    core::write_all(out.get(), bytes);
    out.close_checked();
  } catch (const std::exception &error) {
    // The partial file goes before the free space is measured, so the reported figure includes the
    // room it took up.
    discard(staged);
    if (is_disk_full(error)) {
      throw DiskFull(bytes.size(), fetch::free_space_at(parent).value_or(0));
    }
    std::throw_with_nested(Error(fmt::format("writing {}", staged.string())));
  }
  // Kept outside the try block so that a failed rename is reported as placing, not as writing;
  // `rename_onto` removes the staged file itself.
  with_context(fmt::format("placing {}", target.string()), [&] { rename_onto(staged, target); });
}

void place_store_file(const fs::path &store_file, const fs::path &target, bool may_link) {
  const fs::path staged = staged_path(target);
  if (may_link) {
    // link() fails when its new name already exists, so a leftover would otherwise force a copy.
    discard(staged);
    // Any link failure falls through to the copy, for instance when the store and the instance are
    // on different file systems. A successful link shares its data with the store, so an edit made
    // in place would change both.
    if (::link(store_file.c_str(), staged.c_str()) == 0) {
      rename_onto(staged, target);
      return;
    }
  }
  try {
    copy_to_staged(store_file, staged);
  } catch (...) {
    // A copy that stops halfway leaves a partial staged file, which is removed before the error
    // goes on.
    discard(staged);
    throw;
  }
  rename_onto(staged, target);
}

PlacementCounts place_profile_files(const fs::path &instance_dir, const ClientProfile &profile,
                                    const std::vector<ProfileFileRow> &rows,
                                    const store::Store &store, fetch::ProgressSink &progress,
                                    const core::CancelToken *cancel) {
  // 1. What must be written.
  std::vector<const ClientProfileFile *> writes;
  std::vector<fetch::DownloadItem> items;
  std::vector<const ClientProfileFile *> direct;
  for (const auto &file : profile.files) {
    const fs::path target = resolve_target(instance_dir, file.targetPath);
    bool satisfied = false;
    // For this policy anything at the target is enough, even a file with another SHA-1 or a
    // dangling link, so the player's edits survive. Under other policies an edited file no longer
    // matches and is written again.
    if (file.syncPolicy == "default_once") {
      struct stat st {};
      satisfied = ::lstat(target.c_str(), &st) == 0;
    } else {
      satisfied = file_matches_sha1(target, file.sha1);
    }
    if (satisfied) {
      continue;
    }
    // Holds pointers into `profile.files`, which must stay unchanged during the call. This list
    // keeps the profile's order, while the two below only split the same files by source.
    writes.push_back(&file);
    if (store_path(store, file.url)) {
      items.push_back(fetch::DownloadItem{file.url, fetch::lowercase_digest(file.sha1), file.size});
    } else {
      direct.push_back(&file);
    }
  }

  // 2. Store-carried files into the verified store.
  if (!items.empty()) {
    fetch::DownloadTally tally =
        fetch::download_set(progress, std::move(items), store.fetch, store, cancel);
    // The total passed on counts direct files too: with 8 store files and 2 direct ones, a single
    // failure is reported as 1 of 10.
    if (!tally.failures.empty()) {
      const auto &[name, message] = tally.failures.front();
      fetch::throw_set_failure(tally, failures::profile_files_failed(tally.failures.size(),
                                                                     writes.size(), name, message));
    }
  }

  // 3. The rest fetched directly, held until every one has arrived.
  std::map<std::string, std::string, std::less<>> fetched;
  for (const ClientProfileFile *file : direct) {
    if (cancel && cancel->cancelled()) {
      throw Cancelled();
    }
    // All direct bodies stay in memory together until they are written. The trimmed path is a
    // unique key because `check_profile` refuses repeated paths.
    fetched[core::trim(file->targetPath)] = fetch_direct(store, *file, cancel);
  }
  // Last look at the token; once writing starts, a cancel no longer interrupts it.
  if (cancel && cancel->cancelled()) {
    throw Cancelled();
  }

  // 4. Write, in the profile's order, stopping at the first failure.
  PlacementCounts counts;
  for (const ClientProfileFile *file : writes) {
    // Resolved again, since the folder may have changed during the downloads.
    const fs::path target = resolve_target(instance_dir, file->targetPath);
    core::create_dirs(target.parent_path());
    // Presence in the map marks a direct file, so an empty body is still found and written as an
    // empty file.
    if (auto bytes = fetched.find(core::trim_view(file->targetPath)); bytes != fetched.end()) {
      write_profile_file(target, bytes->second);
      ++counts.files_written;
      continue;
    }
    const auto from = store_path(store, file->url);
    if (!from) {
      fail("missing store path for {}", file->url);
    }
    std::error_code ec;
    if (!fs::is_regular_file(*from, ec)) {
      fail("downloaded file missing at {}", from->string());
    }
    // The store's copy is hashed again before placement, so content that changed since its
    // download is refused.
    if (!file_matches_sha1(*from, file->sha1)) {
      throw failures::profile_store_sha1_failed(file->targetPath);
    }
    // Configuration the player may edit must never change the store's copy.
    const bool may_link = file->kind != "override" && file->kind != "config";
    refuse_folder_target(target, fmt::format("replacing {}", target.string()));
    with_context(fmt::format("placing {}", file->targetPath),
                 [&] { place_store_file(*from, target, may_link); });
    ++counts.files_written;
  }

  // 5. Files of earlier profiles that this one no longer lists.
  std::set<std::string, std::less<>> listed;
  for (const auto &file : profile.files) {
    listed.insert(core::trim(file.targetPath));
  }
  for (const auto &row : rows) {
    if (listed.contains(row.rel_path)) {
      continue;
    }
    fs::path target;
    try {
      target = resolve_target(instance_dir, row.rel_path);
    } catch (const std::exception &) {
      // A stored path that no longer passes the checks is skipped, and its file stays; failing
      // here would end a sync whose files are already written.
      continue;
    }
    struct stat st {};
    // Only a regular file is removed, so a link or folder now at that path stays. The count rises
    // only when the unlink succeeds, and a failed one does not stop the sync.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(target.c_str()) == 0) {
      ++counts.files_removed;
    }
    // A mod may have been switched off by renaming, so "mods/a.jar" also takes
    // "mods/a.jar.disabled" with it. That second removal is not counted.
    if (row.kind == "mod") {
      fs::path disabled = target;
      disabled += ".disabled";
      if (::lstat(disabled.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(disabled.c_str());
      }
    }
  }
  return counts;
}

} // namespace tolva::client_profile
