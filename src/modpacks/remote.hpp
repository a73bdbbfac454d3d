// A remote modpack release (a Modrinth modpack version, or a release of the
// maker's catalogue) turned into a verified archive in the store: resolved,
// downloaded by its SHA-1 and size, inspected and tested against what the
// release announces. Preparing a release reports its stages as
// "modpack:review-progress"; installing one reports the archive download as
// "install:progress" under the install's operation id.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "fetch/download_set.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::store {
struct Store;
}

namespace tolva::modpacks {

// Sends one front-end event; empty when there is no one to tell.
using ReviewEmitter = std::function<void(const std::string &event, const Json &payload)>;

// One "modpack:review-progress" {operation_id, stage, done, total, bytes,
// total_bytes, current}; nothing without an emitter or an operation id.
void emit_modpack_review_progress(const ReviewEmitter &emit,
                                  const std::optional<std::string> &operation_id,
                                  std::string_view stage, std::uint64_t done, std::uint64_t total,
                                  std::uint64_t bytes, std::uint64_t total_bytes,
                                  std::string_view current);

// The archive of a release as the download needs it.
struct ArchiveFile {
  std::string url;
  std::string filename;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha1;
};

// What the front end already knows of the release.
struct RemoteReleaseDetails {
  std::optional<std::uint64_t> archive_size;
  std::optional<std::string> release_label;
  std::optional<std::string> icon_url;
  std::optional<std::string> archive_url;
  std::optional<std::string> archive_filename;
  std::optional<std::string> archive_sha1;
};

struct ReviewRequest {
  // Preparing: the review's own token; a cancel fails with "modpack review
  // cancelled". Installing: none, and `interrupt` (the install's token) only
  // stops the network steps; the caller turns that into its own text.
  const core::CancelToken *cancel = nullptr;
  const core::CancelToken *interrupt = nullptr;
  std::optional<std::string> review_operation_id;
  std::optional<std::string> install_operation_id;
  ReviewEmitter emit;
  std::string provider; // "modrinth" or "tolva"
  std::string project;
  std::string version_id;
  RemoteReleaseDetails details;
  const store::Store *store = nullptr;
};

struct FetchedArchive {
  std::filesystem::path path;
  fetch::DownloadTally summary;
};

// The archive into the verified store by its SHA-1 and size. Fails with one
// text (see the review's failures).
FetchedArchive fetch_modpack_archive(const ReviewRequest &request, const ArchiveFile &file);

struct ReviewedRelease {
  std::filesystem::path archive;
  std::string provider;
  std::string project_id;
  std::string version_id;
  std::string version_label;
  // A Modrinth release: its project's own icon, from the review's fetch of
  // the project; a catalogue release: the one the page sent.
  std::optional<std::string> icon_url;
  fetch::DownloadTally summary;
};

// The whole review; every failure is one text for the player.
ReviewedRelease review_remote_modpack(const ReviewRequest &request);

// The catalogue's rules for an archive: an https address on the maker's
// download host under "/modpacks/" ending in ".mrpack", with no port, user,
// query or fragment ("Invalid Tolva pack URL", or the parser's message); a
// plain ".mrpack" file name, 40 hexadecimal digits and 1 byte to 2 GiB
// ("Invalid Tolva archive identity").
void check_pack_archive_identity(std::string_view url, std::string_view filename,
                                 std::string_view sha1, std::uint64_t size);

// A catalogue identity number: optional sign, decimal digits, no overflow,
// at least 1.
std::optional<std::int64_t> parse_pack_identity(std::string_view text);

} // namespace tolva::modpacks
