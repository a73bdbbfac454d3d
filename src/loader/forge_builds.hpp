// Which Forge and NeoForge builds exist for a game version, the published
// record of one Forge build (its installer jar and that jar's SHA-1), and the
// address of a build's installer on the loader's Maven repository.
#pragma once

#include "core/record.hpp"
#include "install/spec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolva::store {
struct Store;
}
namespace tolva::core {
class CancelToken;
}

namespace tolva::loader {

struct ForgeFile {
  std::string format;   // "jar", "zip", ...
  std::string category; // "installer", "universal", ...
  std::optional<std::string> hash;

  bool operator==(const ForgeFile &) const = default;
};

// One element of the mirror's Forge build list.
struct ForgeBuild {
  std::string version;
  std::optional<std::string> branch;
  std::vector<ForgeFile> files;

  bool operator==(const ForgeBuild &) const = default;
};

const json::Record<ForgeFile> &json_record(json::Tag<ForgeFile>);
const json::Record<ForgeBuild> &json_record(json::Tag<ForgeBuild>);

// The first file of the build with category "installer" and format "jar";
// only when that one carries a hash does the build offer an installer.
const ForgeFile *installer_file(const ForgeBuild &build);

// The builds of one loader for one game version, newest first (the mirror
// lists oldest first). Forge keeps only builds that offer an installer jar;
// elements that do not read are skipped. Through the manifest cache (3600 s).
std::vector<std::string> fetch_loader_builds(const store::Store &store, const std::string &game,
                                             install::ForgeKind kind,
                                             const core::CancelToken *cancel = nullptr);

// The first build in the list whose version is `build` and that offers an
// installer jar.
std::optional<ForgeBuild> find_installer_build(const std::vector<ForgeBuild> &builds,
                                               const std::string &build);

// The Forge record of `build` for `game`; the list is read strictly here, so
// one bad element fails it ("parsing the Forge build list for {}").
std::optional<ForgeBuild> fetch_forge_builds(const store::Store &store, const std::string &game,
                                             const std::string &build,
                                             const core::CancelToken *cancel = nullptr);

// The installer jar's address on the Forge or NeoForge Maven repository.
std::string forge_installer_url(install::ForgeKind kind, const std::string &game,
                                const std::string &build, const std::optional<std::string> &branch);

} // namespace tolva::loader
