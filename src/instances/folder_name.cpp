#include "instances/folder_name.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

namespace tolva::instances {

namespace {

bool kept(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
         c == U'_' || c == U'.';
}

bool trimmed(char c) { return c == '-' || c == '.'; }

} // namespace

std::string instance_folder_name(std::string_view name) {
  // One output byte per scalar value: a kept character is ASCII, anything
  // else (an invalid UTF-8 subsequence included) is one "-".
  std::string mapped;
  mapped.reserve(name.size());
  for (char32_t c : core::utf8_scalars(name)) {
    mapped.push_back(kept(c) ? static_cast<char>(c) : '-');
  }
  std::size_t begin = 0;
  std::size_t end = mapped.size();
  while (begin < end && trimmed(mapped[begin])) {
    ++begin;
  }
  while (end > begin && trimmed(mapped[end - 1])) {
    --end;
  }
  if (begin == end) {
    return "instance";
  }
  return mapped.substr(begin, end - begin);
}

std::string numbered_folder_name(std::string_view folder, int n) {
  return n <= 1 ? std::string(folder) : fmt::format("{}-{}", folder, n);
}

} // namespace tolva::instances
