/*
 * Lists and changes the data packs of one world on disk. An import first sorts the picked ZIP by
 * its entry names: a plain pack is copied whole, while a bundle is unpacked into a staging folder
 * and its packs are renamed into place, followed by its resource pack. Imported bytes are written
 * under a temporary name first, so a half-written pack does not appear under its final name.
 * Listing, enabling and removal find the world's folder and then hand over to the instance-content
 * routines. The commands that change packs look at the game slot before they touch the disk.
 */
#include "content/worlds_datapacks.hpp"

#include "commands/commands.hpp"

#include "content/install.hpp"

#include "content/files.hpp"
#include "content/worlds.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "core/zip.hpp"
#include "failure_catalogue.hpp"
#include "instances/content_kind.hpp"
#include "instances/instance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::content {

namespace fs = std::filesystem;

namespace {

using core::DirHandle;

// stat follows links, so a dangling link counts as missing here, as does a path that cannot be
// looked up.
bool exists_followed(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Present in any form, a dangling link included.
bool exists_at_all(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || ::stat(path.c_str(), &st) == 0;
}

// lstat reports the link itself where stat would report what it points to. A missing path gives
// false, so the caller may go on to create it.
bool is_link(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A new file for writing: never through a link, `exclusive` refusing an
// existing one, else truncating it.
core::UniqueFd create_file(const fs::path &path, bool exclusive) {
  // O_NOFOLLOW guards the last path component only; links among the parent folders are still
  // followed.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  core::UniqueFd fd(::open(path.c_str(), flags, 0644));
  if (!fd) {
    throw_errno();
  }
  return fd;
}

// Copies from the current offset to the end of the file. A read may give less than a full chunk,
// so only the bytes received are written: a 150 KiB file may arrive as 64, 64 and 22 KiB, then 0
// ends the loop.
void copy_fd(int from, int to) {
  constexpr std::size_t chunk = std::size_t{64} * 1024;
  std::unique_ptr<char[]> buffer(new char[chunk]);
  for (;;) {
    ssize_t got = ::read(from, buffer.get(), chunk);
    if (got < 0) {
      // A signal came before any byte was read, so trying again loses nothing.
      if (errno == EINTR) {
        continue;
      }
      throw_errno();
    }
    if (got == 0) {
      return;
    }
    core::write_all(to, std::string_view(buffer.get(), static_cast<std::size_t>(got)));
  }
}

// Opens a file to read, refusing folders and other non-files with the
// system's text for them.
core::UniqueFd open_regular(const fs::path &path, int extra_flags) {
  return core::open_regular_file(path, extra_flags);
}

// The target must not exist yet. Its creation stands outside the try, so a taken name fails
// without reaching the unlink, which therefore removes only a file made by this call.
void copy_file_new(const fs::path &from, const fs::path &to, int from_flags) {
  core::UniqueFd in = open_regular(from, from_flags);
  core::UniqueFd out = create_file(to, true);
  try {
    copy_fd(in.get(), out.get());
    // Closing can report a write that failed late; checked inside the try, it still counts as a
    // failed copy and the file is removed.
    out.close_checked();
  } catch (...) {
    ::unlink(to.c_str());
    throw;
  }
}

void unlink_checked(const fs::path &path) {
  if (::unlink(path.c_str()) != 0) {
    throw_errno();
  }
}

// Replaces a file already at `to` in one step, but works only within one filesystem. This is why
// temporary files and the staging folder are made below the destination folder.
void rename_checked(const fs::path &from, const fs::path &to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw_errno();
  }
}

// The entry's bytes into a new or truncated file.
void extract_entry(core::ZipReader &reader, const core::ZipEntryInfo &entry, const fs::path &to) {
  // The file exists before the entry is opened, so a failure may leave it behind; the callers
  // clean up by unlinking the temporary file or removing the staging folder.
  core::UniqueFd out = create_file(to, false);
  core::ZipEntryStream stream = reader.open_entry(entry);
  core::write_entry(stream, std::move(out), to);
}

// The deepest cause of a chain, as a plain error of its own (an OsError
// keeps its code, a catalogued failure its entry).
[[noreturn]] void rethrow_innermost(const std::exception &error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    // Goes one cause deeper per call and does not return, so the lines below run only for an error
    // with nothing nested in it. The texts of the outer layers are dropped.
    rethrow_innermost(inner);
  }
  if (const auto *os = dynamic_cast<const OsError *>(&error)) {
    throw OsError(os->code(), os->what());
  }
  throw_flat(error);
}

// What one pass over the entry names found. `pack_meta` and `data` together mark a plain pack;
// `bundle` takes precedence over them, and `resources` is used only for a bundle.
struct Classified {
  bool pack_meta = false;
  bool data = false;
  bool bundle = false;
  std::optional<core::ZipEntryInfo> resources;
};

// The entry's name as its path's parts; an entry that could reach outside
// the folder it is extracted into fails the whole import.
std::vector<std::string> entry_parts(const core::ZipEntryInfo &entry) {
  std::optional<std::vector<std::string>> parts = safe_archive_path(entry.name);
  if (!parts) {
    throw failures::datapack_unsafe_path();
  }
  return std::move(*parts);
}

// A bundle entry under datapacks/ into the staging folder, at its path below
// that folder; every other entry stays in the archive.
void stage_bundle_entry(core::ZipReader &reader, const core::ZipEntryInfo &entry,
                        const fs::path &staging) {
  const std::vector<std::string> parts = entry_parts(entry);
  // The folder entry "datapacks/" has a single part and is skipped, while
  // "datapacks/a/pack.mcmeta" has three and lands at a/pack.mcmeta in the staging folder.
  if (parts.size() < 2 || parts.front() != "datapacks") {
    return;
  }
  fs::path target = staging;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    target /= parts[i];
  }
  // The raw name has to decide, because the split parts no longer show a trailing separator.
  const bool folder = entry.name.ends_with('/') || entry.name.ends_with('\\');
  const fs::path parent = folder ? target : target.parent_path();
  std::error_code error;
  // Done for files too, since an archive may list a file before its folder or leave the folder
  // out. An existing folder is no error.
  fs::create_directories(parent, error);
  if (error) {
    throw OsError(error, error.message());
  }
  if (folder) {
    return;
  }
  try {
    extract_entry(reader, entry, target);
  } catch (const OsError &) {
    // System errors keep their type and code; other failures get a layer saying what was being
    // done.
    throw;
  } catch (...) {
    std::throw_with_nested(Error("reading bundle entry"));
  }
}

// The names in the staging folder as the system gives them.
std::vector<std::string> staged_names(const fs::path &staging) {
  DirHandle dir(::opendir(staging.c_str()));
  if (!dir) {
    throw_errno();
  }
  // The names are gathered before any pack is moved, because renaming entries out of a folder
  // while it is being read makes the listing unreliable.
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  return names;
}

// One staged pack into the world's datapacks folder; the name it got there.
std::string move_staged_pack(const fs::path &staging, const std::string &raw,
                             const fs::path &datapacks) {
  // The raw bytes find the staged source and the decoded text names the target. A name that is not
  // valid UTF-8 thus arrives with replacement characters, and the name returned is the one on
  // disk.
  const std::string name = core::decode_utf8_lossy(raw);
  const fs::path target = datapacks / name;
  if (exists_at_all(target)) {
    throw failures::datapack_exists(name);
  }
  // No replacing: a pack that appeared since the look is not overwritten.
  if (::renameat2(AT_FDCWD, (staging / raw).c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno == EEXIST) {
      throw failures::datapack_exists(name);
    }
    // EINVAL is what a filesystem without support for RENAME_NOREPLACE answers. Only then does the
    // plain rename below run, relying on the look made above.
    if (errno != EINVAL) {
      throw_errno();
    }
    rename_checked(staging / raw, target);
  }
  return name;
}

// Unpacks every entry before moving the first pack, so an unreadable entry leaves the world's
// packs as they were. The moves are not undone: if the third of three packs has a taken name, the
// two moved before it stay.
std::vector<std::string> import_datapack_bundle(core::ZipReader &reader, const fs::path &staging,
                                                const fs::path &datapacks) {
  for (const core::ZipEntryInfo &entry : reader.entries()) {
    stage_bundle_entry(reader, entry, staging);
  }
  std::vector<std::string> moved;
  for (const std::string &raw : staged_names(staging)) {
    moved.push_back(move_staged_pack(staging, raw, datapacks));
  }
  if (moved.empty()) {
    throw failures::datapack_bundle_empty();
  }
  // A folder is read in no fixed order; sorting makes the result repeatable.
  std::sort(moved.begin(), moved.end());
  return moved;
}

// Puts the bundle's resources.zip into the world, replacing one already there. The entry is
// unpacked in full beside its target before the old file is touched.
void import_resource_pack(core::ZipReader &reader, const core::ZipEntryInfo &entry,
                          const fs::path &instance_dir, std::string_view world,
                          std::string_view game) {
  const fs::path world_dir = resolve_world_dir(instance_dir, world);
  fs::path target = world_dir / "resources.zip";
  if (uses_world_resourcepacks_folder(game)) {
    const fs::path folder = world_dir / "resourcepacks";
    // Looked at before the folder is created, because create_directories accepts a link to a
    // folder and the pack would then be written outside the world.
    if (is_link(folder)) {
      throw failures::world_resourcepacks_link();
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      throw OsError(error, error.message());
    }
    target = folder / "resources.zip";
  }
  const fs::path temp = target.parent_path() / import_temp_name("resources");
  try {
    extract_entry(reader, entry, temp);
    if (exists_at_all(target)) {
      // Removes a file or a link, but fails on a folder of that name; the import then fails and
      // the temporary file is removed.
      unlink_checked(target);
    }
    rename_checked(temp, target);
  } catch (const std::exception &error) {
    ::unlink(temp.c_str());
    rethrow_innermost(error);
  }
}

// Keeps the ZIP's own file name and, unlike a bundle's packs, replaces a pack already there under
// that name.
std::vector<std::string> import_single_archive(const fs::path &source, const fs::path &datapacks) {
  const std::string name = source.has_filename() ? source.filename().string() : std::string();
  // A source path ending in "/" has no file name and is refused here like the other unusable
  // names.
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name) ||
      name.find('\\') != std::string::npos) {
    throw failures::datapack_file_name_invalid();
  }
  const fs::path target = datapacks / name;
  const fs::path temp = datapacks / import_temp_name("import");
  // The copy is complete before the old pack is removed, so a failed copy leaves that pack in
  // place. It stands outside the try because copy_file_new removes its own partial file.
  with_context(fmt::format("copying {}", source.string()), [&] { copy_file_new(source, temp, 0); });
  try {
    if (exists_at_all(target)) {
      with_context(fmt::format("replacing {}", target.string()), [&] { unlink_checked(target); });
    }
    with_context(fmt::format("installing {}", target.string()),
                 [&] { rename_checked(temp, target); });
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return {name};
}

// The one plain name of a staged pack, or none.
bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != name.npos ||
      name.find('\0') != name.npos) {
    return false;
  }
  // Refuses names that begin like a drive, such as "C:pack.zip".
  return !(name.size() >= 2 && name[1] == ':');
}

} // namespace

void ensure_game_not_running(core::GameSlot &game) {
  // Held only while the process is looked at; callers carry on without the lock.
  std::lock_guard lock(game.mutex);
  if (game.process) {
    throw failures::datapacks_game_running();
  }
}

WorldDatapackTarget world_datapacks_dir(const store::Store &store, std::int64_t instance_id,
                                        std::string_view world) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  // Checked before the folder is ensured, so an unsupported version leaves no new datapacks folder
  // behind.
  if (!game_supports_datapacks(instance.game)) {
    throw failures::datapacks_unsupported(instance.game);
  }
  const fs::path datapacks = ensure_world_datapacks_dir(instance.dir, world);
  return WorldDatapackTarget{datapacks.parent_path(), instance.game, world_datapack_scope(world)};
}

// Process 4242 with the tag "bundle" gives ".tolva-4242-<nanoseconds>-bundle". Nothing here checks
// that the name is free: mkdir and the exclusive copy fail on a taken one, while extraction
// truncates it.
std::string import_temp_name(std::string_view tag) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format(".tolva-{}-{}-{}", static_cast<std::uint32_t>(::getpid()),
                     nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos), tag);
}

// The dot belongs to the prefix: "26.1" matches, while "26", "260.1" and "1.21" do not.
bool uses_world_resourcepacks_folder(std::string_view game) {
  return game.size() >= 3 &&
         (game.starts_with("26.") || game.starts_with("27.") || game.starts_with("28."));
}

std::optional<std::vector<std::string>> safe_archive_path(std::string_view name) {
  // Bundles are zipped on any system. Links need no look: the entries are
  // written only into a staging folder made for them.
  const auto cleaned = core::try_confine(name, core::archive_name);
  if (!cleaned) {
    return std::nullopt;
  }
  return std::vector<std::string>(cleaned->begin(), cleaned->end());
}

namespace {

// Opened here first so that a folder or an unreadable file fails with the
// system's own text.
core::ZipReader open_datapack_zip(const fs::path &source) {
  try {
    open_regular(source, 0);
    return core::ZipReader(source, core::ExtractLimits{datapack_import_byte_limit, true});
  } catch (const std::exception &error) {
    try {
      // Throws in every case, and the handler below nests that single cause in the catalogued
      // failure, so the layers between are lost.
      rethrow_innermost(error);
    } catch (...) {
      std::throw_with_nested(failures::datapack_zip_unreadable());
    }
  }
}

// Reads names only, not contents, yet refuses the archive if one entry has an unsafe name, even an
// entry that would not be unpacked. The pack has to sit at the top: "MyPack/pack.mcmeta" has two
// parts and does not count.
Classified classify_datapack_zip(const core::ZipReader &reader) {
  Classified found;
  for (const core::ZipEntryInfo &entry : reader.entries()) {
    const std::vector<std::string> parts = entry_parts(entry);
    if (parts.size() == 1 && parts.front() == "pack.mcmeta") {
      found.pack_meta = true;
    }
    // A name such as "./" gives no parts, and front() must not be called on an empty list.
    if (!parts.empty() && parts.front() == "data") {
      found.data = true;
    }
    if (parts.size() >= 2 && parts.front() == "datapacks") {
      found.bundle = true;
    }
    if (parts.size() == 1 && parts.front() == "resources.zip") {
      // If the name occurs more than once, the last entry is kept.
      found.resources = entry;
    }
  }
  return found;
}

// The bundle's packs through a staging folder of their own, which goes
// whether or not they all arrive.
std::vector<std::string> import_bundle_staged(core::ZipReader &reader, const fs::path &datapacks) {
  const fs::path staging = datapacks / import_temp_name("bundle");
  with_context("creating datapack import staging directory", [&] {
    // mkdir fails on an existing name, where create_directories would accept it, so the staging
    // folder starts out empty and belongs to this import alone.
    if (::mkdir(staging.c_str(), 0755) != 0) {
      throw_errno();
    }
  });
  std::vector<std::string> moved;
  std::exception_ptr failure;
  try {
    moved = import_datapack_bundle(reader, staging, datapacks);
  } catch (...) {
    // Kept until the staging folder is gone, then thrown again; a failed cleanup does not hide the
    // import's own outcome.
    failure = std::current_exception();
  }
  try {
    core::remove_tree_nofollow(staging);
  } catch (const std::exception &) {
    // Left behind; a later import uses a new name.
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return moved;
}

} // namespace

std::vector<std::string> import_datapack_zip(const fs::path &instance_dir, std::string_view world,
                                             const fs::path &source, std::string_view game) {
  if (!exists_followed(source)) {
    throw failures::datapack_not_found();
  }
  // The archive is opened and classified before the world's folder is ensured, so a ZIP that holds
  // no pack changes nothing in the world.
  core::ZipReader reader = open_datapack_zip(source);
  const Classified found = classify_datapack_zip(reader);
  const bool archive = found.pack_meta && found.data;
  if (!archive && !found.bundle) {
    throw failures::datapack_zip_not_pack();
  }
  const fs::path datapacks = ensure_world_datapacks_dir(instance_dir, world);
  // An archive that is both a pack and a bundle is treated as a bundle. A plain pack stays zipped,
  // and a resources.zip inside it is not placed separately.
  if (!found.bundle) {
    return import_single_archive(source, datapacks);
  }
  std::vector<std::string> moved = import_bundle_staged(reader, datapacks);
  // Comes after the packs; if it fails, the import throws although the packs already moved stay in
  // the world.
  if (found.resources) {
    import_resource_pack(reader, *found.resources, instance_dir, world, game);
  }
  return moved;
}

void activate_staged_datapack_file(const fs::path &instance_dir, std::string_view world,
                                   std::string_view filename) {
  // The name is checked before it becomes part of a path, so a value like "../x" is refused
  // without a look at the disk.
  if (!is_plain_component(filename)) {
    fail("invalid staged datapack filename");
  }
  const fs::path staged_dir = instance_dir / "datapacks";
  const fs::path staged = staged_dir / std::string(filename);
  if (!staged.has_parent_path() || staged.parent_path().compare(staged_dir) != 0) {
    fail("staged datapack escaped its directory");
  }
  try {
    // The returned path is not used; the call is made for its refusal, which becomes the same
    // message as above.
    core::resolve_inside(instance_dir, "datapacks/" + std::string(filename));
  } catch (const core::UnsafePath &) {
    fail("staged datapack escaped its directory");
  }
  if (!exists_followed(staged)) {
    fail("staged datapack {} does not exist", filename);
  }
  const fs::path target = ensure_world_datapacks_dir(instance_dir, world) / std::string(filename);
  if (exists_at_all(target)) {
    return; // the world's own pack of that name stays as it is
  }
  // A hard link shares the file's bytes with the staged pack, so a later write in place to either
  // one shows in both.
  struct stat st {};
  // Only a real file is linked: a hard link to a link would put that link
  // into the world.
  if (::lstat(staged.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::link(staged.c_str(), target.c_str()) == 0) {
    return;
  }
  // Reached when linking fails, for instance across filesystems, or when the staged item is no
  // regular file. The copy creates its target exclusively, so a pack that appeared since the look
  // above causes an error and is not overwritten.
  with_context(fmt::format("activating {}", filename),
               [&] { copy_file_new(staged, target, O_NOFOLLOW); });
}

Json world_datapacks(const store::Store &store, std::int64_t instance_id, std::string_view world) {
  const WorldDatapackTarget target = world_datapacks_dir(store, instance_id, world);
  std::vector<InstalledContentEntry> entries = store.with_db([&](store::Connection &conn) {
    return list_instance_content(conn, instance_id, target.world_dir,
                                 instances::ContentKind::datapack, target.content_key);
  });
  // Which packs the world itself keeps off; the game changes that on its
  // own pack screen, never the launcher (level.dat is only read).
  const std::optional<LevelData> level = read_world_level(target.world_dir);
  for (InstalledContentEntry &entry : entries) {
    // Stays false when no level data was read or it holds no pack list.
    bool off = false;
    if (level && level->data_packs) {
      struct stat st {};
      const fs::path path = target.world_dir / "datapacks" / entry.filename;
      // stat follows links, so a linked folder counts as a folder; a pack that cannot be looked up
      // does not.
      const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      off = disabled_by_world(*level->data_packs, entry.filename, folder);
    }
    entry.disabled_by_world = off;
  }
  return json::to_json(entries);
}

Json set_world_datapack_enabled(const store::Store &store, core::GameSlot &game,
                                std::int64_t instance_id, std::string_view world,
                                std::string_view filename, bool enabled) {
  ensure_game_not_running(game);
  const WorldDatapackTarget target = world_datapacks_dir(store, instance_id, world);
  // Held until the return, so it covers the change but not the lookup of the world above.
  const ContentLock lock(instance_id);
  set_content_enabled(target.world_dir, instances::ContentKind::datapack, filename, enabled);
  return nullptr;
}

Json remove_world_datapack(const store::Store &store, core::GameSlot &game,
                           std::int64_t instance_id, std::string_view world,
                           std::string_view filename) {
  ensure_game_not_running(game);
  const WorldDatapackTarget target = world_datapacks_dir(store, instance_id, world);
  const ContentLock lock(instance_id);
  // Removal needs the database and the content key besides the folder, whereas enabling works from
  // the folder and file name alone.
  remove_instance_content(*store.db, instance_id, target.world_dir,
                          instances::ContentKind::datapack, target.content_key, filename);
  return nullptr;
}

Json open_world_datapacks(const store::Store &store, std::int64_t instance_id,
                          std::string_view world) {
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  // Opening changes no pack, so the game may be running, but a missing datapacks folder is still
  // created.
  const fs::path folder = ensure_world_datapacks_dir(instance.dir, world);
  // The path's own bytes: a replaced character would name another folder.
  commands::open_with_default_handler(fs::absolute(folder).string());
  return nullptr;
}

Json import_world_datapack(const store::Store &store, core::GameSlot &game,
                           std::int64_t instance_id, std::string_view world,
                           const std::string &source) {
  ensure_game_not_running(game);
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  // Checked here because import_datapack_zip uses the version only to place a bundle's resource
  // pack.
  if (!game_supports_datapacks(instance.game)) {
    throw failures::datapacks_unsupported(instance.game);
  }
  Json out = Json::array();
  // Holds the names placed in the datapacks folder; a resource pack that came along is not listed.
  for (const std::string &name : import_datapack_zip(instance.dir, world, source, instance.game)) {
    out.push_back(name);
  }
  return out;
}

Json activate_staged_datapack(const store::Store &store, core::GameSlot &game,
                              std::int64_t instance_id, std::string_view world,
                              std::string_view filename) {
  ensure_game_not_running(game);
  const instances::InstanceWithDir instance = instances::load_instance_with_dir(store, instance_id);
  activate_staged_datapack_file(instance.dir, world, filename);
  // The result is the same whether the pack was added or one of that name was already there.
  return nullptr;
}

} // namespace tolva::content
