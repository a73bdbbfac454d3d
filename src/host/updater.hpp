// The self-updater: the release manifest ("latest.json") at the configured
// address names the newest version and, per target, the package and its
// minisign signature. A newer version is downloaded beside the installed
// executable, checked against the built-in public key, and only then renamed
// over it in one step. A package that does not verify is removed and nothing
// is replaced.
//
// The manifest:
//   {"version": "0.4.19", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the
//    .minisig>"}}}
// "notes" and "pub_date" may be absent or null; other keys are ignored.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "host/minisign.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::host {

// The manifest's name for this machine's package.
inline constexpr std::string_view update_target = "linux-x86_64";
// The file this machine's package is signed as: the program's own name. It is
// the build's, never the manifest's, since the manifest is not signed.
inline constexpr std::string_view update_package = "tolva-launcher";

struct UpdatePackage {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, UpdatePackage> platforms;
};

// Fails with an Error naming what is wrong.
UpdateManifest parse_update_manifest(std::string_view text);

// Semantic-version precedence (a leading "v" allowed, build metadata
// ignored): negative, zero or positive. Fails on a text that is no version.
int compare_versions(std::string_view a, std::string_view b);

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  UpdatePackage package;
};

// What the page gets from a check: {"version", "currentVersion", "notes", "date"}.
Json update_info_json(const UpdateInfo &info);

struct UpdaterConfig {
  std::vector<std::string> endpoints; // tried in order
  std::string public_key;             // the minisign public key (file, key line or Base64)
  std::string current_version;
  std::filesystem::path target; // the installed executable
  // Stops a check or a download at once (with Cancelled); none: never.
  const core::CancelToken *cancel = nullptr;
};

// One step of a download, sent to the page as "updater:progress":
// {"event":"started","contentLength":N|null}, {"event":"progress","chunkLength":N},
// {"event":"finished"}.
struct UpdateProgress {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;
  std::uint64_t chunk_length = 0;
};
Json update_progress_json(const UpdateProgress &progress);

// The newer release, or nothing when the manifest's version is not newer.
// Fails when no endpoint answers with a manifest, or when it has no package
// for this machine.
std::optional<UpdateInfo> check_for_update(const UpdaterConfig &config);

// The release a signature vouches for: the value of the one "version:X" word
// of its trusted comment (words are separated by spaces or tabs), e.g.
// "timestamp:1767323045 file:tolva-launcher version:0.4.19". Nothing when
// there is none, or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);
// The file it vouches for, from the one "file:X" word the same way.
std::optional<std::string> signed_file(std::string_view trusted_comment);

// Fails unless the signed version equals the manifest's and is newer than
// the running one, and the signed file is this machine's package
// (`update_package`, compared exactly).
void check_signed_version(const MinisignSignature &signature, std::string_view manifest_version,
                          std::string_view current_version);

// Downloads the package (progress on the calling thread), verifies its
// signature, then that it signs this very version (`check_signed_version`),
// and replaces `config.target` atomically. On any failure the installed
// executable is left as it was.
void download_and_install(const UpdaterConfig &config, const UpdateInfo &info,
                          const std::function<void(const UpdateProgress &)> &progress);

} // namespace tolva::host
