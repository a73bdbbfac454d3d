// The launch's view of a merged version file, and the shared version-file
// rules (rule evaluation, one-pass placeholder substitution) as the command
// line uses them.
#pragma once

#include "install/rules.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"
#include "launch/command_line.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace tolva::launch {

// The fields the command line reads; the logging configuration is named by
// its place in the verified store under `store_dir` (the store's own
// "not store-carried" when the store does not carry its URL).
VersionArguments version_arguments(const install::Version &version,
                                   const std::filesystem::path &store_dir);

// Argument entries are allowed by `install::rules_allow` on `platform` with
// no features set (so demo, custom-resolution and quick-play entries stay
// out); rules that cannot be read count as none. Placeholders are filled by
// `install::substitute_placeholders`.
ArgumentRules shared_argument_rules(const install::PlatformInfo &platform);

// The URL of a library's main artifact: its `downloads.artifact`, else one
// made from its Maven base and coordinate; nothing when there is none.
using ArtifactUrl = std::function<std::optional<std::string>(const install::Library &)>;

// The class path: every library its rules allow (natives-only ones left
// out), from `libraries_dir` when the file is there, else from the verified
// store when it is there; then the client jar when asked for ("version {} has
// no client download", "client jar is not a store-carried URL"). Missing
// libraries are left out without an error.
std::vector<std::filesystem::path>
build_classpath(const install::Version &version, const std::filesystem::path &store_dir,
                const install::PlatformInfo &platform,
                const std::optional<std::filesystem::path> &libraries_dir, bool include_client_jar,
                const ArtifactUrl &artifact_url);

// ";" on Windows, ":" elsewhere.
std::string_view classpath_separator(const install::PlatformInfo &platform);

} // namespace tolva::launch
