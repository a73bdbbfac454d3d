/*
 * Splits a server address text into host and port, without looking the host up. Brackets are tried
 * first, because the colons inside them belong to the host; otherwise the number of colons decides
 * whether a port is present. Port text goes through parse_port, and every rejection leaves as a
 * thrown failure.
 */
#include "servers/ping/address.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <algorithm>

namespace tolva::servers::ping {

namespace {

// A decimal 16-bit port with one optional leading "+", checked digit by digit
// so the first offending character decides the message.
std::uint16_t parse_port(std::string_view text) {
  if (text.empty()) {
    throw failures::ping_port_empty();
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      throw failures::ping_port_bad_digit();
    }
  }
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      throw failures::ping_port_bad_digit();
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value is at most 65535 before the next multiplication and
    // cannot overflow 32 bits: "70000" fails on its fifth digit, while "00080" passes as 80.
    if (value > 65535) {
      throw failures::ping_port_too_large();
    }
  }
  if (value == 0) {
    throw failures::ping_port_invalid();
  }
  return static_cast<std::uint16_t>(value);
}

} // namespace

ServerAddress parse_server_address(std::string_view text) {
  const std::string_view trimmed = core::trim_view(text);
  if (trimmed.empty() || trimmed.size() > max_address_bytes) {
    throw failures::server_address_invalid();
  }
  if (trimmed.front() == '[') {
    const std::size_t close = trimmed.find(']', 1);
    if (close == std::string_view::npos) {
      throw failures::ping_ipv6_invalid();
    }
    ServerAddress address{std::string(trimmed.substr(1, close - 1)), default_port};
    const std::string_view rest = trimmed.substr(close + 1);
    if (rest.empty()) {
      return address;
    }
    if (rest.front() != ':') {
      throw failures::ping_port_invalid();
    }
    address.port = parse_port(rest.substr(1));
    return address;
  }
  const auto colons = std::count(trimmed.begin(), trimmed.end(), ':');
  // Only a single colon separates a port: "::1" has two, so it is all host and gets port 25565, as
  // does a plain name with none.
  if (colons != 1) {
    return ServerAddress{std::string(trimmed), default_port};
  }
  const std::size_t colon = trimmed.find(':');
  if (colon == 0) {
    throw failures::ping_host_empty();
  }
  return ServerAddress{std::string(trimmed.substr(0, colon)),
                       parse_port(trimmed.substr(colon + 1))};
}

} // namespace tolva::servers::ping
