// The publisher's Java runtimes: which runtime a game version or a Java major
// version needs, the runtime manifest, laying a runtime out from the verified
// store, and the choice between a configured Java, an installed one and a
// fresh provisioning.
#pragma once

#include "core/record.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"
#include "java/discovery.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::java {

// The index's platform key of a platform record ("linux" for Linux x86-64).
std::string java_runtime_platform(const install::PlatformInfo &platform);

// The component published for a Java major version ("java-runtime-gamma" for
// 17); nothing for a major without one.
std::optional<std::string> runtime_component_for_major(std::uint32_t major);

struct RawDownload {
  std::optional<std::string> path;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::string url;
};

struct FileDownloads {
  RawDownload raw;
};

// One manifest entry: "directory", "file" (with `downloads`, `executable`) or
// "link" (with `target`, relative to the link's folder).
struct RuntimeFile {
  std::string type;
  std::optional<FileDownloads> downloads;
  bool executable = false;
  std::optional<std::string> target;
};

struct RuntimeManifest {
  std::map<std::string, RuntimeFile> files;
};

const json::Record<RawDownload> &json_record(json::Tag<RawDownload>);
const json::Record<FileDownloads> &json_record(json::Tag<FileDownloads>);
const json::Record<RuntimeFile> &json_record(json::Tag<RuntimeFile>);
const json::Record<RuntimeManifest> &json_record(json::Tag<RuntimeManifest>);

// Reads a manifest strictly (duplicate and missing fields fail with the
// reader's messages; an unknown `type` fails naming the three variants).
RuntimeManifest read_runtime_manifest(std::string_view bytes);

struct RuntimeItem {
  std::string url;
  std::string sha1;
  std::optional<std::uint64_t> size;
};

// One item per file entry, in the manifest's order. Every runtime file is
// checked against its digest, so a file without one fails the whole list
// before anything is downloaded.
std::vector<RuntimeItem> runtime_download_items(const RuntimeManifest &manifest);

using StorePathForUrl = std::function<std::optional<std::filesystem::path>(std::string_view url)>;

// Lays the manifest out in `runtime_dir`: folders first, then files (hard
// links into the store, copies for executables, which get mode 0755), then
// links as symbolic links. The whole layout is checked before anything is
// placed: every key stays inside the folder, no entry lies beneath a link,
// and every link's target resolves inside it, through no other link on the
// way, whatever the order of the manifest. A store file that is missing is
// skipped. Failures name the folder `named_as` (the runtime a staging folder
// is laid out for; none: `runtime_dir`) and the runtime by its folder's name.
void materialise_runtime_files(const RuntimeManifest &manifest, const StorePathForUrl &store_path,
                               const std::filesystem::path &runtime_dir,
                               const std::filesystem::path &named_as = {});

// bin/java of the folder when it is a file, else the bundle's, unchecked.
std::filesystem::path java_binary_in_runtime(const std::filesystem::path &runtime_dir);

// Held while one component's folder is swapped into place, so two
// provisionings of one component do not interleave.
std::unique_lock<std::mutex> lock_runtime_folder(const std::filesystem::path &runtime_dir);

// Lays a runtime out with `lay_out` in a fresh staging folder beside
// `runtime_dir`, with no lock held, then exchanges it with the folder in
// place under `lock_runtime_folder` (a rename) and deletes the old one
// after. A failure of `lay_out` deletes the staging folder and leaves the
// runtime in place as it was.
void install_runtime_folder(const std::filesystem::path &runtime_dir,
                            const std::function<void(const std::filesystem::path &)> &lay_out);

// The index of published runtimes, a build setting's host and a fixed path.
std::string java_runtime_index_url();

// Provisions `component` for the store's platform into
// `runtimes_dir`/<platform key>/<component>: the index (cached 1800 s), the
// manifest and every file through the verified store, then the layout.
// Returns the runtime's java program.
std::filesystem::path provision_runtime(const store::Store &store,
                                        const std::filesystem::path &runtimes_dir,
                                        const std::string &component);

struct JavaRequirement {
  std::optional<std::string> component;
  std::optional<std::uint32_t> majorVersion;
};

using Provisioner = std::function<std::filesystem::path(const std::string &component)>;

// The Java for a version: with a major version, the configured override when
// it reports that major, else the first installed Java of that major; else
// the provisioned component ("jre-legacy" when none is named).
std::filesystem::path ensure_java_runtime(const JavaRequirement &requirement,
                                          const std::filesystem::path &data_root,
                                          const Provisioner &provision,
                                          const DiscoveryPlaces &places = system_places(),
                                          const JavaProbe &probe = java_version_probe);

// What a version file asks of Java (nothing when it names no Java).
JavaRequirement java_requirement(const install::Version &version);

// `ensure_java_runtime` over a store: probes are remembered in its database
// and a missing runtime is provisioned under the data root's "runtimes".
std::filesystem::path ensure_store_java(const store::Store &store,
                                        const JavaRequirement &requirement);

} // namespace tolva::java
