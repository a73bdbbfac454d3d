/*
 * Gets hold of a Java runtime for a required version. An override from the settings is tried
 * first, then the Javas already on the machine, and last a published runtime is provisioned:
 * index, manifest and files are downloaded into the store, the manifest's layout is judged as a
 * whole, and the files are laid out in a staging folder that is swapped into place. Because
 * downloading and laying out both finish before the swap, a failure in either leaves the runtime
 * folder as it was. Reading a manifest checks what the later steps take for granted, so they must
 * be given one that went through it.
 */
#include "java/provision.hpp"

#include "java/probe_cache.hpp"

#include "core/config.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download.hpp"
#include "fetch/download_set.hpp"
#include "fetch/manifest_cache.hpp"
#include "fetch/verified_store.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace tolva::java {

namespace fs = std::filesystem;

// The name serves twice in provision_runtime: as a key of the runtime index and as a folder below
// the runtimes folder. Whatever is neither Windows nor macOS ends as "linux", except 32-bit x86 on
// Linux.
std::string java_runtime_platform(const install::PlatformInfo &platform) {
  if (platform.name == "windows") {
    if (platform.arch == "x86") {
      return "windows-x86";
    }
    return platform.arch == "arm64" ? "windows-arm64" : "windows-x64";
  }
  if (platform.name == "osx") {
    return platform.arch == "arm64" ? "mac-os-arm64" : "mac-os";
  }
  if (platform.name == "linux" && platform.arch == "x86") {
    return "linux-i386";
  }
  return "linux";
}

// Used when a runtime is asked for by number alone. ensure_java_runtime does not come through
// here; it takes the component from the requirement.
std::optional<std::string> runtime_component_for_major(std::uint32_t major) {
  switch (major) {
  case 8:
    return "jre-legacy";
  case 16:
    return "java-runtime-alpha";
  case 17:
    return "java-runtime-gamma";
  case 21:
    return "java-runtime-delta";
  case 25:
    return "java-runtime-epsilon";
  default:
    return std::nullopt;
  }
}

const json::Record<RawDownload> &json_record(json::Tag<RawDownload>) {
  static const json::Record<RawDownload> record{
      "Artifact", json::optional("path", &RawDownload::path),
      json::optional("sha1", &RawDownload::sha1), json::optional("size", &RawDownload::size),
      json::required("url", &RawDownload::url)};
  return record;
}

const json::Record<FileDownloads> &json_record(json::Tag<FileDownloads>) {
  static const json::Record<FileDownloads> record{"FileDownloads",
                                                  json::required("raw", &FileDownloads::raw)};
  return record;
}

const json::Record<RuntimeFile> &json_record(json::Tag<RuntimeFile>) {
  static const json::Record<RuntimeFile> record{
      "RuntimeFile", json::required("type", &RuntimeFile::type),
      json::optional("downloads", &RuntimeFile::downloads),
      json::defaulted("executable", &RuntimeFile::executable),
      json::optional("target", &RuntimeFile::target)};
  return record;
}

const json::Record<RuntimeManifest> &json_record(json::Tag<RuntimeManifest>) {
  static const json::Record<RuntimeManifest> record{
      "RuntimeManifest", json::required("files", &RuntimeManifest::files)};
  return record;
}

// Checks each entry's type against the fields that type needs. The code that lays out and
// downloads a runtime dereferences `downloads` of a file and `target` of a link without asking
// again, so it relies on this having run.
RuntimeManifest read_runtime_manifest(std::string_view bytes) {
  auto manifest = json::read<RuntimeManifest>(bytes);
  for (const auto &[key, file] : manifest.files) {
    if (file.type == "file") {
      if (!file.downloads) {
        throw failures::java_entry_no_downloads(key);
      }
    } else if (file.type == "link") {
      if (!file.target) {
        throw failures::java_entry_no_target(key);
      }
    } else if (file.type != "directory") {
      throw failures::java_entry_unknown_type(file.type);
    }
  }
  return manifest;
}

// Lists what to download in the manifest's own order. Hashes are optional when the manifest is
// read and are demanded here, so a file lacking one fails the whole list before any of its
// downloads starts.
std::vector<RuntimeItem> runtime_download_items(const RuntimeManifest &manifest) {
  std::vector<RuntimeItem> items;
  for (const auto &[key, file] : manifest.files) {
    if (file.type != "file") {
      continue;
    }
    const auto &raw = file.downloads->raw;
    if (!raw.sha1) {
      throw failures::java_file_no_sha1(key);
    }
    items.push_back({raw.url, *raw.sha1, raw.size});
  }
  return items;
}

namespace {

std::string path_text(const fs::path &path) { return core::decode_utf8_lossy(path.native()); }

// Removes whatever is at `path` without following a link; a folder in the
// way is left for the placing step to fail on.
void remove_entry(const fs::path &path) {
  std::error_code ignored;
  // symlink_status makes a link to a folder count as a link, so it is removed like a file and the
  // folder behind it stays. Removing a name that does not exist does nothing.
  if (!fs::is_directory(fs::symlink_status(path, ignored))) {
    fs::remove(path, ignored);
  }
}

void place_file(const fs::path &source, const fs::path &target, bool executable,
                const std::string &placing) {
  // The old name has to go first. A hard link cannot be made over an existing name, and an earlier
  // target may itself be a hard link to a store file, which copying over it would overwrite.
  remove_entry(target);
  std::error_code error;
  if (!executable) {
    // A hard link costs no space but cannot cross file systems; when it fails for that or another
    // reason, the copy below takes over.
    fs::create_hard_link(source, target, error);
    if (!error) {
      return;
    }
  }
  // An executable gets its own copy so the mode change stays out of the store.
  with_context(placing, [&] {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    if (executable) {
      fs::permissions(target, static_cast<fs::perms>(0755));
    }
  });
}

// A link's target seen from the runtime folder: its ".." steps back through
// the link's own folder and never above the runtime folder; the target may be
// that folder itself.
constexpr core::PathPolicy link_target{
    .parent = core::PathPolicy::Parent::collapse,
    .root = core::PathPolicy::Root::refuse,
    .drive = core::PathPolicy::Drive::keep,
    .backslash = core::PathPolicy::Backslash::keep,
    .dot = core::PathPolicy::Segment::drop,
    .empty_segment = core::PathPolicy::Segment::drop,
    .empty = core::PathPolicy::Empty::base,
    .links = core::PathPolicy::Links::follow,
};

// The layout a manifest asks for, judged as a whole before anything is
// placed. Each path checked alone is not enough: a link of the same manifest
// ("x -> .") makes a later "x/.." mean the runtime's parent, and an entry
// placed beneath a link lands wherever that link leads. So no entry lies
// beneath a link, no step of a link's target but the last is a link, and the
// target stays inside by its text: then it resolves where its text says, and
// one whose last step is another link of the manifest ends where that link,
// judged the same way, does. A link is one the manifest places or, in a folder
// laid out before, one already there.
class RuntimeLayout {
public:
  // Keeps references to the manifest and the folder, so both have to outlive the object. `runtime`
  // is used for messages alone.
  RuntimeLayout(const RuntimeManifest &manifest, const fs::path &runtime_dir, std::string runtime)
      : manifest_(manifest), runtime_dir_(runtime_dir), runtime_(std::move(runtime)) {}

  void check() {
    std::vector<std::pair<std::string, std::string>> entries; // key, cleaned path
    for (const auto &[key, file] : manifest_.files) {
      const auto cleaned = core::try_confine(key, core::inside_folder);
      if (!cleaned) {
        throw failures::java_entry_outside(key, runtime_);
      }
      // The cleaned text is kept beside the key because links are looked up by exact text, while
      // messages quote the key as the manifest spells it.
      entries.emplace_back(key, cleaned->generic_string());
      if (file.type == "link") {
        if (entries.back().second.empty()) {
          // The runtime folder itself, whose target would be read from its parent.
          throw failures::java_link_outside(key, runtime_);
        }
        links_.insert(entries.back().second);
      }
    }
    // A second pass, because the set of links has to be complete first: an entry may come before
    // the link it lies beneath.
    for (const auto &[key, path] : entries) {
      std::vector<std::string> folders = split(path);
      // The last part is the entry itself, which may well be a link; what counts here is the way
      // to it. split gives at least one part even for empty text, so there is always one to drop.
      folders.pop_back();
      check_steps(key, folders);
    }
    // Runs after the entries' folders were checked, because check_target starts from the link's
    // own folder and takes it to be free of links.
    for (const auto &[key, file] : manifest_.files) {
      if (file.type == "link") {
        check_target(key, *file.target);
      }
    }
  }

private:
  static std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> parts;
    // "a/b" gives "a" with start moving to 2, then "b" with start moving to 4, past the size of 3.
    // The condition uses <= so that empty text and a trailing slash still yield an empty last
    // part.
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  }

  static std::string join(const std::vector<std::string> &parts) {
    std::string path;
    for (const auto &part : parts) {
      // The first part gets no slash in front, so the result is relative and matches the form held
      // in links_.
      path += (path.empty() ? "" : "/") + part;
    }
    return path;
  }

  // Looks at the manifest's links first, then at the disk without following. For a folder that
  // does not exist yet lstat fails, and the manifest alone decides.
  bool is_link(const std::string &path) const {
    if (links_.contains(path)) {
      return true;
    }
    struct stat st {};
    return ::lstat((runtime_dir_ / path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  // Walks `steps` on from `at`: no step that the walk goes on from is a
  // link, and when `to_link` the last may be a link the manifest places
  // (judged as a link itself). False when a ".." climbs above the folder.
  bool walk(const std::string &key, std::vector<std::string> &at,
            const std::vector<std::string> &steps, bool to_link) const {
    const auto goes_on = [](const std::string &step) { return !step.empty() && step != "."; };
    // Finds the last real step from the back, so that in "lib/x/." it is "x" and not the dot.
    const auto last = std::find_if(steps.rbegin(), steps.rend(), goes_on);
    for (auto step = steps.begin(); step != steps.end(); ++step) {
      if (!goes_on(*step)) {
        continue;
      }
      if (*step == "..") {
        if (at.empty()) {
          return false;
        }
        // Dropping a part of the text equals going up on disk only because no folder on the way is
        // a link; beneath a link, ".." would lead to the parent of the link's target.
        at.pop_back();
        continue;
      }
      at.push_back(*step);
      const std::string path = join(at);
      // base() of a reverse iterator points one past its element, hence the prev. This line is
      // reached from a real step, so `last` has found one and prev does not step before the
      // beginning.
      const bool end = to_link && step == std::prev(last.base());
      // Take links "lib/a" and "lib/b". If b's target is "a", the path "lib/a" is the last step
      // and a link of the manifest, so it passes and is judged on its own. If the target is "a/c",
      // "lib/a" is not the last step and is refused. A last step that is a link on disk but not in
      // the manifest is refused too, since nothing here judges where it leads.
      if (end ? !links_.contains(path) && is_link(path) : is_link(path)) {
        throw failures::java_entry_through_link(key, runtime_, path);
      }
    }
    return true;
  }

  // The folders on the way to an entry.
  void check_steps(const std::string &key, const std::vector<std::string> &folders) const {
    // Empty means the runtime folder itself, from which the cleaned paths are counted.
    std::vector<std::string> at;
    walk(key, at, folders, false);
  }

  // For the key "lib/cur" and the target "../bin/java" the walk starts at "lib", the ".." empties
  // it, "bin" must be no link, and "bin/java" may be one that the manifest places.
  void check_target(const std::string &key, const std::string &target) const {
    // An absolute target replaces the folder in the join, and the policy refuses it.
    const std::string seen = (fs::path(key).parent_path() / fs::path(target)).string();
    // An empty target would leave just the link's own folder in the joined text, so it is tested
    // separately.
    if (target.empty() || !core::try_confine(seen, link_target)) {
      throw failures::java_link_outside(key, runtime_);
    }
    // check has already refused keys that cannot be confined, so this yields the same cleaned path
    // again; the link's own name is then dropped to leave its folder.
    std::vector<std::string> at = split(core::confine(key, core::inside_folder).generic_string());
    at.pop_back();
    if (!walk(key, at, split(target), true)) {
      throw failures::java_link_outside(key, runtime_);
    }
  }

  const RuntimeManifest &manifest_;
  const fs::path &runtime_dir_;
  std::string runtime_;
  // Cleaned paths of the manifest's links, relative to the runtime folder and with "/" between
  // parts. Filled in the first pass of check and only read after that.
  std::set<std::string> links_;
};

} // namespace

// Lays the runtime out in a fixed order: the check of the whole layout, then folders, files and
// links. A refused manifest therefore leaves nothing behind. `named_as` changes nothing but the
// messages: while a staging folder is filled, they name the place the runtime will end up in.
void materialise_runtime_files(const RuntimeManifest &manifest, const StorePathForUrl &store_path,
                               const fs::path &runtime_dir, const fs::path &named_as) {
  const fs::path &shown = named_as.empty() ? runtime_dir : named_as;
  RuntimeLayout(manifest, runtime_dir, path_text(shown.filename())).check();
  const auto placing = [&](const std::string &key) {
    return fmt::format("placing {}", path_text(shown / core::confine(key, core::inside_folder)));
  };
  core::create_dirs(runtime_dir);
  // Listed folders get a pass of their own, so that those holding no file exist as well.
  for (const auto &[key, file] : manifest.files) {
    if (file.type == "directory") {
      core::create_dirs(core::resolve_inside(runtime_dir, key));
    }
  }
  for (const auto &[key, file] : manifest.files) {
    if (file.type != "file") {
      continue;
    }
    const auto target = core::resolve_inside(runtime_dir, key);
    core::create_dirs(target.parent_path());
    const auto &url = file.downloads->raw.url;
    const auto source = store_path(url);
    if (!source) {
      fail("{} is not a store-carried URL", url);
    }
    std::error_code error;
    // A file the store does not hold is passed over without an error. provision_runtime downloads
    // the complete set beforehand and looks for the Java program afterwards.
    if (!fs::is_regular_file(*source, error)) {
      continue;
    }
    place_file(*source, target, file.executable, placing(key));
  }
  // Links last, so their targets are in place; as links, so they keep meaning
  // the runtime's own files.
  for (const auto &[key, file] : manifest.files) {
    if (file.type != "link") {
      continue;
    }
    const auto link = core::resolve_inside(runtime_dir, key);
    core::create_dirs(link.parent_path());
    // Creating a symbolic link fails when the name is taken, so an earlier entry is cleared away
    // first.
    remove_entry(link);
    // The target is written as the manifest gives it. Absolute ones were refused above, so it is
    // read from the link's own folder and still holds after the staging folder is renamed.
    with_context(placing(key), [&] { fs::create_symlink(fs::path(*file.target), link); });
  }
}

// The second place is returned without a look at the disk, so the caller has to check that the
// program exists.
fs::path java_binary_in_runtime(const fs::path &runtime_dir) {
  const auto plain = runtime_dir / "bin" / java_program_name;
  std::error_code error;
  if (fs::is_regular_file(plain, error)) {
    return plain;
  }
  return runtime_dir / "jre.bundle/Contents/Home/bin" / java_program_name;
}

// Gives out one mutex per folder, for threads of this process. The path is normalised as text, so
// "runtimes/./linux" and "runtimes/linux" share a mutex; links are not resolved.
std::unique_lock<std::mutex> lock_runtime_folder(const fs::path &runtime_dir) {
  static std::mutex table_mutex;
  // Entries are never erased, so the pointer taken below stays valid after the table's lock is
  // released.
  static std::map<fs::path, std::unique_ptr<std::mutex>> folders;
  std::mutex *folder = nullptr;
  {
    std::lock_guard guard(table_mutex);
    auto &slot = folders[runtime_dir.lexically_normal()];
    if (!slot) {
      slot = std::make_unique<std::mutex>();
    }
    // The table's lock ends with this block, before the wait for the folder's own mutex; otherwise
    // a wait for one folder would hold up callers asking about another.
    folder = slot.get();
  }
  return std::unique_lock(*folder);
}

// Fills a new folder through `lay_out` and swaps it in. `lay_out` gets a path that nothing has
// created yet and has to create it; if it throws, whatever it left there is removed and the
// exception goes on to the caller.
void install_runtime_folder(const fs::path &runtime_dir,
                            const std::function<void(const fs::path &)> &lay_out) {
  core::create_dirs(runtime_dir.parent_path());
  // Staged beside the target, because a rename works only within one file system. The random part
  // keeps two provisionings of the same component out of each other's folder.
  const fs::path staging =
      runtime_dir.parent_path() /
      fmt::format(".{}.staging-{}", runtime_dir.filename().string(), core::random_hex(8));
  try {
    lay_out(staging);
  } catch (...) {
    core::remove_tree_nofollow(staging);
    throw;
  }
  {
    // Only the swap is serialised: a copy of a whole runtime never holds up
    // another provisioning of the same component.
    const auto guard = lock_runtime_folder(runtime_dir);
    // RENAME_EXCHANGE swaps the two names in one step, so there is no moment without a runtime
    // folder. Afterwards the staging name holds the previous runtime.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, runtime_dir.c_str(), RENAME_EXCHANGE) !=
        0) {
      // Saved at once, because removing the staging folder makes system calls that may overwrite
      // errno.
      const int err = errno;
      // An exchange needs both names to exist, so ENOENT is what a first installation gives. With
      // the lock still held, a second first-time provisioning cannot slip in before the rename; it
      // finds the folder in place and exchanges.
      if (err != ENOENT) {
        core::remove_tree_nofollow(staging);
        with_context(fmt::format("placing {}", path_text(runtime_dir)),
                     [err] { throw_errno(err); });
      }
      // Nothing there yet: the staged folder simply becomes the runtime.
      core::rename_path(staging, runtime_dir);
      // The rename used up the staging name, so there is no previous runtime to remove.
      return;
    }
  }
  // The folder that was in place: a game started from it keeps its open
  // files; the names go.
  core::remove_tree_nofollow(staging);
}

std::string java_runtime_index_url() {
  return core::setting("launcher_meta_base") +
         "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
}

namespace {

// Points from the index to a runtime's manifest. The hash is optional for reading, but
// provision_runtime refuses an entry that has none.
struct ManifestRef {
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::string url;
};
// The name goes into the closing log line and decides nothing.
struct RuntimeVersion {
  std::string name;
};
// One element of the array the index holds for a platform and component.
struct RuntimeEntry {
  ManifestRef manifest;
  RuntimeVersion version;
};

const json::Record<ManifestRef> &json_record(json::Tag<ManifestRef>) {
  static const json::Record<ManifestRef> record{
      "ManifestRef", json::optional("sha1", &ManifestRef::sha1),
      json::optional("size", &ManifestRef::size), json::required("url", &ManifestRef::url)};
  return record;
}
const json::Record<RuntimeVersion> &json_record(json::Tag<RuntimeVersion>) {
  static const json::Record<RuntimeVersion> record{"RuntimeVersion",
                                                   json::required("name", &RuntimeVersion::name)};
  return record;
}
const json::Record<RuntimeEntry> &json_record(json::Tag<RuntimeEntry>) {
  static const json::Record<RuntimeEntry> record{
      "RuntimeEntry", json::required("manifest", &RuntimeEntry::manifest),
      json::required("version", &RuntimeEntry::version)};
  return record;
}

// Runtime downloads report no progress.
class NoProgress final : public fetch::ProgressSink {
public:
  void report_progress(const fetch::DownloadProgress &) override {}
};

} // namespace

// Each stage depends on the one before: the index names the manifest, the manifest names the
// files, and the folder is built from what the store then holds. Both manifest and files are read
// back from the store, not from the network reply. The result is the path of the Java program,
// which has been seen to exist but has not been run.
fs::path provision_runtime(const store::Store &store, const fs::path &runtimes_dir,
                           const std::string &component) {
  const auto platform = java_runtime_platform(store.platform);
  const auto index_url = java_runtime_index_url();
  const auto index_bytes = with_context("fetching the Tolva runtime index", [&] {
    return fetch::fetch_manifest_cached(store, index_url, std::chrono::seconds(1800), true);
  });
  const auto index = json::parse(index_bytes);
  // Stays null when the platform or component is absent or has the wrong shape, so those cases
  // share one error with an empty list. Each contains comes before its index, because indexing a
  // const object needs the key to exist.
  const Json *entries = nullptr;
  if (index.is_object() && index.contains(platform) && index[platform].is_object() &&
      index[platform].contains(component)) {
    entries = &index[platform][component];
  }
  if (!entries || !entries->is_array() || entries->empty()) {
    throw failures::java_runtime_missing(component, platform);
  }
  // The first element is the one used. It is turned back into text because the record reader takes
  // bytes.
  const auto entry = json::read<RuntimeEntry>(entries->front().dump());
  if (!entry.manifest.sha1) {
    throw failures::java_index_no_sha1(component);
  }
  fetch::download_artifact(
      store.fetch, store,
      fetch::DownloadItem{entry.manifest.url, entry.manifest.sha1, entry.manifest.size});
  const auto manifest_path = fetch::store_path_for_url(store.fetch.store_dir, entry.manifest.url);
  if (!manifest_path) {
    fail("runtime manifest is not store-carried");
  }
  const auto manifest = read_runtime_manifest(core::read_file(*manifest_path));
  std::vector<fetch::DownloadItem> items;
  for (auto &item : runtime_download_items(manifest)) {
    items.push_back(fetch::DownloadItem{item.url, item.sha1, item.size});
  }
  NoProgress progress;
  const auto tally = fetch::download_set(progress, std::move(items), store.fetch, store);
  // One failed file is enough to stop, before the runtime folder is touched. The message carries
  // the number of failures and quotes the first.
  if (!tally.failures.empty()) {
    const auto &[name, message] = tally.failures.front();
    fetch::throw_set_failure(tally,
                             failures::java_files_failed(tally.failures.size(), name, message));
  }
  const auto runtime_dir = runtimes_dir / platform / component;
  const auto store_dir = store.fetch.store_dir;
  // Store paths are looked up by URL, so the layout does not depend on the order in which the
  // downloads finished.
  install_runtime_folder(runtime_dir, [&](const fs::path &staging) {
    materialise_runtime_files(
        manifest, [&](std::string_view url) { return fetch::store_path_for_url(store_dir, url); },
        staging, runtime_dir);
  });
  const auto java = java_binary_in_runtime(runtime_dir);
  std::error_code error;
  if (!fs::is_regular_file(java, error)) {
    throw failures::java_binary_missing(path_text(java));
  }
  core::logger("java")->info("runtime ready: component={} version={} path={}", component,
                             entry.version.name, path_text(java));
  return java;
}

// Tries the cheapest source first and returns at the first that fits. A requirement without a
// major version has nothing to compare a probe with, so it goes straight to provisioning.
fs::path ensure_java_runtime(const JavaRequirement &requirement, const fs::path &data_root,
                             const Provisioner &provision, const DiscoveryPlaces &places,
                             const JavaProbe &probe) {
  const auto runtimes = data_root / "runtimes";
  if (const auto major = requirement.majorVersion) {
    const auto settings = store::load_settings(data_root / "settings.json");
    if (const auto override_path = store::java_path_override(settings, *major)) {
      // The override counts only when it reports the wanted major. If 17 is wanted and it reports
      // 21, a warning is logged and the search goes on as if none were set.
      const auto probed = probe(*override_path, java_probe_limit());
      const auto log = core::logger("install");
      if (!probed) {
        log->warn("the Java {} override at {} does not run", *major, *override_path);
      } else if (probed->major == *major) {
        return probed->path;
      } else {
        log->warn("the Java {} override at {} reports {}; ignoring it", *major, *override_path,
                  probed->major);
      }
    }
    // The runtimes folder is searched too, so a runtime provisioned earlier is found here and not
    // downloaded again. Programs from JAVA_HOME and PATH come before it in candidate order.
    if (const auto installation = first_java_of_major(*major, {runtimes}, places, probe)) {
      return installation->path;
    }
  }
  // Without a named component this falls back to "jre-legacy", the one the table above gives for
  // Java 8.
  return provision(requirement.component.value_or("jre-legacy"));
}

// A version that says nothing about Java yields an empty requirement, which ensure_java_runtime
// answers by provisioning "jre-legacy".
JavaRequirement java_requirement(const install::Version &version) {
  JavaRequirement requirement;
  if (version.javaVersion) {
    requirement.component = version.javaVersion->component;
    requirement.majorVersion = version.javaVersion->majorVersion;
  }
  return requirement;
}

// Ties the search to one store, which supplies the data root, the remembered probes and the
// downloads. The lambda and the probe refer to the store and the local path, which is sound
// because both are used within this call.
fs::path ensure_store_java(const store::Store &store, const JavaRequirement &requirement) {
  const fs::path runtimes = store.root / "runtimes";
  return ensure_java_runtime(
      requirement, store.root,
      [&](const std::string &component) { return provision_runtime(store, runtimes, component); },
      system_places(), remembered_java_probe(store));
}

} // namespace tolva::java
