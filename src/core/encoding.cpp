/*
 * Converts between bytes and base64 text, and unpacks brotli streams. The base64 functions are
 * thin choices of alphabet, padding and Rules over one encode and one decode. decode works in two
 * passes: it first turns characters into 6-bit values while counting "=", and then, once the
 * length and padding are accepted, packs each four values into three bytes. Failures are thrown
 * through fail, and no partial output is returned.
 */
#include "core/encoding.hpp"

#include "core/error.hpp"

#include <array>
#include <brotli/decode.h>
#include <cstdint>
#include <memory>

namespace tolva::core {

namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<signed char, 256>;

// Maps each byte to its 6-bit value, or -1 when it is not in the alphabet. In the standard table
// "A" gives 0 and "/" gives 63; in the URL table "/" gives -1. The cast keeps bytes above 0x7F
// from becoming negative indexes.
constexpr Table make_table(std::string_view alphabet) {
  Table table{};
  for (auto &entry : table) {
    entry = -1;
  }
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return table;
}

constexpr Table standard_table = make_table(standard_alphabet);
constexpr Table url_table = make_table(url_alphabet);

// The defaults are the strict rules; each variant names what it relaxes.
struct Rules {
  bool skip_space = false;
  bool require_padding = true;
  bool allow_stray_bits = false;
  bool allow_short_padding = false;
};

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Without padding this
  // is slightly more than needed.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    out += alphabet[(value >> 6) & 63];
    out += alphabet[value & 63];
  }
  // One or two bytes are left over, placed at the top of the 24 bits with zeros below. "M" gives
  // "TQ==" and "Ma" gives "TWE=".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned value = at(i) << 16;
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    if (pad) {
      out += "==";
    }
  } else if (rest == 2) {
    const unsigned value = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    out += alphabet[(value >> 6) & 63];
    if (pad) {
      out += '=';
    }
  }
  return out;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Makes a character fit for an error message: visible ASCII in quotes, the rest as hex, so a
// newline reads 0x0a.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) {
    return fmt::format("\"{}\"", c);
  }
  return fmt::format("0x{:02x}", byte);
}

std::string decode(std::string_view text, const Table &table, const Rules &rules) {
  // Holds values from 0 to 63, not characters.
  std::string symbols;
  symbols.reserve(text.size());
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (rules.skip_space && is_ascii_space(c)) {
      continue;
    }
    // Only counted here. A symbol coming after it fails below, so the padding can stand only at
    // the end; whether the count is right is settled after the loop.
    if (c == '=') {
      ++padding;
      continue;
    }
    const signed char value = table[static_cast<unsigned char>(c)];
    if (value < 0) {
      fail("invalid base64: unexpected character {} at offset {}", shown(c), i);
    }
    if (padding > 0) {
      fail("invalid base64: data after padding at offset {}", i);
    }
    symbols += static_cast<char>(value);
  }
  // A lone last symbol carries 6 bits, too few for a byte, so no rule set accepts it. Two symbols
  // left over want two "=", three want one.
  const std::size_t rest = symbols.size() % 4;
  if (rest == 1) {
    fail("invalid base64: {} symbols cannot end a group", symbols.size());
  }
  const std::size_t wanted_padding = rest == 0 ? 0 : 4 - rest;
  // "TQ=" has one "=" where two are wanted: only allow_short_padding lets it pass. Too many, as in
  // "TWFu=", fails under all rules.
  if (padding != 0 && padding != wanted_padding &&
      !(rules.allow_short_padding && padding < wanted_padding)) {
    fail("invalid base64: wrong padding");
  }
  if (padding == 0 && wanted_padding != 0 && rules.require_padding) {
    fail("invalid base64: missing padding");
  }
  std::string out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  const auto at = [&](std::size_t k) { return static_cast<unsigned>(symbols[k]); };
  std::size_t i = 0;
  for (; i + 4 <= symbols.size(); i += 4) {
    const unsigned value = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6) | at(i + 3);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
  }
  if (rest == 2) {
    const unsigned value = (at(i) << 18) | (at(i + 1) << 12);
    // Two symbols carry 12 bits, of which the byte takes 8; the other 4 must be zero. "TR==" gives
    // 0x4D1000, whose low 16 bits are not zero: strict decoding refuses it, lenient decoding
    // yields "M".
    if ((value & 0xFFFF) != 0 && !rules.allow_stray_bits) {
      fail("invalid base64: stray bits in the last character");
    }
    out += static_cast<char>((value >> 16) & 0xFF);
  } else if (rest == 3) {
    const unsigned value = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6);
    // Here 18 bits carry two bytes, leaving 2 bits over, so "TWF=" is refused by the strict rules.
    if ((value & 0xFF) != 0 && !rules.allow_stray_bits) {
      fail("invalid base64: stray bits in the last character");
    }
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
  }
  return out;
}

constexpr Rules strict{};
// Padding may be missing altogether, but "TQ=" still fails because allow_short_padding stays off.
constexpr Rules strict_unpadded{.skip_space = false, .require_padding = false};
constexpr Rules lenient{.skip_space = true,
                        .require_padding = false,
                        .allow_stray_bits = true,
                        .allow_short_padding = true};

} // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }

std::string base64url_encode(std::string_view bytes, bool pad) {
  return encode(bytes, url_alphabet, pad);
}

std::string base64_decode(std::string_view text) { return decode(text, standard_table, strict); }

std::optional<std::string> try_base64_decode(std::string_view text) {
  try {
    return base64_decode(text);
  } catch (const Error &) {
    return std::nullopt;
  }
}

std::string base64_decode_lenient(std::string_view text) {
  return decode(text, standard_table, lenient);
}

std::string base64url_decode(std::string_view text) {
  return decode(text, url_table, strict_unpadded);
}

std::string base64url_decode_lenient(std::string_view text) {
  return decode(text, url_table, lenient);
}

std::string brotli_decompress(std::string_view compressed,
                              std::optional<std::size_t> expected_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) {
    fail("brotli: out of memory");
  }
  std::string out;
  if (expected_size) {
    out.reserve(*expected_size);
  }
  const auto *next_in = reinterpret_cast<const std::uint8_t *>(compressed.data());
  std::size_t available_in = compressed.size();
  // Set so that the loop runs at least once, even for empty input.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[65536];
    std::uint8_t *next_out = buffer;
    std::size_t available_out = sizeof buffer;
    // The decoder moves next_in and available_in forward itself, so each round resumes where the
    // last stopped. The buffer starts empty each time, and what is no longer available in it is
    // the output of this round.
    result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char *>(buffer), sizeof buffer - available_out);
  }
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    fail("brotli: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
  // All the input was offered at once, so a request for more means the stream is cut short.
  // Success with input left over means bytes follow its end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    fail("brotli: the stream is cut short or has bytes after its end");
  }
  if (expected_size && out.size() != *expected_size) {
    fail("brotli: {} bytes came out instead of {}", out.size(), *expected_size);
  }
  return out;
}

} // namespace tolva::core
