/*
 * Minisign text is turned into fixed-size key and signature structs, which are then checked with
 * libsodium against bytes in memory or a file on disk. Both parsers first undo an optional outer
 * Base64 layer, then split the lines and decode each Base64 field to an exact size. Both verifiers
 * end in one shared check, which receives either the raw data or its 64-byte BLAKE2b digest, as
 * the signature's `prehashed` flag says. Nothing is returned on success: a verification that comes
 * back normally has passed, and every mismatch leaves by exception.
 */
#include "host/minisign.hpp"

#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sodium.h>
#include <unistd.h>
#include <vector>

namespace tolva::host {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is signed byte for byte, so a prefix
// of another length would make the comment's signature fail.
constexpr std::string_view trusted_prefix = "trusted comment: ";

void ensure_sodium() {
  // Thread-safe and idempotent; a negative result means no usable library.
  if (sodium_init() < 0) {
    fail("libsodium could not start");
  }
}

// The file's lines; blank lines at its end are not lines of the format.
std::vector<std::string_view> format_lines(std::string_view text) {
  // The lines are views into `text`, so the caller has to keep that string alive while it uses
  // them; both parsers hold it in `file`.
  std::vector<std::string_view> lines = core::split_lines(text);
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

std::string_view trim(std::string_view text) { return core::trim_ascii_view(text, " \t"); }

// The exact size is a precondition of the fixed offsets and unchecked copies that follow in the
// parsers.
std::string decode(std::string_view line, std::size_t size, std::string_view what) {
  auto bytes = core::try_base64_decode(trim(line));
  if (!bytes || bytes->size() != size) {
    fail("the {} is not {} bytes of Base64", what, size);
  }
  return *bytes;
}

// A text that is the Base64 of a minisign file (it has no line starting with
// the untrusted comment), decoded; otherwise the text itself.
std::string unwrap(std::string_view text) {
  std::string stripped(trim(text));
  while (!stripped.empty() && (stripped.back() == '\n' || stripped.back() == '\r')) {
    stripped.pop_back();
  }
  // A lone key line also gets this far, but its decoded bytes start with "Ed" and not with the
  // comment prefix, so it is handed back unchanged.
  if (stripped.find('\n') == std::string::npos &&
      stripped.substr(0, untrusted_prefix.size()) != untrusted_prefix) {
    if (auto decoded = core::try_base64_decode(stripped);
        decoded && decoded->substr(0, untrusted_prefix.size()) == untrusted_prefix) {
      return *decoded;
    }
  }
  return std::string(text);
}

// Reads N bytes without looking at the length of `in`; callers pass slices of fields whose size
// `decode` has already fixed.
template <std::size_t N> void copy_into(std::array<std::uint8_t, N> &out, std::string_view in) {
  std::memcpy(out.data(), in.data(), N);
}

void check_signature(const MinisignPublicKey &key, const MinisignSignature &signature,
                     const unsigned char *message, std::size_t size) {
  // Comparing ids first turns a wrong key into a message naming both keys instead of a plain
  // signature failure.
  if (signature.key_id != key.key_id) {
    fail("the signature was made with key {}, not with the trusted key {}",
         key_id_text(signature.key_id), key_id_text(key.key_id));
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0) {
    throw failures::update_signature_invalid();
  }
  // The second signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this one signature. A 20-byte comment gives an 84-byte message.
  std::string global(reinterpret_cast<const char *>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char *>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    fail("the signature of the trusted comment does not verify");
  }
}

} // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view text) {
  return with_context("reading the minisign public key", [&] {
    std::string file = unwrap(text);
    auto lines = format_lines(file);
    std::string_view key_line;
    if (lines.size() == 1 && lines[0].substr(0, untrusted_prefix.size()) != untrusted_prefix) {
      key_line = lines[0];
    } else if (lines.size() == 2 &&
               lines[0].substr(0, untrusted_prefix.size()) == untrusted_prefix) {
      key_line = lines[1];
    } else {
      fail("expected an untrusted comment and a key line");
    }
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
    std::string bytes = decode(key_line, 42, "key line");
    if (bytes.substr(0, 2) != "Ed") {
      fail("the key is not an Ed25519 key");
    }
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(bytes).substr(2, 8));
    copy_into(key.key, std::string_view(bytes).substr(10, 32));
    return key;
  });
}

MinisignSignature parse_minisign_signature(std::string_view text) {
  return with_context("reading the minisign signature", [&] {
    std::string file = unwrap(text);
    auto lines = format_lines(file);
    if (lines.size() != 4 || lines[0].substr(0, untrusted_prefix.size()) != untrusted_prefix ||
        lines[2].substr(0, trusted_prefix.size()) != trusted_prefix) {
      fail("expected an untrusted comment, a signature, a trusted comment and its signature");
    }
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    std::string bytes = decode(lines[1], 74, "signature line");
    MinisignSignature signature;
    // Only the case of the second letter tells the two modes apart, so the comparison must stay
    // case-sensitive.
    if (bytes.substr(0, 2) == "ED") {
      signature.prehashed = true;
    } else if (bytes.substr(0, 2) == "Ed") {
      signature.prehashed = false;
    } else {
      fail("the signature algorithm is not Ed25519");
    }
    copy_into(signature.key_id, std::string_view(bytes).substr(2, 8));
    copy_into(signature.signature, std::string_view(bytes).substr(10, 64));
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_into(signature.global_signature, decode(lines[3], 64, "trusted comment's signature"));
    return signature;
  });
}

std::string key_id_text(const std::array<std::uint8_t, 8> &key_id) {
  // minisign prints the id as a little-endian 64-bit number.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201".
  for (std::size_t i = key_id.size(); i-- > 0;) {
    out += digits[key_id[i] >> 4];
    out += digits[key_id[i] & 0xf];
  }
  return out;
}

void verify_minisign(const MinisignPublicKey &key, const MinisignSignature &signature,
                     std::string_view data) {
  ensure_sodium();
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  if (!signature.prehashed) {
    check_signature(key, signature, bytes, data.size());
    return;
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
  check_signature(key, signature, digest.data(), digest.size());
}

void verify_minisign_file(const MinisignPublicKey &key, const MinisignSignature &signature,
                          const std::filesystem::path &file) {
  ensure_sodium();
  if (!signature.prehashed) {
    // The legacy form signs the file itself and the check needs it in one contiguous buffer, so
    // the whole file is held in memory.
    verify_minisign(key, signature, core::read_file(file));
    return;
  }
  core::UniqueFd fd = core::open_nofollow(file, O_RDONLY);
  crypto_generichash_state state;
  // No key and the full 64-byte length, as in `verify_minisign`; other parameters would give
  // another digest and fail valid signatures.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  with_context(fmt::format("reading {}", file.string()), [&] {
    // The digest does not depend on where the blocks are split, only on their order.
    core::read_blocks(fd.get(), [&](std::string_view block) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(block.data()),
                                block.size());
    });
  });
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  check_signature(key, signature, digest.data(), digest.size());
}

} // namespace tolva::host
