// Build lists of the loaders that come from the loader mirror: the Forge and
// NeoForge builds of a game version (newest first), the published record of
// one Forge build with its installer hash, the installer addresses on the two
// Maven repositories, and the OptiFine builds of a game version in the order
// they are offered.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::loader {

// ------------------------------------------------------------ Forge, NeoForge

struct ForgeFile {
  std::string format;   // file extension, such as "jar"
  std::string category; // such as "installer"
  std::optional<std::string> hash;
};

struct ForgeBuild {
  std::string version;
  std::optional<std::string> branch;
  std::vector<ForgeFile> files;
};

const json::Record<ForgeFile> &json_record(json::Tag<ForgeFile>);
const json::Record<ForgeBuild> &json_record(json::Tag<ForgeBuild>);

// The first of the build's files whose category is exactly "installer" and
// whose format is exactly "jar"; none when there is no such file.
const ForgeFile *installer_file(const ForgeBuild &build);
// True when the installer file exists and has a hash. Only the first
// matching file counts.
bool offers_installer_jar(const ForgeBuild &build);

// The lenient walk over a Forge list: every element that reads as a
// `ForgeBuild` and offers an installer jar, in list order; the others are
// skipped without a message.
std::vector<ForgeBuild> read_forge_build_list(const Json &list);
// The `version` of each build, in order.
std::vector<std::string> collect_build_versions(const std::vector<ForgeBuild> &builds);
// The text `version` of each element that is an object holding one, in order.
std::vector<std::string> collect_version_fields(const Json &list);

// The builds of Forge (or NeoForge) for a game version, newest first, from
// "{loader_mirror_base}/forge/minecraft/{game}" (".../neoforge/list/{game}")
// through the manifest cache. An empty list is no error. Failures: "listing
// {loader} builds for {game}", "parsing the {loader} build list", "the
// {loader} build list is not an array" (loader "forge" or "neoforge").
std::vector<std::string> fetch_loader_builds(const store::Store &store, std::string_view game,
                                             bool neoforge,
                                             const core::CancelToken *cancel = nullptr);

// The first build of the list whose version is exactly `build` and that
// offers an installer jar.
std::optional<ForgeBuild> find_installer_build(const std::vector<ForgeBuild> &builds,
                                               std::string_view build);

// The Forge build record of `build` that offers an installer jar, from the
// same cached list, read strictly. Failures: "listing Forge builds for
// {game}", "parsing the Forge build list for {game}".
std::optional<ForgeBuild> fetch_forge_builds(const store::Store &store, std::string_view game,
                                             std::string_view build,
                                             const core::CancelToken *cancel = nullptr);

// The installer jar's address on the Forge or NeoForge Maven repository. A
// NeoForge build that starts with "{game}-" belongs to the early line
// published as "net/neoforged/forge". A non-empty branch is added to a Forge
// build as "-{branch}". The texts are checked as plain version texts first.
std::string forge_installer_url(bool neoforge, std::string_view game, std::string_view build,
                                const std::optional<std::string> &branch);

// The game version a NeoForge release belongs to: "1.20.1-47.1.3" gives
// "1.20.1", "20.4.237" gives "1.20.4", "21.0.5" gives "1.21", "26.1.0.5"
// gives "26.1"; none for texts that follow neither scheme.
std::optional<std::string> neoforge_game_version(std::string_view version);

// ------------------------------------------------------------------ OptiFine

// One element of the mirror's OptiFine build list (read as "struct Build").
struct OptiFineBuild {
  std::string mcversion;
  std::string patch;
  std::string type;
  std::string filename;
};

const json::Record<OptiFineBuild> &json_record(json::Tag<OptiFineBuild>);

// "{type}_{patch}", the name a user picks and the lists show.
std::string optifine_build_name(const OptiFineBuild &build);
// A file name starting with "preview_" or a patch starting with "pre".
bool is_preview_build(const OptiFineBuild &build);

// Releases before previews, each group by `patch` in descending byte order
// (a prefix after the longer text); equal keys keep their order.
void sort_optifine_builds(std::vector<OptiFineBuild> &builds);

// The OptiFine builds of a game version from
// "{loader_mirror_base}/optifine/{game}" through the manifest cache, sorted
// as above. Failures: "listing OptiFine builds for {game}", "parsing the
// OptiFine build list for {game}".
std::vector<OptiFineBuild> fetch_optifine_builds(const store::Store &store, std::string_view game,
                                                 const core::CancelToken *cancel = nullptr);

} // namespace tolva::loader
