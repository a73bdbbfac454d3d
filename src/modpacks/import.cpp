/*
 * Reads a picked .mrpack archive into a manifest, an ordered list of overrides and a summary for
 * display, without unpacking anything to disk. `mrpack_import` drives the work in a fixed order:
 * open the archive, find and parse the index, then check its header, the archive's entries, the
 * listed files and the dependencies. The first broken rule throws, so an import that is returned
 * has met them all. Of the entries' contents only the index is read; the others are opened and
 * judged by name, attributes and recorded size.
 */
#include "modpacks/import.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "core/zip.hpp"
#include "failure_catalogue.hpp"
#include "install/loader_kind.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <limits>
#include <map>
#include <set>

namespace tolva::modpacks {

namespace fs = std::filesystem;

namespace {

// Counts every ZIP record, directories included. All three limits are compared with ">", so a
// value exactly at the limit passes.
constexpr std::size_t max_entries = 20000;
// 4 MiB (4 × 1024 × 1024), for the index alone.
constexpr std::uint64_t max_manifest_bytes = 4194304;
// 8 GiB, for the recorded sizes of all entries together.
constexpr std::uint64_t max_expanded_bytes = 8589934592;

// Sizes come from the archive and the manifest, and a sum that wrapped round would look small and
// slip under the limit. The test subtracts, so it cannot overflow itself: with b = 10, an `a` of
// max - 9 is above max - 10 and the result stays at max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool blank(std::string_view text) { return core::trim_view(text).empty(); }

// The ZIP reader wraps its failures in its own context; the import shows
// the reader's message under the import's context instead, still naming the
// catalogue entry that message has.
[[noreturn]] void rethrow_innermost(const std::exception &error) {
  // Each level throws its nested error and recurses from the handler; the innermost one has
  // nothing nested, falls through the try and is thrown by `throw_flat`.
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    rethrow_innermost(inner);
  }
  throw_flat(error);
}

// Returns what the body returns. The handler needs no return of its own, since `rethrow_innermost`
// does not come back.
template <typename Body> auto zip_step(Body &&body) {
  try {
    return body();
  } catch (const std::exception &e) {
    rethrow_innermost(e);
  }
}

// A step of reading the player's own archive. Bytes that break its ZIP
// records (an entry that unpacks past its recorded size, say) make it a file
// to get again: refused under the entry that says so, whatever the reader
// called it, since reading the same file again cannot help.
template <typename Body> auto read_picked_archive(Body &&body) {
  // Works from the inside out: `zip_step` reduces the error to the reader's own message,
  // `with_context` puts the import's context over it, and the catch keeps that text but marks the
  // failure with the unreadable-archive entry.
  try {
    return with_context(failures::modpack_zip_unreadable(), [&] { return zip_step(body); });
  } catch (const std::exception &e) {
    throw MarkedFailure(failures::modpack_zip_unreadable(), error_text(e), std::nullopt);
  }
}

// Picks the most telling reason for an archive without an index, and the order decides when
// several fit: one holding both "server.jar" and "manifest.json" is named a server bundle. The
// names are compared whole, so they count only at the archive's root. An index one folder down,
// such as "MyPack/modrinth.index.json", gets its own message.
[[noreturn]] void refuse_without_index(const std::vector<core::ZipEntryInfo> &entries) {
  auto any_named = [&](std::initializer_list<std::string_view> names) {
    return std::ranges::any_of(entries, [&](const core::ZipEntryInfo &e) {
      return std::ranges::find(names, e.name) != names.end();
    });
  };
  if (entries.empty()) {
    throw failures::modpack_not_mrpack();
  }
  if (any_named({"server.jar", "./server.jar", "fabric-server-launch.jar",
                 "./fabric-server-launch.jar"})) {
    throw failures::modpack_server_bundle();
  }
  if (any_named({"manifest.json", "./manifest.json"})) {
    throw failures::modpack_curseforge();
  }
  if (std::ranges::any_of(entries, [](const core::ZipEntryInfo &e) {
        return e.name.ends_with("/modrinth.index.json");
      })) {
    throw failures::modpack_index_nested();
  }
  throw failures::modpack_not_mrpack();
}

// Both letter cases pass and the manifest keeps the hash as written, so later comparisons cannot
// assume lower case.
bool is_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

void check_manifest_file(const ManifestFile &file, std::set<std::string> &seen) {
  const std::string normalised = normalize_modpack_path(file.path);
  // Keys are lowered because a file system that ignores case would put "mods/A.jar" and
  // "mods/a.jar" in one place. The normalised path serves only as this key; `file.path` stays as
  // written.
  if (!seen.insert(core::ascii_lower(normalised)).second) {
    throw failures::modpack_duplicate_file(file.path);
  }
  if (!file.hashes.sha1) {
    throw failures::modpack_file_no_sha1(file.path);
  }
  if (!file.hashes.sha512) {
    throw failures::modpack_file_no_sha512(file.path);
  }
  // Two hex digits for each byte: 20 bytes of SHA-1 make 40, 64 bytes of SHA-512 make 128.
  if (!is_hex(*file.hashes.sha1, 40) || !is_hex(*file.hashes.sha512, 128)) {
    throw failures::modpack_file_bad_hashes(file.path);
  }
  if (file.downloads.empty()) {
    throw failures::modpack_file_no_url(file.path);
  }
  // Every URL is checked, not just the first, so one refused mirror refuses the pack.
  for (const std::string &url : file.downloads) {
    check_download_url(file.path, url);
  }
}

// The index's dependency names, its own format's words for the loaders.
struct LoaderKey {
  std::string_view key;
  install::LoaderKind loader;
};
// Two spellings lead to NeoForge. `declared_loader` counts keys and not loaders, so a pack that
// lists both spellings is refused as naming two.
constexpr std::array<LoaderKey, 5> loader_keys{{{"forge", install::LoaderKind::forge},
                                                {"neoforge", install::LoaderKind::neoforge},
                                                {"neo-forge", install::LoaderKind::neoforge},
                                                {"fabric-loader", install::LoaderKind::fabric},
                                                {"quilt-loader", install::LoaderKind::quilt}}};

// The one loader key the dependencies hold, or none; a pack that names two
// loaders is refused.
const LoaderKey *declared_loader(const std::map<std::string, std::string> &deps) {
  const LoaderKey *found = nullptr;
  for (const LoaderKey &loader : loader_keys) {
    if (!deps.contains(std::string(loader.key))) {
      continue;
    }
    if (found != nullptr) {
      throw failures::modpack_many_loaders();
    }
    // Points into the constexpr table, so the result stays valid after the return.
    found = &loader;
  }
  return found;
}

// The map is sorted, so with several unknown keys the message names the first in key order.
void refuse_unsupported_dependency(const std::map<std::string, std::string> &deps) {
  for (const auto &entry : deps) {
    const std::string &key = entry.first;
    if (key != "minecraft" &&
        std::ranges::none_of(loader_keys, [&](const LoaderKey &k) { return k.key == key; })) {
      throw failures::modpack_unsupported_dependency(key);
    }
  }
}

// The player's own file, picked earlier: one moved, deleted or unreadable
// since is theirs to choose again.
core::ZipReader open_picked_archive(const fs::path &archive) {
  // The opened file is not used; this step only tells a file that cannot be opened from one that
  // opens but is no readable ZIP, which the reader below reports differently.
  with_context(failures::modpack_file_unavailable(archive.string()),
               FailureMark{FailureKind::file_unavailable, archive.string(), 0, {}, 0, 0},
               [&] { core::open_regular_file(archive); });
  // The import reads the manifest only; the archive's total is bounded by
  // its own rule, on the recorded sizes.
  core::ZipReader reader = read_picked_archive(
      [&] { return core::ZipReader(archive, {std::numeric_limits<std::uint64_t>::max()}); });
  if (reader.entries().size() > max_entries) {
    throw failures::modpack_too_many_entries();
  }
  return reader;
}

core::ZipEntryInfo find_index_entry(const core::ZipReader &reader) {
  // The plain name is preferred; the "./" form is tried only when that one is absent.
  for (const std::string_view name : {"modrinth.index.json", "./modrinth.index.json"}) {
    if (std::optional<core::ZipEntryInfo> found = reader.find(name)) {
      return std::move(*found);
    }
  }
  // Always throws, which is why no return follows.
  refuse_without_index(reader.entries());
}

// The index is opened before its recorded size is weighed, so an entry the
// reader cannot open is named as unreadable rather than as too large.
std::string read_index_bytes(core::ZipReader &reader, const core::ZipEntryInfo &index_entry) {
  auto stream = read_picked_archive([&] { return reader.open_entry(index_entry); });
  // Weighed before any byte is read, because the loop below gathers the whole index in memory.
  if (index_entry.size > max_manifest_bytes) {
    throw failures::modpack_manifest_too_large();
  }
  return read_picked_archive([&] {
    std::string bytes;
    std::vector<char> buffer(std::size_t{64} * 1024);
    // A read of zero bytes marks the end of the entry and stops the loop.
    while (const std::size_t got = stream.read(buffer.data(), buffer.size())) {
      bytes.append(buffer.data(), got);
    }
    return bytes;
  });
}

void check_manifest_header(const Manifest &manifest) {
  if (manifest.formatVersion != 1) {
    throw failures::modpack_format_unsupported(manifest.formatVersion);
  }
  if (manifest.game != "minecraft") {
    throw failures::modpack_game_unsupported(manifest.game);
  }
  // A name made only of spaces counts as missing, since `blank` trims first.
  if (blank(manifest.versionId) || blank(manifest.name)) {
    throw failures::modpack_manifest_incomplete();
  }
}

struct AcceptedEntries {
  std::vector<OverrideEntry> overrides;
  // Files at the archive's root that are neither the index nor an icon; they become one warning
  // and do not refuse the pack.
  std::uint64_t extra_files = 0;
};

// The rules every entry meets, whatever it holds; `expanded` is the running
// total of recorded sizes.
void check_entry(core::ZipReader &reader, const core::ZipEntryInfo &entry,
                 std::uint64_t &expanded) {
  // Opened only to learn whether the reader can; the stream is dropped unread. A failure here
  // shows the reader's innermost message without the import's context.
  zip_step([&] { reader.open_entry(entry); });
  if (entry.name.find('\\') != std::string::npos) {
    throw failures::modpack_backslash_path(entry.name);
  }
  // The upper 16 bits hold the Unix mode, whose top four bits are the file type, and 0xA000 is a
  // symbolic link. Attributes of 0xA1FF0000 give 0xA1FF, masked to 0xA000, and are refused.
  if (((entry.external_attributes >> 16) & 0xF000) == 0xA000) {
    throw failures::modpack_symlink_entry(entry.name);
  }
  // Runs before the caller skips directories, icons and the index, so these count towards the
  // total too.
  expanded = saturating_add(expanded, entry.size);
  if (expanded > max_expanded_bytes) {
    throw failures::modpack_too_large();
  }
}

// An entry inside a folder: an override is kept, a server override only
// checked, any other folder refused.
void accept_folder_entry(const core::ZipEntryInfo &entry, std::size_t slash,
                         std::set<std::string> &override_keys, AcceptedEntries &out) {
  // Split at the first slash: "overrides/config/a.txt" gives the folder "overrides" and the rest
  // "config/a.txt".
  const std::string folder = entry.name.substr(0, slash);
  const std::string_view rest = std::string_view(entry.name).substr(slash + 1);
  if (folder == "overrides" || folder == "client-overrides") {
    std::string path = normalize_modpack_path(rest);
    // The folder is part of the key, so one path may appear in both layers, where the client's
    // copy is meant to win, but not twice in the same layer, even in different letter case.
    if (!override_keys.insert(folder + "/" + core::ascii_lower(path)).second) {
      throw failures::modpack_duplicate_override(entry.name);
    }
    out.overrides.push_back({entry.name, folder, std::move(path), entry.index, entry.size});
  } else if (folder == "server-overrides") {
    // Called for its refusals alone; the normalised path is not kept.
    normalize_modpack_path(rest);
  } else {
    throw failures::modpack_entry_outside_overrides(entry.name);
  }
}

AcceptedEntries accept_entries(core::ZipReader &reader, std::uint64_t index_entry) {
  AcceptedEntries out;
  std::uint64_t expanded = 0;
  std::set<std::string> override_keys;
  for (const core::ZipEntryInfo &entry : reader.entries()) {
    check_entry(reader, entry, expanded);
    // The index is recognised by its entry number, not its name. If the archive also holds
    // "./modrinth.index.json" as a second entry, that one is not skipped and is refused as lying
    // in the folder ".".
    if (entry.is_directory() || entry.index == index_entry || entry.name.starts_with("icon.")) {
      continue;
    }
    const auto slash = entry.name.find('/');
    if (slash == std::string::npos) {
      ++out.extra_files;
      continue;
    }
    accept_folder_entry(entry, slash, override_keys, out);
  }
  return out;
}

// Files marked unsupported on the client are checked and kept as well; they are left out only of
// the displayed lists.
std::vector<ManifestFile> checked_manifest_files(const Manifest &manifest) {
  std::vector<ManifestFile> out;
  std::set<std::string> file_keys;
  for (const ManifestFile &file : manifest.files) {
    check_manifest_file(file, file_keys);
    out.push_back(file);
  }
  return out;
}

// Every `overrides` entry before every `client-overrides` one, each group by
// entry name: the installer writes them in this order, so a client override
// wins over the shared one of the same path.
void order_overrides(std::vector<OverrideEntry> &overrides) {
  std::ranges::stable_sort(overrides, [](const OverrideEntry &a, const OverrideEntry &b) {
    // The layer has to be compared before the name: by name alone "client-overrides/..." would
    // sort ahead of "overrides/..." and the shared file would be written last.
    const bool a_client = a.layer != "overrides";
    const bool b_client = b.layer != "overrides";
    if (a_client != b_client) {
      return !a_client;
    }
    return a.entry_name < b.entry_name;
  });
}

void list_client_files(const std::vector<ManifestFile> &files, ModpackInspection &view) {
  for (const ManifestFile &file : files) {
    const ClientSide side = client_side(file);
    if (side == ClientSide::unsupported) {
      continue;
    }
    // A file without a recorded size is listed as 0, so the total can be lower than the real
    // download. Optional files are part of the total too.
    InspectedFile listed{file.path, file.fileSize.value_or(0), side == ClientSide::optional,
                         file.downloads.size()};
    view.total_size = saturating_add(view.total_size, listed.size);
    (listed.optional ? view.optional_files : view.files).push_back(std::move(listed));
  }
}

// Copies the overrides in the order it finds them, so they must be sorted before this call.
ModpackInspection inspection_of(const fs::path &archive, const MrpackImport &import,
                                const PackLoader &loader, std::uint64_t extra_files) {
  ModpackInspection view;
  list_client_files(import.files, view);
  if (extra_files > 0) {
    view.warnings.push_back(fmt::format("{} extra archive file(s) were ignored", extra_files));
  }
  const Manifest &manifest = import.manifest;
  view.source = archive.string();
  view.format_version = manifest.formatVersion;
  view.game = manifest.game;
  view.version_id = manifest.versionId;
  view.name = manifest.name;
  view.summary = manifest.summary;
  view.minecraft = loader.minecraft;
  view.loader = loader.loader;
  view.loader_version = loader.loader_version;
  for (const OverrideEntry &entry : import.overrides) {
    view.overrides.push_back({entry.path, entry.layer, entry.size});
  }
  return view;
}

} // namespace

// The checks run from the most basic: a game version that is missing or blank, then more than one
// loader, then any unknown key. A pack that names no loader comes out as vanilla with no loader
// version.
PackLoader mrpack_dependencies_to_loader(const Manifest &manifest) {
  const auto &deps = manifest.dependencies;
  const auto minecraft = deps.find("minecraft");
  if (minecraft == deps.end() || blank(minecraft->second)) {
    throw failures::modpack_no_game_version();
  }
  PackLoader out{minecraft->second, install::LoaderKind::vanilla, std::nullopt};
  if (const LoaderKey *key = declared_loader(deps)) {
    out.loader = key->loader;
    // `at` cannot fail here, since `declared_loader` returns only a key that the map holds.
    out.loader_version = deps.at(std::string(key->key));
  }
  refuse_unsupported_dependency(deps);
  return out;
}

MrpackImport mrpack_import(const fs::path &archive) {
  core::ZipReader reader = open_picked_archive(archive);
  const core::ZipEntryInfo index_entry = find_index_entry(reader);
  MrpackImport out;
  out.archive_path = archive;
  // The raw bytes are kept in the result next to the manifest parsed from them.
  out.manifest_bytes = read_index_bytes(reader, index_entry);
  out.manifest = with_context("parsing modrinth.index.json",
                              [&] { return read_manifest(out.manifest_bytes); });
  check_manifest_header(out.manifest);
  AcceptedEntries accepted = accept_entries(reader, index_entry.index);
  out.overrides = std::move(accepted.overrides);
  out.files = checked_manifest_files(out.manifest);
  const PackLoader loader = mrpack_dependencies_to_loader(out.manifest);
  order_overrides(out.overrides);
  // Comes last because it reads the files and the sorted overrides out of `out`. Only the
  // overrides were moved from `accepted`, so its file count is still there.
  out.inspection = inspection_of(archive, out, loader, accepted.extra_files);
  return out;
}

// Runs the whole import and keeps only the summary, so an archive that breaks any import rule
// fails here as well.
ModpackInspection inspect_mrpack(const fs::path &archive) {
  return mrpack_import(archive).inspection;
}

// `downloads` is the number of URLs, not the URLs themselves.
const json::Record<InspectedFile> &json_record(json::Tag<InspectedFile>) {
  using F = InspectedFile;
  static const json::Record<F> record{
      "InspectedFile", json::required("path", &F::path), json::required("size", &F::size),
      json::required("optional", &F::optional), json::required("downloads", &F::downloads)};
  return record;
}

const json::Record<ModpackLayerFile> &json_record(json::Tag<ModpackLayerFile>) {
  using F = ModpackLayerFile;
  static const json::Record<F> record{"ModpackLayerFile", json::required("path", &F::path),
                                      json::required("layer", &F::layer),
                                      json::required("size", &F::size)};
  return record;
}

// The keys are in snake case, unlike the index's own "formatVersion" style. Only `summary` and
// `loader_version` may be absent; a vanilla pack has no loader version.
const json::Record<ModpackInspection> &json_record(json::Tag<ModpackInspection>) {
  using I = ModpackInspection;
  static const json::Record<I> record{"ModpackInspection",
                                      json::required("source", &I::source),
                                      json::required("format_version", &I::format_version),
                                      json::required("game", &I::game),
                                      json::required("version_id", &I::version_id),
                                      json::required("name", &I::name),
                                      json::optional("summary", &I::summary),
                                      json::required("minecraft", &I::minecraft),
                                      json::required("loader", &I::loader),
                                      json::optional("loader_version", &I::loader_version),
                                      json::required("files", &I::files),
                                      json::required("optional_files", &I::optional_files),
                                      json::required("overrides", &I::overrides),
                                      json::required("total_size", &I::total_size),
                                      json::required("warnings", &I::warnings)};
  return record;
}

} // namespace tolva::modpacks
