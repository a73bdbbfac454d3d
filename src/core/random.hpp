// Randomness from the kernel's secure source (getrandom), for identifiers,
// tokens, keys and temporary names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolva::core {

void random_fill(void *out, std::size_t size);
std::string random_bytes(std::size_t size);
// 2 * n_bytes lowercase hex digits.
std::string random_hex(std::size_t n_bytes);
// A version 4 UUID, lowercase with hyphens: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string random_uuid();
// Uniform in [0, bound), without modulo bias; bound must be > 0.
std::uint64_t random_below(std::uint64_t bound);
// A fair coin.
bool random_coin();

} // namespace tolva::core
