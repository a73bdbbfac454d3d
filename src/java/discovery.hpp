// The Java programs on this machine: the probe of one program ("-version"
// and its banner), the major version in a banner, and the discovery of every
// installed runtime in the usual places.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/system.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::java {

struct JavaInstallation {
  std::filesystem::path path;
  std::uint32_t major = 0;
  std::string banner;

  bool operator==(const JavaInstallation &) const = default;
};

// The reply form: "path", "major", "banner"; the path as text, invalid UTF-8
// as U+FFFD.
const json::Record<JavaInstallation> &json_record(json::Tag<JavaInstallation>);

// The program's file name inside a Java home's "bin".
inline constexpr std::string_view java_program_name = "java";

// The major version of a "-version" banner: the text between the first two
// double quotes, its first field (fields end at ".", "-" or "_"), and for the
// old "1.x" scheme the second field.
std::optional<std::uint32_t> parse_java_major(std::string_view banner);

// The banner of a "-version" run's standard error: the first line that holds
// `version "` (so a notice about picked-up options printed before it does not
// hide the Java), else the first line; trimmed, decoded lossily.
std::string java_banner(std::string_view standard_error);

// Runs the program with "-version" (no shell, empty stdin) for at most
// `limit`, then kills it. Nothing when it cannot start, runs too long or
// prints no parsable banner. The path is kept as given.
std::optional<JavaInstallation>
java_version_probe(const std::filesystem::path &program,
                   std::chrono::milliseconds limit = std::chrono::seconds(15));

// The probe's time limit: 15 s unless a test configuration shortens it.
std::chrono::milliseconds java_probe_limit();

// How a program is probed: `java_version_probe` itself, or one that keeps
// its results (`remembered_java_probe`).
using JavaProbe = std::function<std::optional<JavaInstallation>(
    const std::filesystem::path &program, std::chrono::milliseconds limit)>;

// Appends the three places of the program inside one Java home.
void java_candidate_in(std::vector<std::filesystem::path> &candidates,
                       const std::filesystem::path &folder);

// The subfolders of `folder` in listing order; symbolic links do not count.
std::vector<std::filesystem::path> subdirectories(const std::filesystem::path &folder);

struct DiscoveryPlaces {
  core::EnvLookup env;                        // JAVA_HOME and PATH
  std::vector<std::filesystem::path> vendors; // Java homes one level down
};

// The places of this machine: the process environment and /usr/lib/jvm.
DiscoveryPlaces system_places();

// Candidates in order: $JAVA_HOME/bin/java, each absolute PATH entry (empty
// and relative entries skipped), two levels below every extra folder, one
// level below every vendor folder.
std::vector<std::filesystem::path>
java_candidates(const std::vector<std::filesystem::path> &extra_folders,
                const DiscoveryPlaces &places);

// Every candidate that exists is canonicalised, probed once per canonical
// path, and kept when it reports a major; stable-sorted by major. Never fails.
std::vector<JavaInstallation>
find_java_installations(const std::vector<std::filesystem::path> &extra_folders,
                        const DiscoveryPlaces &places = system_places(),
                        const JavaProbe &probe = java_version_probe);

// The first installation of `major` that `find_java_installations` would
// list, found by probing candidates in order only until one fits.
std::optional<JavaInstallation>
first_java_of_major(std::uint32_t major, const std::vector<std::filesystem::path> &extra_folders,
                    const DiscoveryPlaces &places, const JavaProbe &probe = java_version_probe);

} // namespace tolva::java
