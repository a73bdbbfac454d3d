/*
 * Draws bytes from getrandom and shapes them into strings, hex text, UUIDs, bounded integers and
 * coin flips. Each draw ends in random_fill, which fills the whole buffer or throws.
 */
#include "core/random.hpp"

#include "core/digest.hpp"
#include "core/error.hpp"

#include <cerrno>
#include <sys/random.h>

namespace tolva::core {

void random_fill(void *out, std::size_t size) {
  auto *bytes = static_cast<unsigned char *>(out);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop moves on by what arrived; a signal
    // (EINTR) only causes another try.
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno();
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::string random_bytes(std::size_t size) {
  std::string out(size, '\0');
  random_fill(out.data(), out.size());
  return out;
}

std::string random_hex(std::size_t n_bytes) { return to_hex(random_bytes(n_bytes)); }

std::string random_uuid() {
  unsigned char bytes[16];
  random_fill(bytes, sizeof bytes);
  // Sets version 4 in byte 6 and variant bits 10 in byte 8: 0xAB becomes 0x4B, 0xFF becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(bytes, sizeof bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) {
    fail("random_below needs a bound above 0");
  }
  // Draws at or above the largest multiple of bound are redrawn.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t value;
    random_fill(&value, sizeof value);
    // With bound 10 the top six values are redrawn; kept, they would make remainders 0 to 5
    // likelier.
    if (value < limit) {
      return value % bound;
    }
  }
}

bool random_coin() { return random_below(2) == 1; }

} // namespace tolva::core
