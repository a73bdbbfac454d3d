// What the launcher takes out of a Forge or NeoForge installer jar without
// running it: the install profile, the loader's version file, single data
// files for the processors, the libraries shipped under "maven/", and the
// Main-Class of a processor jar. The archive is only ever read.
#pragma once

#include "core/record.hpp"
#include "install/library.hpp"
#include "install/version.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::loader::forge {

// One `data` value of the install profile, per side.
struct SideValue {
  std::string client;
  std::string server;

  bool operator==(const SideValue &) const = default;
};

// One installer step, run as a Java program.
struct Processor {
  std::optional<std::vector<std::string>> sides; // absent: every side
  std::string jar;                               // Maven coordinate
  std::vector<std::string> classpath;            // Maven coordinates
  std::vector<std::string> args;                 // with {VAR} and [coordinate] forms
  std::map<std::string, std::string> outputs;    // file -> expected SHA-1

  bool operator==(const Processor &) const = default;
};

struct InstallProfile {
  std::string version;
  std::string minecraft;
  std::string json; // archive entry of the loader's version file
  std::optional<std::string> path;
  std::map<std::string, SideValue> data;
  std::vector<Processor> processors;
  std::vector<install::Library> libraries;
};

const json::Record<SideValue> &json_record(json::Tag<SideValue>);
const json::Record<Processor> &json_record(json::Tag<Processor>);
const json::Record<InstallProfile> &json_record(json::Tag<InstallProfile>);

// `install_profile.json` and the version file it names, both streamed out of
// the archive. Fails with "installer has no install_profile.json (pre-1.13
// installers do not)", "parsing install_profile.json", "installer has no {}"
// and "parsing the installer's version JSON", each over its cause.
std::pair<InstallProfile, install::Version>
read_install_profile(const std::filesystem::path &installer_jar);

// The manifest's Main-Class, continuation lines joined. Fails with "{} has
// no manifest" and "{} declares no Main-Class".
std::string read_jar_main_class(const std::filesystem::path &jar);

// Writes one entry (leading "/" dropped) into `target_folder` as a single
// file whose name is the entry name with "/" turned into "_"; returns its
// path. Never follows a link at the target.
std::filesystem::path extract_installer_entry(const std::filesystem::path &installer_jar,
                                              std::string_view entry_name,
                                              const std::filesystem::path &target_folder);

// The cleaned relative path of an archive entry name, or none when the entry
// must be skipped: a NUL, or a ".." above the top. Root and drive prefixes,
// "." and empty components are dropped; "/" and "\" both separate.
std::optional<std::vector<std::string>> clean_entry_components(std::string_view name);

// Every file entry below "maven/" written under `libraries` by the rest of
// its path; entries that would leave it are skipped. Returns the files
// written.
std::uint64_t extract_installer_maven(const std::filesystem::path &installer_jar,
                                      const std::filesystem::path &libraries);

} // namespace tolva::loader::forge
