// The Forge and NeoForge install flow (its entry point is `install_forge`) and
// its own steps: the checked installer source, the
// launcher's own download of the client mappings, and the values recorded in
// `forge-setup.json`.
#pragma once

#include "install/instance_records.hpp"
#include "install/progress.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"
#include "loader/forge/processors.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolva::store {
struct Store;
}
namespace tolva::core {
class CancelToken;
}

namespace tolva::loader::forge {

// The SHA-1 that the NeoForge Maven repository publishes beside an artifact
// ("{url}.sha1"). The repository itself is asked first: when it answers, its
// digest decides, so a mirror cannot pair a swapped installer with a checksum
// of its own. A player who reaches only the mirror (the reason it exists) gets
// the mirror's copy of the same file. Fails with "{} has no published SHA-1;
// refusing unverified download" (the installer address) when no source gives
// one or it is not 40 hexadecimal digits.
std::string fetch_published_sha1(const store::Store &store, const std::string &url,
                                 const core::CancelToken *cancel = nullptr);

// Stands in for the installer's own DOWNLOAD_MOJMAPS step: the client
// mappings named by the game's version file, only with a published SHA-1 and
// size, through the verified store, copied to the output the step names.
void fetch_client_mappings(const store::Store &store, const ResolvedProcessor &processor,
                           const install::Version &game_version,
                           const std::filesystem::path &libraries,
                           const core::CancelToken *cancel = nullptr);

// The `extra_classpath` of the record: `MC_EXTRA` when it names a regular
// file inside the instance folder.
std::vector<std::string> forge_extra_classpath(const ProcessorVariables &variables,
                                               const std::filesystem::path &instance);

// A path as record text; fails with "path contains invalid UTF-8 characters".
std::string record_path_text(const std::filesystem::path &path);

// The version file embedded in a Forge or NeoForge installer jar.
install::Version read_installer_version(const std::filesystem::path &installer_jar);

// The Forge or NeoForge install into the target's instance folder; returns the
// merged version file it laid out.
install::Version install_forge(const store::Store &store, const install::Spec &spec,
                               const install::Version &vanilla,
                               const install::ProgressContext &progress, install::ForgeKind kind);

} // namespace tolva::loader::forge
