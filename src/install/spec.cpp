#include "install/spec.hpp"

#include "instances/folder_name.hpp"

namespace tolva::install {

PlatformInfo current_platform() {
  // The build targets Linux on x86-64 only; the version stays empty so the
  // rules that test an OS version match nothing by accident.
  return PlatformInfo{"linux", "x86_64", ""};
}

std::filesystem::path instance_dir_for_spec(const std::filesystem::path &root, const Spec &spec) {
  std::filesystem::path instances = root / "instances";
  if (spec.name) {
    return instances / instances::instance_folder_name(*spec.name);
  }
  if (!spec.loader) {
    return instances / spec.game;
  }
  return instances / (spec.game + "-" + *spec.loader);
}

} // namespace tolva::install
