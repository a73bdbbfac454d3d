// Server address texts as the user types them or a record holds them: a host
// with an optional port, an IPv6 address in brackets, or a bare IPv6 address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::servers::ping {

inline constexpr std::uint16_t default_port = 25565;
// The longest address text accepted, in bytes after trimming.
inline constexpr std::size_t max_address_bytes = 512;

struct ServerAddress {
  std::string host; // exactly as it stood between the delimiters
  std::uint16_t port = default_port;
};

// Trims Unicode white space and splits the text into host and port. The host
// is neither validated nor resolved here. Fails with exactly one of:
// "invalid server address", "invalid IPv6 address", "invalid port",
// "empty hostname", "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
ServerAddress parse_server_address(std::string_view text);

} // namespace tolva::servers::ping
