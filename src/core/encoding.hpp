// Base64 (RFC 4648): the standard alphabet and the URL-safe one; brotli
// decoding (RFC 7932).
#pragma once

#include <cstddef>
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

// One complete brotli stream to its bytes; `expected_size` preallocates and
// is checked when given. Fails with "brotli: ..." when the stream is damaged,
// cut short or followed by more bytes.
std::string brotli_decompress(std::string_view compressed,
                              std::optional<std::size_t> expected_size = std::nullopt);

} // namespace tolva::core
