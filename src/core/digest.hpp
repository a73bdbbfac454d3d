// Message digests from OpenSSL, streamed so that large files never sit in
// memory: SHA-1, the digest of every fetched file, on the library's own SHA-1
// routines; the others over its EVP interface. Hex output is always lowercase.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolva::core {

enum class DigestKind { sha1, sha256, sha512, md5 };

// "sha1", "sha256", "sha512", "md5".
std::string_view digest_name(DigestKind kind);
// Length of the raw digest in bytes (20, 32, 64, 16).
std::size_t digest_size(DigestKind kind);

class Hasher {
public:
  explicit Hasher(DigestKind kind);
  ~Hasher();
  Hasher(Hasher &&) noexcept;
  Hasher &operator=(Hasher &&) noexcept;
  Hasher(const Hasher &) = delete;
  Hasher &operator=(const Hasher &) = delete;

  void update(std::string_view bytes);
  void update(const void *data, std::size_t size);
  // The digest of everything so far; the hasher can go on taking bytes.
  std::string digest() const;
  std::string hex() const;
  // Starts over with no bytes.
  void reset();
  DigestKind kind() const { return kind_; }

private:
  DigestKind kind_;
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string digest_hex(DigestKind kind, std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

// Streams the file through the digest; failures carry "reading {}".
std::string file_digest_hex(const std::filesystem::path &path, DigestKind kind);
// Streams the rest of an open file through the digest; a failing read throws
// its bare OS error (the caller adds the context it wants).
std::string fd_digest_hex(int fd, DigestKind kind);

// Lowercase hex, two digits per byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(const void *data, std::size_t size);

} // namespace tolva::core
