// Base64 (RFC 4648): the standard alphabet and the URL-safe one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::core {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet ("-" and "_"), without padding unless asked.
std::string base64url_encode(std::string_view bytes, bool pad = false);

// Strict: only the alphabet, the canonical "=" padding, no white space and
// no stray bits in the last character. Throws Error("invalid base64: ...").
std::string base64_decode(std::string_view text);
std::optional<std::string> try_base64_decode(std::string_view text);
// Lenient: ASCII white space is skipped, padding may be missing and stray
// bits are dropped; any other character still fails.
std::string base64_decode_lenient(std::string_view text);

// Strict URL-safe alphabet; the padding may be left out, but when present it
// must be canonical.
std::string base64url_decode(std::string_view text);
std::string base64url_decode_lenient(std::string_view text);

} // namespace tolva::core
