// The install and launch target, and the running platform as version-file
// rules see it.
#pragma once

#include "core/json.hpp"
#include "core/platform.hpp"
#include "install/loader_kind.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::install {

struct Spec {
  std::optional<std::string> name;
  std::string game;                  // the game version id
  std::optional<std::string> loader; // absent: no mod loader
  std::optional<std::string> loader_version;

  bool operator==(const Spec &) const = default;
};

using core::current_platform;
using core::PlatformInfo;

// Reads a spec from a command argument: an object with the keys `game`
// (required), `loader`, `loader_version` and `name` (optional text; null is
// absent), other keys ignored; then checks it with `check_spec`. Throws
// json::ReadError for the shape and Error for the check.
Spec read_spec(const Json &value);

// Refuses a spec whose texts could leave their folder when they name one: an
// empty `game`, and a `game`, `loader` or `loader_version` that contains "/",
// "\", ":", NUL or another control character, or that is "." or "..". An
// empty `loader` or `loader_version` passes.
void check_spec(const Spec &spec);

// True when `text` may stand alone as one folder or file name: not empty,
// not "." or "..", and free of "/", "\", ":" and control characters.
bool is_plain_name(std::string_view text);

// The kind `loader` names exactly; none when it is absent or names no kind.
std::optional<LoaderKind> loader_kind(const Spec &spec);

// Forge or NeoForge when `loader` names exactly one of them.
std::optional<ForgeKind> forge_kind(const Spec &spec);

// The folder name of the target's instance: `instance_folder_name` of `name`
// when present, else `game` alone without a loader, else "{game}-{loader}".
// A text that is not a plain name (a spec that skipped `check_spec`) is
// cleaned with `instance_folder_name` instead, so the folder always stays
// directly inside "instances".
std::string instance_dir_name(const Spec &spec);

// The folder of the target's instance under "instances" of the data root. Only
// computes the path; touches nothing on disk.
std::filesystem::path instance_dir_for_spec(const std::filesystem::path &root, const Spec &spec);

// True exactly when the target's loader is present and names OptiFine.
bool is_optifine(const Spec &spec);

} // namespace tolva::install
