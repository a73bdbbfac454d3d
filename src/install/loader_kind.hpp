// The loader kinds a target or an instance names, and the one table of their
// codes. The codes are what instance rows, install records, arguments and
// replies carry, and they are also the words the Modrinth catalogue and the
// Fabric and Quilt services use for the same loaders. The page reads the same
// list from ui/src/lib/bridge/loaders.json, which a test holds to this table.
#pragma once

#include "core/record.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tolva::install {

// `vanilla` is the plain game: no loader at all.
enum class LoaderKind { vanilla, fabric, quilt, forge, neoforge, optifine };

struct LoaderName {
  LoaderKind kind;
  std::string_view code;
  bool mod_loader;        // loads a "mods" folder
  std::string_view title; // its own name, as a sentence names it
};

// Every kind once, in the order the page offers them.
inline constexpr std::array<LoaderName, 6> loader_names{{
    {LoaderKind::vanilla, "vanilla", false, "Vanilla"},
    {LoaderKind::fabric, "fabric", true, "Fabric"},
    {LoaderKind::quilt, "quilt", true, "Quilt"},
    {LoaderKind::forge, "forge", true, "Forge"},
    {LoaderKind::neoforge, "neoforge", true, "NeoForge"},
    {LoaderKind::optifine, "optifine", false, "OptiFine"},
}};

std::string_view to_string(LoaderKind kind);
// "Fabric", "NeoForge": the kind's own name.
std::string_view title_of(LoaderKind kind);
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

namespace tolva::json {

// The wire form of a kind: its code as a JSON string. Reading takes exactly a
// code of the table ("unknown variant `{}`, expected one of `vanilla`, ...").
template <> struct Codec<install::LoaderKind> {
  static void read(Input &in, install::LoaderKind &out);
  static void write(Output &out, install::LoaderKind kind);
  static Json wire_type(std::vector<const RecordBase *> &);
};

} // namespace tolva::json
