// The pieces of an OptiFine install that touch the OptiFine jar: its patcher
// run as a Java child process, the launch wrapper it carries, and the version
// file that starts the game through that wrapper.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "loader/optifine/builds.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::loader::optifine {

// Where a file named by outside texts goes below `root`: its folder through
// `core::resolve_inside` (no "..", no link leading out), the last segment a
// plain name. A link at the file itself is left for the writer to replace.
std::filesystem::path place_inside(const std::filesystem::path &root, std::string_view relative);

// Runs `java -cp {optifine_jar} optifine.Patcher {client_jar} {optifine_jar}
// {output_jar}` with its output collected and no time limit. A file already
// at `output_jar` is removed first, so only this run's output counts. Fails
// with "the vanilla client jar is missing: {}", "running optifine.Patcher"
// (start or wait failed) or "OptiFine's patcher failed: {stderr}{stdout}"
// (an exit code other than 0, or no output jar). A cancel kills the patcher's
// process group and throws `Cancelled`.
void run_optifine_patcher(const std::filesystem::path &java,
                          const std::filesystem::path &optifine_jar,
                          const std::filesystem::path &client_jar,
                          const std::filesystem::path &output_jar,
                          const core::CancelToken *cancel = nullptr);

// Unpacks the first root entry "launchwrapper-of-{v}.jar" of the OptiFine jar
// to "{libraries}/optifine/launchwrapper-of/{v}/launchwrapper-of-{v}.jar"
// (never through a link) and returns `v`; nothing when the jar carries none.
// Fails with "opening {}", "reading the OptiFine jar", "writing {}", or an
// unsafe-path error when `v` would leave the libraries folder.
std::optional<std::string> extract_launchwrapper(const std::filesystem::path &optifine_jar,
                                                 const std::filesystem::path &libraries);

// The version file of an OptiFine install, its keys in byte order at every
// level: `arguments` (the tweaker), `id`, `inheritsFrom`, `libraries` (the
// patched jar, then the launch wrapper), `mainClass`.
Json build_optifine_version_json(const Build &build,
                                 const std::optional<std::string> &launchwrapper_version);

} // namespace tolva::loader::optifine
