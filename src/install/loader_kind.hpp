// The loader kinds a target or an instance names, and the one table of their
// codes. The codes are what instance rows, install records, arguments and
// replies carry, and they are also the words the Modrinth catalogue and the
// Fabric and Quilt services use for the same loaders. The page reads the same
// list from ui/src/lib/bridge/loaders.json, which a test holds to this table.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tolva::install {

// `vanilla` is the plain game: no loader at all.
enum class LoaderKind { vanilla, fabric, quilt, forge, neoforge, optifine };

struct LoaderName {
  LoaderKind kind;
  std::string_view code;
  bool mod_loader; // loads a "mods" folder
};

// Every kind once, in the order the page offers them.
inline constexpr std::array<LoaderName, 6> loader_names{{
    {LoaderKind::vanilla, "vanilla", false},
    {LoaderKind::fabric, "fabric", true},
    {LoaderKind::quilt, "quilt", true},
    {LoaderKind::forge, "forge", true},
    {LoaderKind::neoforge, "neoforge", true},
    {LoaderKind::optifine, "optifine", false},
}};

std::string_view to_string(LoaderKind kind);
// The kind of a code compared exactly: "Fabric" and " fabric" are none.
std::optional<LoaderKind> parse_loader(std::string_view code);
// True when `code` is exactly the code of `kind`.
bool names_loader(std::string_view code, LoaderKind kind);
// Fabric, Quilt, Forge and NeoForge.
bool is_mod_loader(LoaderKind kind);
// True when `code` is the code of a mod loader.
bool names_mod_loader(std::string_view code);

// The two kinds the Forge installer serves.
enum class ForgeKind { forge, neoforge };

std::optional<ForgeKind> forge_kind(LoaderKind kind);
LoaderKind loader_kind(ForgeKind kind);

} // namespace tolva::install
