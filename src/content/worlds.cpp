/*
 * Reads the world folders under an instance's saves and turns world names into paths there. The
 * listing walks saves, loads each world's level data through gzip and NBT, and fills gaps from the
 * folder and the instance, so a world with a damaged level file still appears. The nested readers
 * share one NbtReader that moves forward only, so a callback must read or skip its value before it
 * returns. Path lookups are strict instead: the name is cut to a single component, then the path
 * is checked for links and for staying inside the instance, and a failure throws.
 */
#include "content/worlds.hpp"

#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::content {

namespace fs = std::filesystem;

namespace {

using core::DirHandle;

[[noreturn]] void unreadable(const std::string &message) { throw core::NbtError(message); }

void expect_tag(core::NbtTag found, core::NbtTag wanted, std::string_view key) {
  if (found != wanted) {
    unreadable(fmt::format("`{}` is a {}, expected a {}", key, core::nbt_tag_name(found),
                           core::nbt_tag_name(wanted)));
  }
}

// The flag belongs to one compound, so each read declares fresh ones. Callers mark the key before
// checking its type, so a repeated key is reported as a duplicate whatever type it has.
void mark_seen(bool &seen, std::string_view key) {
  if (seen) {
    unreadable(fmt::format("duplicate field `{}`", key));
  }
  seen = true;
}

// Name is judged only once the whole compound is read, as keys may come in any order. An empty
// Name is accepted here; read_world_info treats it like a missing version.
LevelVersion read_version(core::NbtReader &reader) {
  std::optional<std::string> name;
  bool seen_name = false;
  reader.read_compound([&](core::NbtTag tag, const std::string &key) {
    if (key == "Name") {
      mark_seen(seen_name, key);
      expect_tag(tag, core::NbtTag::string, key);
      name = reader.read_string();
    } else {
      // An NBT compound does not give the length of its values, so an unknown one has to be walked
      // by its tag. Left unread, its bytes would be taken for the next key.
      reader.skip(tag);
    }
  });
  if (!name) {
    unreadable("missing field `Name`");
  }
  return LevelVersion{std::move(*name)};
}

// A list of strings, or none for a list of anything else. An empty list
// may carry any element type (the game writes End for one).
std::optional<std::vector<std::string>> read_string_list(core::NbtReader &reader) {
  std::optional<std::vector<std::string>> out;
  reader.read_list([&](core::NbtTag element, std::int64_t count) {
    if (count == 0) {
      out.emplace();
      return;
    }
    // The elements are still consumed, so the reader ends up after the list and the keys that
    // follow can be read. out stays none, which the caller tells apart from an empty list.
    if (element != core::NbtTag::string) {
      for (std::int64_t i = 0; i < count; ++i) {
        reader.skip(element);
      }
      return;
    }
    out.emplace();
    for (std::int64_t i = 0; i < count; ++i) {
      out->push_back(reader.read_string());
    }
  });
  return out;
}

// `DataPacks`: none unless both lists are there, once each, as lists of
// strings. A shape the game never writes leaves the packs as their files
// say, not the whole world unreadable.
std::optional<LevelDataPacks> read_data_packs(core::NbtReader &reader) {
  std::optional<std::vector<std::string>> enabled;
  std::optional<std::vector<std::string>> disabled;
  bool odd = false;
  reader.read_compound([&](core::NbtTag tag, const std::string &key) {
    std::optional<std::vector<std::string>> *list = key == "Enabled"    ? &enabled
                                                    : key == "Disabled" ? &disabled
                                                                        : nullptr;
    if (!list) {
      reader.skip(tag);
      return;
    }
    // A filled slot doubles as the seen flag: a second "Enabled" finds the first one's list, even
    // an empty one, and makes the whole compound odd.
    if (tag != core::NbtTag::list || list->has_value()) {
      odd = true;
      reader.skip(tag);
      return;
    }
    *list = read_string_list(reader);
    // odd never goes back to false. If "Enabled" comes first as a list of integers and then as a
    // list of strings, the second fills the slot but the result is still none.
    odd = odd || !list->has_value();
  });
  if (odd || !enabled || !disabled) {
    return std::nullopt;
  }
  return LevelDataPacks{std::move(*enabled), std::move(*disabled)};
}

// A wrong type in LevelName, Version or LastPlayed throws and loses the whole document, while an
// odd DataPacks only leaves its own field none. A second DataPacks key still throws.
LevelData read_data(core::NbtReader &reader) {
  LevelData data;
  bool seen_name = false;
  bool seen_version = false;
  bool seen_played = false;
  bool seen_packs = false;
  reader.read_compound([&](core::NbtTag tag, const std::string &key) {
    if (key == "LevelName") {
      mark_seen(seen_name, key);
      expect_tag(tag, core::NbtTag::string, key);
      data.level_name = reader.read_string();
    } else if (key == "Version") {
      mark_seen(seen_version, key);
      expect_tag(tag, core::NbtTag::compound, key);
      data.version = read_version(reader);
    } else if (key == "LastPlayed") {
      mark_seen(seen_played, key);
      if (tag != core::NbtTag::byte && tag != core::NbtTag::short_ && tag != core::NbtTag::int_ &&
          tag != core::NbtTag::long_) {
        unreadable(
            fmt::format("`LastPlayed` is a {}, expected an integer", core::nbt_tag_name(tag)));
      }
      data.last_played = reader.read_integer(tag);
    } else if (key == "DataPacks") {
      mark_seen(seen_packs, key);
      if (tag == core::NbtTag::compound) {
        data.data_packs = read_data_packs(reader);
      } else {
        reader.skip(tag);
      }
    } else {
      reader.skip(tag);
    }
  });
  return data;
}

// Gives the icon as a data URL for the page, or none when it is missing, a link, not a regular
// file or too large. A full 1048576 bytes still pass and become 1398104 base64 characters.
std::optional<std::string> read_icon(const fs::path &path) {
  try {
    // O_NONBLOCK keeps the open from waiting for a writer when icon.png is a named pipe; the check
    // below then turns the pipe away. That check uses the open descriptor, so it concerns the same
    // file that is read.
    core::UniqueFd fd = core::open_nofollow(path, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > world_icon_limit) {
      return std::nullopt;
    }
    const std::string bytes = core::read_all(fd.get());
    if (bytes.size() > world_icon_limit) {
      return std::nullopt; // grew since the check
    }
    return "data:image/png;base64," + core::base64_encode(bytes);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::uint64_t count_datapacks(const fs::path &folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) {
    return 0;
  }
  std::uint64_t count = 0;
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat st {};
    // stat follows links, so a link to an archive or folder counts and a broken one does not.
    // Names are not looked at: a pack with the ".disabled" suffix counts too.
    if (::stat((folder / entry->d_name).c_str(), &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      ++count;
    }
  }
  return count;
}

// Follows links, so a level.dat that links to a regular file still marks its folder as a world.
bool is_regular(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  // Refuses a lone "+" as well as empty text, since the sign is already gone here.
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits. "4294967295" is accepted, "4294967296" gives none.
    if (value > 0xFFFFFFFFull) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

// A world name: "/" and "\" both separate, empty and "." parts are passed
// over (a leading "." part refused), and what is left must be one name.
constexpr core::PathPolicy world_name{
    .parent = core::PathPolicy::Parent::refuse,
    .root = core::PathPolicy::Root::refuse,
    .drive = core::PathPolicy::Drive::refuse,
    .backslash = core::PathPolicy::Backslash::separator,
    .dot = core::PathPolicy::Segment::drop_after_first,
    .empty_segment = core::PathPolicy::Segment::drop,
    .empty = core::PathPolicy::Empty::refuse,
    .links = core::PathPolicy::Links::follow,
};

// The one ordinary component of a world name, or none: a root, a drive
// prefix, "..", a second part or nothing refuse the name, and so does a
// leading "." part unless it is allowed.
std::optional<std::string> world_component(std::string_view world, bool leading_dot_allowed) {
  core::PathPolicy policy = world_name;
  if (leading_dot_allowed) {
    policy.dot = core::PathPolicy::Segment::drop;
  }
  const std::optional<fs::path> name = core::try_confine(world, policy);
  // The policy lets separators through, so the parts are counted here: "a/b" has two and gives
  // none.
  if (!name || std::distance(name->begin(), name->end()) != 1) {
    return std::nullopt;
  }
  return name->string();
}

} // namespace

LevelData read_level_data(core::NbtReader &reader) {
  const core::NbtReader::Named root = reader.read_root();
  if (root.tag != core::NbtTag::compound) {
    unreadable(
        fmt::format("the root tag is a {}, expected a Compound", core::nbt_tag_name(root.tag)));
  }
  // A root without Data is no error: it gives these defaults, an empty name and the other fields
  // none.
  LevelData data;
  bool seen_data = false;
  reader.read_compound([&](core::NbtTag tag, const std::string &key) {
    if (key == "Data") {
      mark_seen(seen_data, key);
      expect_tag(tag, core::NbtTag::compound, key);
      data = read_data(reader);
    } else {
      reader.skip(tag);
    }
  });
  return data;
}

// Both limits are needed, as a small gzip file can unpack to a very large document: one bounds the
// file, the other the bytes the NBT reader takes in.
LevelData read_level_file(const fs::path &path) {
  core::GzipFile file(path, level_file_limit);
  core::NbtLimits limits;
  limits.max_bytes = level_document_limit;
  core::NbtReader reader(file.pull(), limits);
  return read_level_data(reader);
}

const json::Record<WorldSummary> &json_record(json::Tag<WorldSummary>) {
  using W = WorldSummary;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::Record<W> record{"WorldSummary",
                                      json::required("id", &W::id),
                                      json::required("name", &W::name),
                                      json::required("game", &W::game),
                                      json::optional("icon_data_url", &W::icon_data_url),
                                      json::optional("modified_at", &W::modified_at),
                                      json::required("datapack_count", &W::datapack_count),
                                      json::required("supports_datapacks", &W::supports_datapacks)};
  return record;
}

// Whatever goes wrong with level.dat, a missing file included, moves on to level.dat_old. A
// level.dat that parses is final, even when it holds no Data.
std::optional<LevelData> read_world_level(const fs::path &world_dir) {
  for (const char *name : {"level.dat", "level.dat_old"}) {
    try {
      return read_level_file(world_dir / name);
    } catch (const std::exception &) {
      // the next copy, or none
    }
  }
  return std::nullopt;
}

// "pack.zip.disabled" is looked up as "file/pack.zip", while a folder named "pack.disabled" keeps
// its full name. A pack in both lists, or in neither, gives false.
bool disabled_by_world(const LevelDataPacks &packs, std::string_view filename, bool is_folder) {
  constexpr std::string_view suffix = ".disabled";
  if (!is_folder && filename.ends_with(suffix)) {
    filename.remove_suffix(suffix.size());
  }
  const std::string name = fmt::format("file/{}", filename);
  const auto listed = [&](const std::vector<std::string> &list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  return listed(packs.disabled) && !listed(packs.enabled);
}

WorldSummary read_world_info(const fs::path &world_dir, std::string_view id,
                             std::optional<std::int64_t> folder_mtime,
                             std::string_view instance_game) {
  const LevelData level = read_world_level(world_dir).value_or(LevelData{});
  WorldSummary world;
  world.id = std::string(id);
  // An empty LevelName, which also stands for a missing one or an unreadable level, falls back to
  // the folder's id.
  world.name = level.level_name.empty() ? world.id : level.level_name;
  world.game = level.version && !level.version->name.empty() ? level.version->name
                                                             : std::string(instance_game);
  world.icon_data_url = read_icon(world_dir / "icon.png");
  // LastPlayed is in milliseconds and modified_at in seconds: 1700000000123 becomes 1700000000.
  world.modified_at =
      level.last_played ? std::optional<std::int64_t>(*level.last_played / 1000) : folder_mtime;
  world.datapack_count = count_datapacks(world_dir / "datapacks");
  // Must follow the choice of world.game above, so that a world without a version of its own is
  // judged by the instance's.
  world.supports_datapacks = game_supports_datapacks(world.game);
  return world;
}

std::vector<WorldSummary> list_world_summaries(const fs::path &instance_dir,
                                               std::string_view instance_game) {
  std::vector<WorldSummary> worlds;
  fs::path saves;
  try {
    // A saves folder that is a link out of the instance is not read.
    saves = core::resolve_inside(instance_dir, "saves");
  } catch (const std::exception &) {
    return worlds;
  }
  DirHandle dir(::opendir(saves.c_str()));
  if (!dir) {
    return worlds;
  }
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const fs::path world_dir = saves / entry->d_name;
    struct stat st {};
    // lstat looks at the entry itself; stat would report a link to a folder as a folder and let it
    // through. st also supplies the folder time used below.
    if (::lstat(world_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      continue; // links, even to folders, are not worlds
    }
    if (!is_regular(world_dir / "level.dat") && !is_regular(world_dir / "level.dat_old")) {
      continue;
    }
    const std::optional<std::int64_t> mtime =
        st.st_mtim.tv_sec < 0 ? std::nullopt : std::optional<std::int64_t>(st.st_mtim.tv_sec);
    worlds.push_back(
        read_world_info(world_dir, core::decode_utf8_lossy(name), mtime, instance_game));
  }
  // Dated worlds come before undated ones, newer before older, and the name decides between equal
  // times or two undated worlds. Times of 300, none and 500 come out as 500, 300, none.
  std::stable_sort(worlds.begin(), worlds.end(), [](const WorldSummary &a, const WorldSummary &b) {
    if (a.modified_at.has_value() != b.modified_at.has_value()) {
      return a.modified_at.has_value();
    }
    if (a.modified_at && *a.modified_at != *b.modified_at) {
      return *a.modified_at > *b.modified_at;
    }
    return a.name < b.name;
  });
  return worlds;
}

bool game_supports_datapacks(std::string_view game) {
  // Weekly snapshots, YYwWWx (and the April ones, 20w14infinite): data packs
  // came with 17w43a.
  const auto digit = [&](std::size_t at) { return game[at] >= '0' && game[at] <= '9'; };
  // The length test comes first because digit and the indexing do no bounds check. "17w42a" gives
  // year 17 and week 42, so false; "18w01a" passes on the year alone.
  if (game.size() >= 6 && digit(0) && digit(1) && game[2] == 'w' && digit(3) && digit(4)) {
    const int year = (game[0] - '0') * 10 + (game[1] - '0');
    const int week = (game[3] - '0') * 10 + (game[4] - '0');
    return year > 17 || (year == 17 && week >= 43);
  }
  // Every other name starts with its release number, whatever follows it:
  // 1.13, 1.13-pre1, 1.14 Pre-Release 1, 1.21-rc1, 1.18_experimental-snapshot-1,
  // and the year-numbered 26.1, 26.1-snapshot-1, 26.1-pre-1, 26.1-rc-1.
  const std::size_t dot = game.find('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  const std::string_view rest = game.substr(dot + 1);
  const std::optional<std::uint32_t> major = parse_u32(game.substr(0, dot));
  // Keeps only the leading digits after the first dot, with an optional "+". "1.13-pre1" gives 1
  // and 13, so true; "1.12.2" gives 1 and 12, so false; "26.1" passes on its major number. A major
  // part that is not a number, as in "b1.7", gives false.
  const std::optional<std::uint32_t> minor = parse_u32(
      rest.substr(0, rest.find_first_not_of("0123456789", rest.starts_with('+') ? 1 : 0)));
  return major && minor && (*major >= 2 || (*major == 1 && *minor >= 13));
}

// The checks run from the name alone to the disk, so a malformed name, a link or an escape is
// reported before a missing world. The path returned is the plain one under instance_dir, with
// links in it not resolved.
fs::path resolve_world_dir(const fs::path &instance_dir, std::string_view world) {
  const std::optional<std::string> name = world_component(world, false);
  if (!name) {
    fail("world must be a plain directory name");
  }
  const fs::path saves = instance_dir / "saves";
  const fs::path path = saves / *name;
  if (!path.has_parent_path() || path.parent_path().compare(saves) != 0) {
    throw failures::world_outside_saves();
  }
  struct stat st {};
  // Refuses a link even when it points to another folder inside saves. A failed lstat is passed
  // over here, as the last check reports a missing world.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw failures::world_is_link();
  }
  try {
    // The saves folder itself may be a link: the world must still be inside
    // the real instance folder.
    core::resolve_inside(instance_dir, "saves/" + *name);
  } catch (const core::UnsafePath &) {
    throw failures::world_outside_saves();
  }
  // st is filled again, this time through stat, so a plain file with the world's name is reported
  // as not found too.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw failures::world_not_found(world);
  }
  return path;
}

fs::path ensure_world_datapacks_dir(const fs::path &instance_dir, std::string_view world) {
  const fs::path path = resolve_world_dir(instance_dir, world) / "datapacks";
  struct stat st {};
  // Checked before create_dirs, so that packs are not placed through a link into a folder
  // elsewhere. A missing folder passes and is created.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw failures::world_datapacks_link();
  }
  core::create_dirs(path);
  return path;
}

std::string world_datapack_scope(std::string_view world) {
  // Checks the form of the name only and does not touch the disk, so the world need not exist. A
  // leading "." part is allowed here, and the key carries the name as given: "./a" becomes
  // "datapack:./a".
  if (!world_component(world, true)) {
    fail("invalid world name");
  }
  return fmt::format("datapack:{}", world);
}

} // namespace tolva::content
