/*
 * Prepares a modpack release from a remote provider so that it can be installed: the request is
 * checked, its archive downloaded into the store, and the archive's contents compared with what
 * was promised. Control enters by provider, and both paths meet in fetch_modpack_archive and the
 * inspection after it. Whatever can be refused from metadata alone is refused before the download.
 * Two tokens may stop the work, the review's own and the install's, and they decide how a cancel
 * is reported. The result carries the archive's path, the identity to record and the download
 * counts.
 */
#include "modpacks/remote.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "modpacks/format.hpp"
#include "modpacks/import.hpp"
#include "modrinth/api.hpp"
#include "store/store.hpp"

#include <charconv>
#include <system_error>

namespace tolva::modpacks {

namespace fs = std::filesystem;

namespace {

// 2147483648 bytes, still accepted itself. The suffix keeps the product out of int, which it would
// overflow by one where int has 32 bits.
constexpr std::uint64_t max_pack_archive_size = 2ull * 1024 * 1024 * 1024;

// The token the network steps stop on: the review's own, else the install's.
const core::CancelToken *stop_token(const ReviewRequest &request) {
  return request.cancel ? request.cancel : request.interrupt;
}

[[noreturn]] void fail_review_cancelled() {
  throw CataloguedCancel(failures::modpack_review_cancelled());
}

// Looks at the review's own token only; a set install token does not count here.
bool review_cancelled(const ReviewRequest &request) {
  return request.cancel && request.cancel->cancelled();
}

// One step of the review: its failure becomes one flat text; a cancel of the
// review's own token becomes the review's cancel text, one of the install's
// stays a plain `Cancelled` for the caller to name.
template <typename Step> auto review_step(const ReviewRequest &request, Step &&step) {
  try {
    return step();
  } catch (const std::exception &error) {
    // Asked first and for every kind of exception, so a network error that surfaces after the user
    // cancelled is still reported as the cancel.
    if (review_cancelled(request)) {
      fail_review_cancelled();
    }
    // Passed on only when the install's token is really set. A Cancelled with neither token set is
    // flattened like any other failure.
    if (dynamic_cast<const Cancelled *>(&error) && request.interrupt &&
        request.interrupt->cancelled()) {
      throw;
    }
    throw_flat(error);
  }
}

// Reports the archive download: as review stages while a release is
// prepared, else as the install's ordinary progress.
class ArchiveProgress final : public fetch::ProgressSink {
public:
  // Keeps references, so the request and the file must outlive the sink; it is made and used
  // within one call of fetch_modpack_archive.
  ArchiveProgress(const ReviewRequest &request, const ArchiveFile &file)
      : request_(request), file_(file) {}

  void report_progress(const fetch::DownloadProgress &progress) override {
    if (request_.review_operation_id) {
      emit_modpack_review_progress(request_.emit, request_.review_operation_id, "downloading",
                                   progress.done, progress.total, progress.bytes,
                                   progress.total_bytes,
                                   progress.current.empty() ? file_.filename : progress.current);
      return;
    }
    if (request_.emit) {
      try {
        request_.emit("install:progress", json::to_json(fetch::progress_event(
                                              progress, request_.install_operation_id)));
      } catch (...) {
        // Progress never fails the download.
      }
    }
  }

private:
  const ReviewRequest &request_;
  const ArchiveFile &file_;
};

// A lone .mrpack is taken whether or not it is marked primary. Among several, exactly one must be
// primary: two archives with one primary give that one, while two with none or both marked are
// refused as ambiguous. The result points into the version's file list, so the version must
// outlive it.
const modrinth::VersionFile &pick_archive_file(const modrinth::ModrinthVersion &version) {
  std::vector<const modrinth::VersionFile *> archives;
  for (const modrinth::VersionFile &file : version.files) {
    if (is_mrpack_name(file.filename)) {
      archives.push_back(&file);
    }
  }
  if (archives.size() == 1) {
    return *archives.front();
  }
  std::vector<const modrinth::VersionFile *> primary;
  std::ranges::copy_if(archives, std::back_inserter(primary),
                       [](const modrinth::VersionFile *file) { return file->primary; });
  if (primary.size() == 1) {
    return *primary.front();
  }
  if (archives.empty()) {
    throw failures::modpack_no_archive();
  }
  throw failures::modpack_many_archives();
}

// The file a server or the page named exactly must be the one picked.
bool matches_exact_details(const modrinth::VersionFile &file, const RemoteReleaseDetails &details) {
  // Only the details that were given are compared, so a request without any accepts whichever file
  // was picked.
  if (details.archive_url && *details.archive_url != file.url) {
    return false;
  }
  if (details.archive_filename && *details.archive_filename != file.filename) {
    return false;
  }
  // The hash is compared without regard to letter case. If one was asked for and the file lists
  // none, that is a mismatch.
  if (details.archive_sha1 &&
      (!file.hashes.sha1 || !core::iequals_ascii(*details.archive_sha1, *file.hashes.sha1))) {
    return false;
  }
  if (details.archive_size && file.size != details.archive_size) {
    return false;
  }
  return true;
}

ModpackInspection inspect_archive(const ReviewRequest &request, const fs::path &archive) {
  return review_step(request, [&] { return inspect_mrpack(archive); });
}

ReviewedRelease review_modrinth(const ReviewRequest &request) {
  const store::Store &store = *request.store;
  emit_modpack_review_progress(request.emit, request.review_operation_id, "resolving", 0, 0, 0, 0,
                               "Modrinth release metadata");
  const modrinth::Project project = review_step(request, [&] {
    return modrinth::fetch_modrinth_project(store, request.project, stop_token(request));
  });
  if (project.project_type != "modpack") {
    throw failures::modpack_not_modpack(request.project);
  }
  const modrinth::ModrinthVersion version = review_step(request, [&] {
    return modrinth::fetch_modrinth_version(store, request.version_id, stop_token(request));
  });
  // Compared as text, so the request has to name the project by the same id that the version
  // carries.
  if (version.project_id != request.project) {
    throw failures::modpack_release_foreign();
  }
  if (version.status == "draft" || version.status == "archived" || version.status == "unlisted") {
    throw failures::modpack_release_unavailable();
  }
  // Everything up to here rests on metadata; a file that no longer matches the request is refused
  // before its bytes are fetched.
  const modrinth::VersionFile &picked = pick_archive_file(version);
  if (!matches_exact_details(picked, request.details)) {
    throw failures::modpack_archive_changed();
  }
  FetchedArchive fetched = fetch_modpack_archive(
      request, {picked.url, picked.filename, picked.size, picked.hashes.sha1});
  const ModpackInspection inspection = inspect_archive(request, fetched.path);
  // An empty list promises nothing and so agrees with any value. A list of only "1.20.1" refuses
  // an archive made for "1.20.4".
  auto advertises = [](const std::vector<std::string> &list, std::string_view value) {
    return list.empty() || std::ranges::find(list, value) != list.end();
  };
  if (!advertises(version.game_versions, inspection.minecraft) ||
      !advertises(version.loaders, install::to_string(inspection.loader))) {
    throw failures::modpack_runtime_disagrees();
  }
  return {std::move(fetched.path), "modrinth",       version.project_id,        version.id,
          version.version_number,  project.icon_url, std::move(fetched.summary)};
}

ReviewedRelease review_catalogue(const ReviewRequest &request) {
  constexpr std::string_view prefix = "tolva:";
  std::optional<std::int64_t> pack_id;
  // The project must read "tolva:" followed by a positive number, such as "tolva:12". A missing
  // prefix and a bad number end in the same failure.
  if (request.project.starts_with(prefix)) {
    pack_id = parse_pack_identity(std::string_view(request.project).substr(prefix.size()));
  }
  if (!pack_id) {
    throw failures::modpack_pack_unknown();
  }
  const std::optional<std::int64_t> release_id = parse_pack_identity(request.version_id);
  if (!release_id) {
    throw failures::modpack_release_unknown();
  }
  const RemoteReleaseDetails &details = request.details;
  // No release listing is looked up on this path, so the request's own details are the only
  // description of the archive, and all four are needed.
  if (!details.archive_url || !details.archive_filename || !details.archive_sha1 ||
      !details.archive_size) {
    throw failures::modpack_archive_identity_missing();
  }
  // Must come before the download, so that an address outside the configured host is never
  // requested.
  review_step(request, [&] {
    check_pack_archive_identity(*details.archive_url, *details.archive_filename,
                                *details.archive_sha1, *details.archive_size);
  });
  FetchedArchive fetched =
      fetch_modpack_archive(request, {*details.archive_url, *details.archive_filename,
                                      details.archive_size, details.archive_sha1});
  const ModpackInspection inspection = inspect_archive(request, fetched.path);
  // Such a pack has to bring all its content inside the archive; a single listed file, required or
  // optional, refuses it.
  if (!inspection.files.empty() || !inspection.optional_files.empty()) {
    throw failures::modpack_external_mods();
  }
  std::error_code ec;
  // Measures the file on disk, so the promised size is held against the stored archive and not
  // against a reported count.
  const std::uintmax_t size = fs::file_size(fetched.path, ec);
  if (ec) {
    fail("{}", ec.message());
  }
  if (size != *details.archive_size) {
    throw failures::modpack_archive_size_differs();
  }
  // The ids are written out again from the parsed numbers, which gives them one spelling:
  // "tolva:+012" is returned as "tolva:12". Without a release label, the version named in the
  // archive is used.
  return {std::move(fetched.path),
          "tolva",
          fmt::format("tolva:{}", *pack_id),
          fmt::format("{}", *release_id),
          details.release_label.value_or(inspection.version_id),
          details.icon_url,
          std::move(fetched.summary)};
}

} // namespace

void emit_modpack_review_progress(const ReviewEmitter &emit,
                                  const std::optional<std::string> &operation_id,
                                  std::string_view stage, std::uint64_t done, std::uint64_t total,
                                  std::uint64_t bytes, std::uint64_t total_bytes,
                                  std::string_view current) {
  // Without an operation id there is no review to report on, as when an install fetches the
  // archive directly.
  if (!emit || !operation_id) {
    return;
  }
  try {
    emit("modpack:review-progress", Json{{"operation_id", *operation_id},
                                         {"stage", stage},
                                         {"done", done},
                                         {"total", total},
                                         {"bytes", bytes},
                                         {"total_bytes", total_bytes},
                                         {"current", current}});
  } catch (...) {
    // A page that cannot be told does not stop the review.
  }
}

FetchedArchive fetch_modpack_archive(const ReviewRequest &request, const ArchiveFile &file) {
  // Without a hash the download could not be verified, so it is refused before any event or
  // request.
  if (!file.sha1) {
    throw failures::modpack_archive_no_hash();
  }
  const store::Store &store = *request.store;
  emit_modpack_review_progress(request.emit, request.review_operation_id, "downloading", 0, 1, 0,
                               file.size.value_or(0), file.filename);
  // Only a host the store carries is downloaded at all: its file then has a
  // place of its own in the store and is never kept in memory.
  const std::optional<fs::path> stored =
      fetch::store_path_for_url(store.fetch.store_dir, file.url, store.fetch.mirrors.hosts);
  if (!stored) {
    throw failures::modpack_archive_not_stored();
  }
  ArchiveProgress progress(request, file);
  fetch::DownloadTally tally;
  try {
    tally = fetch::download_set(progress, {{file.url, file.sha1, file.size}}, store.fetch, store,
                                stop_token(request));
  } catch (const Cancelled &) {
    // When the review has a token, it is the one the download was given, so the cancel is the
    // review's. Otherwise the install's cancel goes on unchanged for its caller to name.
    if (request.cancel) {
      fail_review_cancelled();
    }
    throw;
  }
  // Comes before the look at the failures, so that files which failed while the cancel was set are
  // not reported as a broken download.
  if (review_cancelled(request)) {
    fail_review_cancelled();
  }
  if (!tally.failures.empty()) {
    std::string lines;
    for (const auto &[name, message] : tally.failures) {
      if (!lines.empty()) {
        lines += '\n';
      }
      lines += fmt::format("{}: {}", name, message);
    }
    // The reply names the pack by its archive's file name, whatever went wrong.
    with_context(failures::modpack_download_failed(file.filename),
                 [&] { fetch::throw_set_failure(tally, lines); });
  }
  emit_modpack_review_progress(request.emit, request.review_operation_id, "inspecting", 0, 1, 0, 0,
                               "Reading modpack manifest");
  // The path was worked out from the address before the download. The tally goes along so that the
  // caller can count this archive too.
  return {*stored, std::move(tally)};
}

ReviewedRelease review_remote_modpack(const ReviewRequest &request) {
  if (request.provider == "tolva") {
    return review_catalogue(request);
  }
  if (request.provider == "modrinth") {
    return review_modrinth(request);
  }
  throw failures::modpack_provider_unknown();
}

// Reads a whole decimal number of at least 1, with an optional sign. "42" and "+42" give 42; an
// empty text, "0", "-5" and "4 2" give nothing.
std::optional<std::int64_t> parse_pack_identity(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  // The text is all digits here, so the error left to catch is overflow: 9223372036854775807 still
  // fits, one more does not.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || negative || value < 1) {
    // A negative number is never at least 1, whatever its size.
    return std::nullopt;
  }
  return value;
}

void check_pack_archive_identity(std::string_view url, std::string_view filename,
                                 std::string_view sha1, std::uint64_t size) {
  const ParsedUrl parsed = parse_url(url);
  // An address may leave the port out or spell out 443, the default of https; other ports are
  // refused.
  const bool default_port = parsed.port.empty() || parsed.port == "443";
  // The setting is lowered before the comparison, so the parsed host must be in lower case to
  // match. Credentials, a query or a fragment are refused even on the right host.
  if (parsed.scheme != "https" || parsed.host.empty() ||
      parsed.host != core::ascii_lower(core::setting("maker_download_host")) || !default_port ||
      !parsed.user.empty() || !parsed.password.empty() || parsed.query_or_fragment ||
      !parsed.path.starts_with("/modpacks/") || !parsed.path.ends_with(".mrpack")) {
    throw failures::modpack_url_invalid();
  }
  // A slash of either kind is refused, so the name stays a single path component on Windows too.
  const bool plain_name = filename.size() >= 7 && filename.ends_with(".mrpack") &&
                          filename.find_first_of("/\\") == std::string_view::npos;
  const bool hex_sha1 =
      sha1.size() == 40 && std::ranges::all_of(sha1, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
  // The size may run from 1 byte up to and including the limit.
  if (!plain_name || !hex_sha1 || size < 1 || size > max_pack_archive_size) {
    throw failures::modpack_archive_unknown();
  }
}

} // namespace tolva::modpacks
