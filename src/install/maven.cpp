/*
 * Two text scanners that work from left to right over views of their input and touch no files or
 * shared state. One splits a coordinate at its colons and lays the parts out as a repository path;
 * the other copies a template and swaps known names for values.
 */
#include "install/maven.hpp"

#include <array>

namespace tolva::install {

std::optional<std::string> maven_coordinate_path(std::string_view coordinate) {
  std::string_view extension = "jar";
  // Cut off before the split, so a ":" after the "@" is never taken for a part separator.
  if (const std::size_t at = coordinate.find('@'); at != std::string_view::npos) {
    extension = coordinate.substr(at + 1);
    coordinate = coordinate.substr(0, at);
  }
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  // "a.b:c:1:x:y" fills the array with "a.b", "c", "1" and "x" and stops there; the path becomes
  // "a/b/c/1/c-1-x.jar".
  while (count < parts.size()) {
    const std::size_t colon = coordinate.find(':', start);
    if (colon == std::string_view::npos) {
      parts[count++] = coordinate.substr(start);
      break;
    }
    parts[count++] = coordinate.substr(start, colon - start);
    start = colon + 1;
  }
  if (count < 3) {
    return std::nullopt;
  }
  const std::string_view group = parts[0];
  const std::string_view artifact = parts[1];
  const std::string_view version = parts[2];
  std::string path;
  path.reserve(coordinate.size() * 2 + extension.size() + 8);
  for (const char c : group) {
    path.push_back(c == '.' ? '/' : c);
  }
  path.append("/").append(artifact).append("/").append(version).append("/");
  path.append(artifact).append("-").append(version);
  if (count == 4) {
    path.append("-").append(parts[3]);
  }
  path.append(".").append(extension);
  return path;
}

std::string substitute_placeholders(std::string_view template_text,
                                    const PlaceholderValues &values) {
  std::string out;
  out.reserve(template_text.size());
  std::size_t pos = 0;
  while (pos < template_text.size()) {
    const std::size_t open = template_text.find("${", pos);
    if (open == std::string_view::npos) {
      break;
    }
    const std::size_t close = template_text.find('}', open + 2);
    if (close == std::string_view::npos) {
      break;
    }
    auto it = values.find(template_text.substr(open + 2, close - open - 2));
    if (it == values.end()) {
      // Not a known name: keep the "$" and look again from the next byte, so
      // "${x${name}" still fills the inner placeholder.
      out.append(template_text.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(template_text.substr(pos, open - pos));
    out.append(it->second);
    pos = close + 1;
  }
  // Copies what follows the last replacement, an unclosed "${" included. After a placeholder at
  // the very end, pos equals the size and substr gives an empty view.
  out.append(template_text.substr(pos));
  return out;
}

} // namespace tolva::install
