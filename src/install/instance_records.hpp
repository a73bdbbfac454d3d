// What an install leaves in an instance folder besides the game's files: the
// loader records (`forge-setup.json`, `optifine-version.json`), the record of
// a completed install, and the guard against an unfinished modpack install.
#pragma once

#include "core/record.hpp"
#include "install/spec.hpp"
#include "install/version.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
class Connection;
} // namespace tolva::store

namespace tolva::install {

// The record of `forge-setup.json`, written by the Forge, NeoForge and
// OptiFine installs with two-space indentation; every key is required.
struct ForgeSetup {
  std::string libraries;                    // folder of the loader's own libraries
  std::vector<std::string> extra_classpath; // files the launch adds to the class path
  bool include_client_jar = false;
  std::string installer_url; // its verified copy is the installer jar
  std::string build;

  bool operator==(const ForgeSetup &) const = default;
};
const json::Record<ForgeSetup> &json_record(json::Tag<ForgeSetup>);

// The stored folder name of the instance called exactly `name`, if any.
std::optional<std::string> find_instance_folder(store::Connection &conn, std::string_view name);

std::filesystem::path instance_dir_for_spec(const store::Store &store, const Spec &spec);
std::filesystem::path forge_setup_path(const store::Store &store, const Spec &spec);
std::filesystem::path optifine_version_path(const store::Store &store, const Spec &spec);

// The instance's ForgeSetup, or nothing for any problem (no file, unreadable,
// not JSON, a key missing or repeated, trailing text).
std::optional<ForgeSetup> read_forge_setup(const store::Store &store, const Spec &spec);

// Writes the record to `forge_setup_path` as pretty JSON (two-space indent,
// no trailing newline) in one write that creates or truncates the file, never
// through a link. A path that is not valid UTF-8 fails with "path contains
// invalid UTF-8 characters"; a failed write is the plain OS error.
void write_forge_setup(const store::Store &store, const Spec &spec, const ForgeSetup &setup);
// The same for any file the loaders write for themselves in the instance
// folder (`optifine-version.json`).
void write_loader_file(const std::filesystem::path &path, std::string_view bytes);

inline constexpr std::string_view unfinished_modpack_text =
    "Modpack installation is incomplete. Wait for installation to finish, or remove the "
    "interrupted instance and install the pack again.";

// Fails with the text above when a modpack operation of the target's instance
// (its `instances` row by exact folder name) is in any state but "complete";
// a database failure passes through with the database's message.
void ensure_no_unfinished_modpack(const store::Store &store, const Spec &spec);

// The last step of a successful install: which target the instance folder
// now holds complete. `version_id` is the id of the version file the install
// laid out (the loader step's merged file for Forge, NeoForge and OptiFine).
struct InstallRecord {
  std::string game;
  std::optional<std::string> loader;
  std::optional<std::string> loader_version;
  std::string version_id;

  bool operator==(const InstallRecord &) const = default;
};
const json::Record<InstallRecord> &json_record(json::Tag<InstallRecord>);

// "{instance}/.tolva-install.json".
std::filesystem::path install_record_path(const store::Store &store, const Spec &spec);
// Written through a temporary file renamed into place, so it is absent or
// whole; one lost to a power cut reads as "not installed", never the reverse.
void write_install_record(const store::Store &store, const Spec &spec,
                          const std::string &version_id);
// Nothing when absent or unreadable.
std::optional<InstallRecord> read_install_record(const store::Store &store, const Spec &spec);
// A missing record is fine.
void remove_install_record(const store::Store &store, const Spec &spec);
// True when the record names this target's game and loader and `version_id`.
bool install_record_matches(const InstallRecord &record, const Spec &spec,
                            const std::string &version_id);

} // namespace tolva::install
