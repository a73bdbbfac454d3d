// Archives that lie, made from honest ones: a written ZIP is patched in place
// so its headers disagree with its data the way a crafted archive's would.
// Each helper fails with an Error when the archive lacks the entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::test {

// Offsets of the fields the helpers rewrite, in the central-directory header
// and in the local header of an entry.
inline constexpr std::size_t crc_field_central = 16, crc_field_local = 14;
inline constexpr std::size_t size_field_central = 24, size_field_local = 22;

// Rewrites one 32-bit field of entry `name` in both of its headers.
void patch_entry_field(const std::filesystem::path &zip, std::string_view name,
                       std::size_t central_offset, std::size_t local_offset, std::uint32_t value);

// The entry claims `size` uncompressed bytes whatever its data inflates to.
void record_size(const std::filesystem::path &zip, std::string_view name, std::uint32_t size);

// Adds one central-directory entry per name, each pointing at the data of
// entry `name`: overlapping entries, so a small archive lists the same
// compressed bytes many times. The names must be as long as `name`.
void overlap_entry(const std::filesystem::path &zip, std::string_view name,
                   const std::vector<std::string> &copies);

// Puts a NUL byte at position `at` of the stored name of entry `name`, in
// both headers.
void put_nul_in_name(const std::filesystem::path &zip, std::string_view name, std::size_t at);

// Bytes of every regular file below `folder` (0 when it does not exist).
std::uint64_t tree_size(const std::filesystem::path &folder);

} // namespace tolva::test
