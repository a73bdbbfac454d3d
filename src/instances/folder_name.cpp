#include "instances/folder_name.hpp"

namespace tolva::instances {

namespace {

bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// Length of the UTF-8 sequence that starts with `lead`. A byte that cannot
// start a sequence counts as one character, so malformed input still maps
// every byte to some output instead of being dropped.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  if (lead >= 0xE0) {
    return lead <= 0xEF ? 3 : 1;
  }
  if (lead >= 0xC2) {
    return 2;
  }
  return 1;
}

} // namespace

std::string instance_folder_name(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      mapped.push_back(kept(c) ? static_cast<char>(c) : '-');
      ++i;
      continue;
    }
    std::size_t length = sequence_length(c);
    std::size_t taken = 1;
    while (taken < length && i + taken < name.size() &&
           (static_cast<unsigned char>(name[i + taken]) & 0xC0) == 0x80) {
      ++taken;
    }
    mapped.push_back('-');
    i += taken;
  }
  auto trimmed = [](char c) { return c == '-' || c == '.'; };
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

} // namespace tolva::instances
