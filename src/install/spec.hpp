// The install and launch target, and the running platform as version-file
// rules see it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolva::install {

struct Spec {
  std::optional<std::string> name;
  std::string game;                  // the game version id
  std::optional<std::string> loader; // absent: no mod loader
  std::optional<std::string> loader_version;
};

struct PlatformInfo {
  std::string name;
  std::string arch;
  std::string version;
};

// The platform this program runs on: "linux", "x86_64" and an empty version.
PlatformInfo current_platform();

// The folder of the spec's instance under "instances" of the data root. Only
// computes the path; touches nothing on disk.
std::filesystem::path instance_dir_for_spec(const std::filesystem::path &root, const Spec &spec);

} // namespace tolva::install
