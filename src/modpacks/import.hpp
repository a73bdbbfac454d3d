// Opening a local .mrpack: every format rule checked, nothing written or
// downloaded, and the preview the user sees before installing.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "install/loader_kind.hpp"
#include "modpacks/format.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva::modpacks {

struct OverrideEntry {
  std::string entry_name;  // full name in the archive
  std::string layer;       // "overrides" or "client-overrides"
  std::string path;        // normalised, relative to the layer folder
  std::uint64_t index = 0; // position in the ZIP directory
  std::uint64_t size = 0;  // recorded uncompressed size
};

struct PackLoader {
  std::string minecraft;
  install::LoaderKind loader = install::LoaderKind::vanilla; // never OptiFine
  std::optional<std::string> loader_version;
};

struct InspectedFile {
  std::string path; // as written in the manifest
  std::uint64_t size = 0;
  bool optional = false;
  std::uint64_t downloads = 0;
};

struct ModpackLayerFile {
  std::string path;
  std::string layer;
  std::uint64_t size = 0;
};

struct ModpackInspection {
  std::string source;
  std::uint32_t format_version = 0;
  std::string game;
  std::string version_id;
  std::string name;
  std::optional<std::string> summary;
  std::string minecraft;
  install::LoaderKind loader = install::LoaderKind::vanilla;
  std::optional<std::string> loader_version;
  std::vector<InspectedFile> files;
  std::vector<InspectedFile> optional_files;
  std::vector<ModpackLayerFile> overrides;
  std::uint64_t total_size = 0;
  std::vector<std::string> warnings;
};

struct MrpackImport {
  std::filesystem::path archive_path;
  Manifest manifest;
  std::string manifest_bytes; // exactly as stored in the archive
  std::vector<ManifestFile> files;
  std::vector<OverrideEntry> overrides; // "overrides" first, then "client-overrides"
  ModpackInspection inspection;
};

// The game version and loader the manifest's dependencies declare.
PackLoader mrpack_dependencies_to_loader(const Manifest &manifest);

MrpackImport mrpack_import(const std::filesystem::path &archive);
ModpackInspection inspect_mrpack(const std::filesystem::path &archive);

// The reply forms: keys in field order, absent texts as null.
const json::Record<InspectedFile> &json_record(json::Tag<InspectedFile>);
const json::Record<ModpackLayerFile> &json_record(json::Tag<ModpackLayerFile>);
const json::Record<ModpackInspection> &json_record(json::Tag<ModpackInspection>);

} // namespace tolva::modpacks
