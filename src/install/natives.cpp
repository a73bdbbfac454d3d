/*
 * Picks a version's library files for one platform and fills an instance's natives folder from the
 * jars in the store. Rules filter the libraries, the native classifier gives a URL, the URL a
 * store path, and each jar found there is unpacked flat. A JSON record beside the folder ties its
 * contents to those jars: natives_in_place compares it with a fresh look at the disk, while
 * renew_natives deletes it first and writes it last. Downloads must be in the store before a
 * renewal, since a missing jar is skipped without an error.
 */
#include "install/natives.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/zip.hpp"
#include "fetch/verified_store.hpp"
#include "install/maven.hpp"
#include "install/publisher.hpp"
#include "install/utilities.hpp"
#include "store/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::install {

namespace fs = std::filesystem;

std::optional<LibraryItem> native_artifact_item(const Library &library,
                                                const PlatformInfo &platform) {
  if (!library.natives || library.natives->empty()) {
    return std::nullopt;
  }
  auto entry = library.natives->find(platform.name);
  if (entry == library.natives->end()) {
    return std::nullopt;
  }
  const std::string_view arch = platform.arch == "x86" ? "32" : "64";
  std::string classifier;
  std::string_view rest = entry->second;
  // Replaces each "${arch}", whose length is the 7 skipped below: "natives-windows-${arch}"
  // becomes "natives-windows-32" on "x86". Text without the placeholder goes through unchanged.
  for (std::size_t at; (at = rest.find("${arch}")) != std::string_view::npos;) {
    classifier.append(rest.substr(0, at)).append(arch);
    rest.remove_prefix(at + 7);
  }
  classifier.append(rest);
  // The `natives` map only names a classifier; the file itself must be listed under `downloads`,
  // or the library has no native item.
  auto artifact = library.downloads.classifiers.find(classifier);
  if (artifact == library.downloads.classifiers.end()) {
    return std::nullopt;
  }
  return LibraryItem{artifact->second.url, artifact->second.sha1};
}

std::optional<LibraryItem> library_artifact_item(const Library &library) {
  return library_artifact_item(library, libraries_base());
}

std::optional<LibraryItem> library_artifact_item(const Library &library,
                                                 std::string_view libraries_base) {
  if (const auto &artifact = library.downloads.artifact) {
    // An artifact with an empty URL is final: the address is not built from the coordinate
    // instead.
    if (artifact->url.empty()) {
      return std::nullopt;
    }
    return LibraryItem{artifact->url, artifact->sha1};
  }
  std::optional<std::string> path = install::maven_coordinate_path(library.name);
  if (!path) {
    return std::nullopt;
  }
  std::string_view base = library.url ? std::string_view(*library.url) : libraries_base;
  // The format below adds its own "/", so a base "b//" and the name "g:a:1" give
  // "b/g/a/1/a-1.jar".
  while (base.ends_with('/')) {
    base.remove_suffix(1);
  }
  return LibraryItem{fmt::format("{}/{}", base, *path), std::nullopt};
}

std::vector<LibraryItem> collect_library_downloads(const Version &version,
                                                   const PlatformInfo &platform,
                                                   const FeatureFlags &features) {
  std::vector<LibraryItem> items;
  const std::string base = libraries_base();
  for (const auto &library : version.libraries) {
    if (!rules_allow(library.rules, platform, features)) {
      continue;
    }
    // A library with natives can give two items, the native jar and its main artifact. One without
    // an entry for this platform still gives the main artifact.
    if (library.natives) {
      if (auto native = native_artifact_item(library, platform)) {
        items.push_back(std::move(*native));
      }
      // Without this check the call below would build a Maven address from the name of a library
      // that lists only native files.
      if (!library.downloads.artifact) {
        continue;
      }
    }
    if (auto main = library_artifact_item(library, base)) {
      items.push_back(std::move(*main));
    }
  }
  return items;
}

std::vector<fetch::DownloadItem> collect_version_records(const std::vector<LibraryItem> &items) {
  std::vector<fetch::DownloadItem> out;
  out.reserve(items.size());
  for (const auto &item : items) {
    out.push_back(fetch::DownloadItem{item.url, item.sha1, std::nullopt});
  }
  return out;
}

std::optional<NativeEntryName> native_entry_name(std::string_view stored_name) {
  // Native jars are built on Windows too; only the last segment is used, flat
  // in the natives folder, whose targets are opened without following links.
  static constexpr core::PathPolicy native_entry{
      .parent = core::PathPolicy::Parent::collapse,
      .root = core::PathPolicy::Root::drop,
      .drive = core::PathPolicy::Drive::drop,
      .backslash = core::PathPolicy::Backslash::separator,
      .dot = core::PathPolicy::Segment::drop,
      .empty_segment = core::PathPolicy::Segment::drop,
      .empty = core::PathPolicy::Empty::refuse,
      .links = core::PathPolicy::Links::follow,
  };
  const auto cleaned = core::try_confine(stored_name, native_entry);
  if (!cleaned) {
    return std::nullopt;
  }
  return NativeEntryName{cleaned->generic_string(), cleaned->filename().string()};
}

std::vector<std::string> collect_natives_entries(const Json &array) {
  std::vector<std::string> out;
  if (!array.is_array()) {
    return out;
  }
  for (const auto &member : array) {
    if (member.is_string()) {
      out.push_back(member.get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> native_exclusions(const std::optional<Json> &extract) {
  if (extract && extract->is_object()) {
    auto found = extract->find("exclude");
    // A present but empty `exclude` array gives an empty list, so nothing is excluded then; the
    // default applies only when there is no array at all.
    if (found != extract->end() && found->is_array()) {
      return collect_natives_entries(*found);
    }
  }
  return {"META-INF/"};
}

namespace {

// A plain text prefix from the top of the path: "META-INF/" matches "META-INF/a" but not
// "lib/META-INF/a", "foo" also matches "foobar.so", and an empty prefix matches every entry.
bool excluded(const std::string &path, const std::vector<std::string> &exclusions) {
  for (const auto &prefix : exclusions) {
    if (path.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

} // namespace

std::uint64_t extract_native_jar(const fs::path &jar, const std::vector<std::string> &exclusions,
                                 const fs::path &natives_dir, std::uint64_t limit) {
  core::ZipReader reader(jar, core::ExtractLimits{limit, true});
  std::uint64_t written = 0;
  for (const auto &entry : reader.entries()) {
    auto name = native_entry_name(entry.name);
    if (!name) {
      continue;
    }
    // Tested on the stored name because cleaning drops the trailing separator: "a/b/" would come
    // out as "a/b" and be written as a file "b".
    if (entry.name.ends_with('/') || entry.name.ends_with('\\')) {
      continue;
    }
    // Exclusions see the whole cleaned path, while the target below uses only its last component;
    // after flattening, a folder prefix could no longer match.
    if (excluded(name->path, exclusions)) {
      continue;
    }
    auto stream = reader.open_entry(entry);
    // Renamed over the target, so a link there is replaced, never written
    // through.
    core::replace_with_entry(stream, natives_dir / name->file);
    // Counts writes, not distinct files: two entries that end in the same name add 2 but leave one
    // file.
    ++written;
  }
  return written;
}

namespace {

// The native jars of a version that lie in the store, in library order, each
// with its exclusions.
struct NativeJar {
  fs::path path;
  std::vector<std::string> exclusions;
};

// Extraction, the check and the record all take their jars from this function, so a changed filter
// or order reaches all three alike.
std::vector<NativeJar> stored_native_jars(const Version &version, const store::Store &store,
                                          const PlatformInfo &platform,
                                          const FeatureFlags &features) {
  const fs::path store_dir = store.store_dir();
  const net::HostTable hosts = net::build_host_table();
  std::vector<NativeJar> out;
  std::error_code ec;
  for (const auto &library : version.libraries) {
    if (!rules_allow(library.rules, platform, features)) {
      continue;
    }
    auto native = native_artifact_item(library, platform);
    if (!native) {
      continue;
    }
    auto jar = fetch::store_path_for_url(store_dir, native->url, hosts);
    // symlink_status does not follow a link, so a link in the store is passed over like a missing
    // jar. With `ec` given, a missing file is no exception.
    if (!jar || !fs::is_regular_file(fs::symlink_status(*jar, ec))) {
      continue;
    }
    out.push_back(NativeJar{std::move(*jar), native_exclusions(library.extract)});
  }
  return out;
}

// Uses lstat, so a link is seen as itself and gets no stamp, whatever it points to.
std::optional<Json> stamp_nofollow(const fs::path &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // Seconds and nanoseconds are joined in one 64-bit integer: 1 s and 500 ns give 1000000500.
  // Whole seconds would miss a rewrite of the same size within one second.
  return Json{{"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime_ns",
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec}};
}

// What is in place now: each jar that would be unpacked and each file of the
// folder, with its size and time. Nothing when the folder cannot be listed or
// holds anything but plain files.
std::optional<Json> natives_state(const std::vector<NativeJar> &jars, const fs::path &natives_dir) {
  // An array, so jar order is part of the state: when two jars hold a file of the same name, the
  // later one wins.
  Json listed_jars = Json::array();
  for (const auto &jar : jars) {
    auto stamp = stamp_nofollow(jar.path);
    if (!stamp) {
      return std::nullopt;
    }
    (*stamp)["path"] = jar.path.string();
    (*stamp)["exclude"] = jar.exclusions;
    listed_jars.push_back(std::move(*stamp));
  }
  Json files = Json::object();
  std::error_code ec;
  for (fs::directory_iterator it(natives_dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto stamp = stamp_nofollow(it->path());
    if (!stamp) {
      return std::nullopt;
    }
    files[it->path().filename().string()] = std::move(*stamp);
  }
  // A missing folder or a listing that breaks off ends the loop through `ec`. Without this check,
  // a partly read folder would pass for a complete one.
  if (ec) {
    return std::nullopt;
  }
  return Json{{"jars", std::move(listed_jars)}, {"files", std::move(files)}};
}

} // namespace

std::uint64_t extract_natives(const Version &version, const store::Store &store,
                              const PlatformInfo &platform, const FeatureFlags &features,
                              const fs::path &natives_dir) {
  std::error_code ec;
  fs::create_directories(natives_dir, ec);
  if (ec) {
    throw OsError(ec, ec.message());
  }
  std::uint64_t written = 0;
  for (const auto &jar : stored_native_jars(version, store, platform, features)) {
    // The default limit applies to each jar anew; it is not a budget shared by the whole version.
    written += extract_native_jar(jar.path, jar.exclusions, natives_dir);
  }
  return written;
}

fs::path natives_record_path(const fs::path &natives_dir) {
  // Beside the folder, so that removing the tree leaves the record alone and natives_state does
  // not list it. "inst/natives" gives "inst/.tolva-natives.json"; the path must not end in "/", or
  // parent_path would return the folder itself.
  return natives_dir.parent_path() / ".tolva-natives.json";
}

namespace {

// Far above any record (a few hundred bytes per jar and per file).
constexpr std::size_t max_record_bytes = 1 << 20;

// The record of the folder, or nothing when there is none or it is not one
// that this program writes: the instance folder is the player's, and what is
// found there is read like any outside document.
std::optional<Json> read_natives_record(const fs::path &path) {
  // Every failure to open, read or parse counts as no record, which makes natives_in_place return
  // false instead of stopping the caller.
  try {
    // Only a regular file: a pipe put there would hold the install forever.
    const core::UniqueFd fd = core::open_regular_file_if_present(path);
    if (!fd) {
      return std::nullopt; // never extracted here
    }
    // One byte more than allowed is asked for, to tell a record of exactly 1048576 bytes, which is
    // accepted, from a longer one.
    std::string text = core::read_up_to(fd.get(), max_record_bytes + 1);
    if (text.size() > max_record_bytes) {
      return std::nullopt;
    }
    return json::parse(text);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

} // namespace

bool natives_in_place(const Version &version, const store::Store &store,
                      const PlatformInfo &platform, const FeatureFlags &features,
                      const fs::path &natives_dir) {
  const std::optional<Json> recorded = read_natives_record(natives_record_path(natives_dir));
  if (!recorded) {
    return false; // never extracted here, or not a record of ours
  }
  // The record's shape needs no check of its own, as JSON of another form simply compares unequal.
  // A recorded jar that has left the store is no longer listed, which also makes the two differ.
  auto now = natives_state(stored_native_jars(version, store, platform, features), natives_dir);
  return now && *now == *recorded;
}

void renew_natives(const Version &version, const store::Store &store, const PlatformInfo &platform,
                   const FeatureFlags &features, const fs::path &natives_dir) {
  const fs::path record = natives_record_path(natives_dir);
  std::error_code ec;
  // Gone before the folder changes: a record only ever describes a finished
  // extraction.
  fs::remove(record, ec);
  // A failed removal does not stop the renewal: files of the same name are replaced, and other
  // plain files left behind become part of the new record.
  try {
    core::remove_tree_nofollow(natives_dir);
  } catch (const std::exception &e) {
    core::logger("install")->debug("natives folder not removed: {}", error_text(e));
  }
  // If this throws, no new record is written.
  extract_natives(version, store, platform, features, natives_dir);
  // Read back from the disk after unpacking, so the record holds the real sizes and times. When
  // the state cannot be taken, for example because a subfolder was left behind, no record is
  // written and the next natives_in_place gives false.
  if (auto state =
          natives_state(stored_native_jars(version, store, platform, features), natives_dir)) {
    write_replacing(record, state->dump());
  }
}

} // namespace tolva::install
