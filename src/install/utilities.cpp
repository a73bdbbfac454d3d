#include "install/utilities.hpp"

namespace tolva::install {

std::vector<std::string> collect_install_entries(const std::vector<std::string> &keys,
                                                 const std::map<std::string, std::string> &values) {
  std::vector<std::string> out;
  for (const auto &key : keys) {
    auto found = values.find(key);
    if (found == values.end()) {
      continue;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(found->second, ec)) {
      out.push_back(found->second);
    }
  }
  return out;
}

} // namespace tolva::install
