/*
 * Lists the game versions in the published manifest and gets the version file for an id, keeping a
 * copy under "versions" in the store root. A usable copy answers at once. Otherwise the id is
 * looked up in the manifest, and its file is downloaded to the store, parsed and then copied. Ids
 * are checked before they become part of a path, and manifest members are read one by one, so
 * unknown or odd ones do no harm until a needed one is missing.
 */
#include "install/manifest.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download.hpp"
#include "fetch/manifest_cache.hpp"
#include "fetch/verified_store.hpp"
#include "install/merge.hpp"
#include "install/publisher.hpp"
#include "store/store.hpp"

#include <optional>
#include <system_error>

namespace tolva::install {
namespace fs = std::filesystem;

namespace {

// The pointer leads into the entry itself and is valid only while that value lives unchanged. Null
// stands alike for an entry that is no object, a missing key and a value that is not a string.
const std::string *text_member(const Json &entry, const char *key) {
  if (!entry.is_object()) {
    return nullptr;
  }
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) {
    return nullptr;
  }
  return &it->get_ref<const std::string &>();
}

std::string text_or_empty(const Json &entry, const char *key) {
  const std::string *text = text_member(entry, key);
  return text ? *text : std::string();
}

// The manifest is read as a plain value: only a few keys of it matter, and
// everything else about it may change without notice.
Json read_manifest(const std::string &body) { return json::read<Json>(body); }

// The manifest's `versions` array, or nothing.
const Json *versions_of(const Json &manifest) {
  if (!manifest.is_object()) {
    return nullptr;
  }
  auto it = manifest.find("versions");
  return it != manifest.end() && it->is_array() ? &*it : nullptr;
}

// A manifest enters the answer cache only when it lists versions: a page of
// a captive portal answered with 200 must not stand in for it for hours.
const fetch::DocumentKind manifest_kind{"the version manifest", [](const std::string &body) {
                                          if (!versions_of(read_manifest(body))) {
                                            throw failures::install_manifest_no_versions_array();
                                          }
                                        }};

std::string fetch_manifest(const store::Store &store, const core::CancelToken *cancel) {
  return with_context(failures::game_versions_unavailable(), [&] {
    return fetch::fetch_manifest_cached(store, version_manifest_url(), version_manifest_max_age,
                                        true, cancel, manifest_kind);
  });
}

// Spells a NUL byte as a backslash and a zero, so the id stays whole in a message handled as a C
// string. The three bytes a, NUL, b become the four characters a\0b.
std::string shown_id(std::string_view id) {
  std::string out;
  for (const char c : id) {
    if (c == '\0') {
      out.append("\\0");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Version download_version_file(const store::Store &store, std::string_view id,
                              const fs::path &target, const core::CancelToken *cancel) {
  // versions, entry and url below all point into this value, so it has to outlive them.
  const Json manifest = read_manifest(fetch_manifest(store, cancel));
  const Json *versions = versions_of(manifest);
  if (!versions) {
    throw failures::install_manifest_no_versions();
  }
  const Json *entry = nullptr;
  // The first entry with the id wins; entries without a text id are passed over.
  for (const Json &candidate : *versions) {
    const std::string *candidate_id = text_member(candidate, "id");
    if (candidate_id && *candidate_id == id) {
      entry = &candidate;
      break;
    }
  }
  if (!entry) {
    throw failures::install_unknown_version(id);
  }
  const std::string *url = text_member(*entry, "url");
  if (!url) {
    throw failures::install_manifest_no_url();
  }
  fetch::DownloadItem item;
  item.url = *url;
  if (const std::string *sha1 = text_member(*entry, "sha1")) {
    item.sha1 = *sha1;
  }
  fetch::download_artifact(store.fetch, store, item, cancel);
  // The downloaded file is found again by its URL, with the configured mirror hosts taken into
  // account. An empty result has to stop here, before it is dereferenced for the read.
  auto stored =
      fetch::store_path_for_url(store.fetch.store_dir, item.url, store.fetch.mirrors.hosts);
  if (!stored) {
    throw failures::install_not_stored();
  }
  std::string bytes = core::read_file(*stored);
  // Parsed before the copy is written, so a copy under "versions" is always
  // a version file and a bad download never stands in for one.
  Version version = parse_version_json(bytes);
  core::create_dirs(target.parent_path());
  // The downloaded bytes are written as they came, not rebuilt from the parsed version, so members
  // the parser does not keep survive in the copy.
  core::atomic_write(target, bytes);
  return version;
}

} // namespace

std::string version_manifest_url() { return metadata_base() + std::string(version_manifest_path); }

void require_version_file_id(std::string_view id) {
  // Each refused form could name something other than one file directly in "versions": "1.20.1"
  // passes, "../x" fails on its slash. The length 4 is given because the last character searched
  // for is a NUL, where a view made from the bare literal would end.
  const bool refused = id.empty() || id == "." || id == ".." ||
                       id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (refused) {
    throw failures::install_unknown_version(shown_id(id));
  }
}

// The suffix is added as text because replace_extension would take the last ".1" of "1.20.1" for
// an extension and give "1.20.json".
fs::path version_file_path(const fs::path &root, std::string_view id) {
  require_version_file_id(id);
  return root / "versions" / (std::string(id) + ".json");
}

// With LocalCopy::keep, a copy that does not parse throws and stays on disk. Otherwise the parse
// error is logged and a fresh download replaces the copy, but only once the new file has parsed. A
// copy that cannot be read at all throws in both cases.
Version fetch_version_json(const store::Store &store, std::string_view id, LocalCopy local,
                           const core::CancelToken *cancel) {
  const fs::path target = version_file_path(store.root, id);
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as no copy and leads to
  // the download.
  if (fs::is_regular_file(target, ec)) {
    std::string bytes = core::read_file(target);
    if (local == LocalCopy::keep) {
      return parse_version_json(bytes);
    }
    try {
      return parse_version_json(bytes);
    } catch (const std::exception &error) {
      core::logger("install")->warn("replacing the local copy of version {}: {}", id,
                                    error_text(error));
    }
  }
  return download_version_file(store, id, target, cancel);
}

Json list_versions(const store::Store &store) {
  const Json manifest = read_manifest(fetch_manifest(store, nullptr));
  const Json *versions = versions_of(manifest);
  if (!versions) {
    throw failures::install_manifest_no_versions_array();
  }
  Json reply = Json::array();
  // Each manifest entry gives one item, in manifest order. A missing or non-text member becomes an
  // empty string, so the three keys are always present.
  for (const Json &entry : *versions) {
    Json item = Json::object();
    item["id"] = text_or_empty(entry, "id");
    item["type"] = text_or_empty(entry, "type");
    item["released"] = text_or_empty(entry, "releaseTime");
    reply.push_back(std::move(item));
  }
  return reply;
}

} // namespace tolva::install
