// A world's data packs: the guard against changing them while the game
// runs, the world's target (folder, game version, content key), the listing,
// enabling and removal through the instance-content routines aimed at the
// world, the import of a picked ZIP (one data pack, or a bundle of packs with
// the world's resource pack), and the activation of a pack staged in the
// instance's own datapacks folder.
//
// Every path is built from one plain name inside a folder that was checked
// to be no link; archive entries become plain files and folders only (never
// links), are unpacked into a staging folder first, and their bytes are
// capped.
#pragma once

#include "core/game_slot.hpp"
#include "core/json.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::content {

// Bytes one import may unpack from its archive in all (2 GiB).
inline constexpr std::uint64_t datapack_import_byte_limit = std::uint64_t{2} << 30;

// "datapacks cannot be changed while Minecraft is running" while the game
// slot holds a process. A look, not a reservation.
void ensure_game_not_running(core::GameSlot &game);

struct WorldDatapackTarget {
  std::filesystem::path world_dir;
  std::string game;
  std::string content_key;
};

// The instance, then "Minecraft {} does not support datapacks", then the
// world and datapacks folder rules (the folder is created when missing),
// then the content key.
WorldDatapackTarget world_datapacks_dir(const store::Store &store, std::int64_t instance_id,
                                        std::string_view world);

// ".tolva-{pid}-{nanoseconds since 1970}-{tag}".
std::string import_temp_name(std::string_view tag);

// Game versions "26.", "27." and "28." keep a bundle's resource pack in the
// world's resourcepacks folder; others in the world folder.
bool uses_world_resourcepacks_folder(std::string_view game);

// The components of an archive entry's name ("/" and "\" separate): a leading
// root or drive dropped, "." dropped, ".." removing the component before it.
// None for a name holding NUL or a ".." with nothing before it; a name of
// no component at all gives an empty list.
std::optional<std::vector<std::string>> safe_archive_path(std::string_view name);

// Adds what the ZIP at `source` holds to the world; gives the names placed
// in its datapacks folder.
std::vector<std::string> import_datapack_zip(const std::filesystem::path &instance_dir,
                                             std::string_view world,
                                             const std::filesystem::path &source,
                                             std::string_view game);

// Links (or, where that fails, copies) <instance>/datapacks/<filename> into
// the world's datapacks folder; a pack of that name already there stays.
void activate_staged_datapack_file(const std::filesystem::path &instance_dir,
                                   std::string_view world, std::string_view filename);

// The command bodies.
Json world_datapacks(const store::Store &store, std::int64_t instance_id, std::string_view world);
Json set_world_datapack_enabled(const store::Store &store, core::GameSlot &game,
                                std::int64_t instance_id, std::string_view world,
                                std::string_view filename, bool enabled);
Json remove_world_datapack(const store::Store &store, core::GameSlot &game,
                           std::int64_t instance_id, std::string_view world,
                           std::string_view filename);
Json open_world_datapacks(const store::Store &store, std::int64_t instance_id,
                          std::string_view world);
Json import_world_datapack(const store::Store &store, core::GameSlot &game,
                           std::int64_t instance_id, std::string_view world,
                           const std::string &source);
Json activate_staged_datapack(const store::Store &store, core::GameSlot &game,
                              std::int64_t instance_id, std::string_view world,
                              std::string_view filename);

} // namespace tolva::content
