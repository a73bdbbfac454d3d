// Text rules shared by installs, loaders and the launch: where a Maven
// coordinate lives in a repository, and how launch argument templates are
// filled in.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::install {

// "group:artifact:version[:classifier][@extension]" to
// "group/as/folders/artifact/version/artifact-version[-classifier].extension"
// (always "/"). The extension is everything after the first "@" (default
// "jar", possibly empty); parts after the fourth are ignored; fewer than three
// parts give none. Empty parts are kept as they are. Never fails.
std::optional<std::string> maven_coordinate_path(std::string_view coordinate);

using PlaceholderValues = std::map<std::string, std::string, std::less<>>;

// Fills "${name}" placeholders of one argument template in a single pass from
// left to right: each placeholder whose name is known is replaced once by its
// value, and a value is never scanned again, so a value that itself contains
// "${...}" (a player name, a path) comes out as it is. Unknown names, "$ {x}"
// and "${ x }" stay unchanged.
std::string substitute_placeholders(std::string_view template_text,
                                    const PlaceholderValues &values);

} // namespace tolva::install
