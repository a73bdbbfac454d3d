// The worlds of an instance: the level data of a world (level.dat, gzip
// NBT), the world listing of the world tab, the data-pack support rule on
// game versions, and the path rules through which every world command turns
// a world name from the front end into a folder inside the instance.
#pragma once

#include "core/json.hpp"
#include "core/nbt.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::content {

// `Data`.`Version` of level data; `Name` is required when the compound is
// there.
struct LevelVersion {
  std::string name;
  bool operator==(const LevelVersion &) const = default;
};

// `Data`.`DataPacks`: the packs the world has on and off, by the game's
// names ("vanilla", "file/<name>" for an entry of the world's datapacks
// folder). The game writes them; the launcher only reads them.
struct LevelDataPacks {
  std::vector<std::string> enabled;
  std::vector<std::string> disabled;
  bool operator==(const LevelDataPacks &) const = default;
};

// `Data` of level data; absent fields are none (LevelName: empty).
struct LevelData {
  std::string level_name;
  std::optional<LevelVersion> version;
  std::optional<std::int64_t> last_played; // milliseconds since 1970
  // None when the world has no lists, or lists of another shape than the
  // game writes (a compound of two lists of strings).
  std::optional<LevelDataPacks> data_packs;
  bool operator==(const LevelData &) const = default;
};

// True when the world keeps the pack of this datapacks-folder entry off:
// its name is among the world's disabled packs and not among its enabled
// ones (the game turns on what the enabled list names first). `filename` is
// the entry's name as on disk; an archive's ".disabled" suffix is not part
// of the game's name.
bool disabled_by_world(const LevelDataPacks &packs, std::string_view filename, bool is_folder);

// Reads one NBT document as the level root: a named root compound whose
// `Data` compound holds `LevelName` (String), `Version` (Compound with
// `Name`), `LastPlayed` (Byte, Short, Int or Long) and `DataPacks`. Other
// keys are skipped; a listed key twice in one compound, a listed key of
// another type (but `DataPacks`, whose odd shapes only leave it none), a
// missing `Version`.`Name`, or anything the reader refuses throws
// core::NbtError.
LevelData read_level_data(core::NbtReader &reader);
// Sizes of level data no world reaches: the game keeps a few kilobytes there
// (a heavily modded world's registries, a few megabytes), so a file past
// these is refused before it costs the listing more than milliseconds.
inline constexpr std::uint64_t level_file_limit = std::uint64_t{4} << 20;      // compressed
inline constexpr std::uint64_t level_document_limit = std::uint64_t{16} << 20; // decompressed

// level.dat read from a gzip file (a plain file is refused), within the
// limits above.
LevelData read_level_file(const std::filesystem::path &path);
// A world folder's level data: level.dat, else level.dat_old, else none.
std::optional<LevelData> read_world_level(const std::filesystem::path &world_dir);

// Icons up to this size are sent (1 MiB).
inline constexpr std::uint64_t world_icon_limit = 1048576;

struct WorldSummary {
  std::string id;
  std::string name;
  std::string game;
  std::optional<std::string> icon_data_url;
  std::optional<std::int64_t> modified_at; // seconds since 1970
  std::uint64_t datapack_count = 0;
  bool supports_datapacks = false;
  bool operator==(const WorldSummary &) const = default;
};

// The reply form: every key in field order, absent values as null.
const json::Record<WorldSummary> &json_record(json::Tag<WorldSummary>);

// One world folder: level.dat (else level.dat_old) with the instance's game
// version as the fallback. `folder_mtime` is the folder's last-write time
// in seconds since 1970 (none before). Never fails.
WorldSummary read_world_info(const std::filesystem::path &world_dir, std::string_view id,
                             std::optional<std::int64_t> folder_mtime,
                             std::string_view instance_game);

// The worlds in <instance>/saves, most recently played first (none last),
// then by name. An unreadable saves folder gives none.
std::vector<WorldSummary> list_world_summaries(const std::filesystem::path &instance_dir,
                                               std::string_view instance_game);

// Whether a game version has data packs, for every form of name the
// publisher gives: a weekly snapshot (YYwWWx) from 17w43a on; any other name
// by the release number it starts with (major.minor, whatever follows:
// ".2", "-pre1", " Pre-Release 1", "-rc1", "-snapshot-1", "-pre-1",
// "-rc-1"), from 1.13 on, the year-numbered releases (26.1) included.
bool game_supports_datapacks(std::string_view game);

// <instance>/saves/<world> once the name is one plain folder name, the folder
// is no link and exists: "world must be a plain directory name", "world
// escaped saves directory", "world links are not allowed", "world {} does not
// exist".
std::filesystem::path resolve_world_dir(const std::filesystem::path &instance_dir,
                                        std::string_view world);
// The world's datapacks folder, created when missing: the errors of
// resolve_world_dir, "datapacks links are not allowed", "creating {}".
std::filesystem::path ensure_world_datapacks_dir(const std::filesystem::path &instance_dir,
                                                 std::string_view world);
// The world's content key "datapack:{world}"; "invalid world name" unless
// the name is one folder of saves.
std::string world_datapack_scope(std::string_view world);

} // namespace tolva::content
