#include "install/folder_name.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

namespace tolva::install {

namespace {

bool kept(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
         c == U'_' || c == U'.';
}

} // namespace

std::string instance_folder_name(std::string_view name) {
  // One output byte per scalar value: a kept character is ASCII, anything
  // else (an invalid UTF-8 subsequence included) is one "-".
  std::string mapped;
  mapped.reserve(name.size());
  for (char32_t c : core::utf8_scalars(name)) {
    mapped.push_back(kept(c) ? static_cast<char>(c) : '-');
  }
  const std::string_view trimmed = core::trim_ascii_view(mapped, "-.");
  if (trimmed.empty()) {
    return "instance";
  }
  return std::string(trimmed);
}

std::string numbered_folder_name(std::string_view folder, int n) {
  return n <= 1 ? std::string(folder) : fmt::format("{}-{}", folder, n);
}

} // namespace tolva::install
