// URLs as the transfer library reads them: the one URL parser of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::net {

// The URL as the URL parser writes it out (scheme in lower case), when `text`
// parses as an absolute URL; leading and trailing spaces and C0 controls are
// dropped first, as URL parsers do.
std::optional<std::string> parse_url(std::string_view text);
// The scheme of a parsed URL text, in lower case.
std::string url_scheme(std::string_view url);

} // namespace tolva::net
