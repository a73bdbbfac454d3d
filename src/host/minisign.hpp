// Checking minisign signatures: Ed25519 over the BLAKE2b-512 digest of the
// file ("ED", what minisign writes by default) or over the file itself (the
// legacy "Ed"), plus the signature of the trusted comment. Used by the
// updater before anything downloaded is installed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::host {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true; // "ED": the signature covers the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The public-key file (an untrusted-comment line, then the key line), the
// key line alone, or the Base64 of the whole file (the form the build
// setting holds). Fails with an Error on anything else.
MinisignPublicKey parse_minisign_public_key(std::string_view text);
// The signature file, or the Base64 of it (the form update manifests carry).
MinisignSignature parse_minisign_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const std::array<std::uint8_t, 8> &key_id);

// Fails with an Error saying why unless `signature` by `key` covers `data`
// and its trusted comment.
void verify_minisign(const MinisignPublicKey &key, const MinisignSignature &signature,
                     std::string_view data);
// The same over a file, read in pieces when the signature is prehashed.
void verify_minisign_file(const MinisignPublicKey &key, const MinisignSignature &signature,
                          const std::filesystem::path &file);

} // namespace tolva::host
