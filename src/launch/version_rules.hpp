// The launch's view of a merged version file, and the shared version-file
// rules (rule evaluation, one-pass placeholder substitution) as the command
// line uses them.
#pragma once

#include "install/rules.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"
#include "launch/command_line.hpp"

namespace tolva::launch {

VersionArguments version_arguments(const install::Version &version);

// Argument entries are allowed by `install::rules_allow` on `platform` with
// no features set (so demo, custom-resolution and quick-play entries stay
// out); rules that cannot be read count as none. Placeholders are filled by
// `loader::substitute_placeholders`.
ArgumentRules shared_argument_rules(const install::PlatformInfo &platform);

// ";" on Windows, ":" elsewhere.
std::string_view classpath_separator(const install::PlatformInfo &platform);

} // namespace tolva::launch
