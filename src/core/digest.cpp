#include "core/digest.hpp"

#include "core/error.hpp"
#include "core/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/sha.h>
#include <unistd.h>

namespace tolva::core {

namespace {

// The implementation named `name`, looked up once by the caller's static;
// the built-in object when the library has none by that name (or is older
// than fetching), with the failed look-up's error cleared, so that it is not
// read later as another call's.
const EVP_MD *fetched_or(const char *name, const EVP_MD *builtin) {
#if OPENSSL_VERSION_MAJOR >= 3
  if (const EVP_MD *fetched = EVP_MD_fetch(nullptr, name, nullptr)) {
    return fetched;
  }
  ERR_clear_error();
#else
  (void)name;
#endif
  return builtin;
}

// Each digest's implementation, looked up once for the process. Started
// with a built-in object (EVP_sha1() and the like), every digest looked its
// implementation up again under the library's locks, which a set's sixteen
// transfers, each starting a digest per file, queued on. The fetched objects
// are kept to the end: freed at exit, they could outlive the library's own
// clean-up.
const EVP_MD *evp_for(DigestKind kind) {
  switch (kind) {
  case DigestKind::sha1:
    break; // below, with a value out of range
  case DigestKind::sha256: {
    static const EVP_MD *const md = fetched_or("SHA2-256", EVP_sha256());
    return md;
  }
  case DigestKind::sha512: {
    static const EVP_MD *const md = fetched_or("SHA2-512", EVP_sha512());
    return md;
  }
  case DigestKind::md5: {
    static const EVP_MD *const md = fetched_or("MD5", EVP_md5());
    return md;
  }
  }
  static const EVP_MD *const sha1 = fetched_or("SHA1", EVP_sha1());
  return sha1;
}

// SHA-1, the digest of every file fetched, runs on the library's own SHA-1
// routines rather than through EVP: EVP's dispatch to its provider copies
// a context through the heap for every digest read and brings about
// 190 KiB of the library's code into memory, which stays once an install
// has run. The state is a plain struct, so a digest read copies it. These
// routines are marked deprecated in OpenSSL 3 in favour of EVP, not removed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void sha1_start(SHA_CTX &state) { SHA1_Init(&state); }
void sha1_update(SHA_CTX &state, const void *data, std::size_t size) {
  SHA1_Update(&state, data, size);
}
std::string sha1_finish(SHA_CTX state) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1_Final(out, &state);
  return std::string(reinterpret_cast<const char *>(out), sizeof out);
}
#pragma GCC diagnostic pop

[[noreturn]] void throw_openssl(std::string_view what) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) {
    ERR_error_string_n(code, text, sizeof text);
  }
  ERR_clear_error();
  fail("{}: {}", what, text);
}

} // namespace

struct Hasher::Context {
  struct Free {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx; // every kind but SHA-1
  SHA_CTX sha1{};
};

std::string_view digest_name(DigestKind kind) {
  switch (kind) {
  case DigestKind::sha1:
    return "sha1";
  case DigestKind::sha256:
    return "sha256";
  case DigestKind::sha512:
    return "sha512";
  case DigestKind::md5:
    return "md5";
  }
  return "sha1";
}

std::size_t digest_size(DigestKind kind) {
  switch (kind) {
  case DigestKind::sha1:
    return 20;
  case DigestKind::sha256:
    return 32;
  case DigestKind::sha512:
    return 64;
  case DigestKind::md5:
    return 16;
  }
  return 20;
}

Hasher::Hasher(DigestKind kind) : kind_(kind), context_(std::make_unique<Context>()) {
  if (kind_ != DigestKind::sha1) {
    context_->ctx.reset(EVP_MD_CTX_new());
    if (!context_->ctx) {
      throw_openssl("creating a digest");
    }
  }
  reset();
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher &&) noexcept = default;
Hasher &Hasher::operator=(Hasher &&) noexcept = default;

void Hasher::reset() {
  if (kind_ == DigestKind::sha1) {
    sha1_start(context_->sha1);
    return;
  }
  if (EVP_DigestInit_ex(context_->ctx.get(), evp_for(kind_), nullptr) != 1) {
    throw_openssl("starting a digest");
  }
}

void Hasher::update(const void *data, std::size_t size) {
  if (kind_ == DigestKind::sha1) {
    sha1_update(context_->sha1, data, size);
    return;
  }
  if (size != 0 && EVP_DigestUpdate(context_->ctx.get(), data, size) != 1) {
    throw_openssl("updating a digest");
  }
}

void Hasher::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Hasher::digest() const {
  if (kind_ == DigestKind::sha1) {
    return sha1_finish(context_->sha1);
  }
  // Finishing a copy leaves this context open for more bytes.
  std::unique_ptr<EVP_MD_CTX, Context::Free> copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_->ctx.get()) != 1) {
    throw_openssl("copying a digest");
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy.get(), out, &length) != 1) {
    throw_openssl("finishing a digest");
  }
  return std::string(reinterpret_cast<const char *>(out), length);
}

std::string Hasher::hex() const { return to_hex(digest()); }

std::string digest_hex(DigestKind kind, std::string_view bytes) {
  Hasher hasher(kind);
  hasher.update(bytes);
  return hasher.hex();
}

std::string sha1_hex(std::string_view bytes) { return digest_hex(DigestKind::sha1, bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(DigestKind::sha256, bytes); }
std::string sha512_hex(std::string_view bytes) { return digest_hex(DigestKind::sha512, bytes); }
std::string md5_hex(std::string_view bytes) { return digest_hex(DigestKind::md5, bytes); }

std::string file_digest_hex(const std::filesystem::path &path, DigestKind kind) {
  return with_context(fmt::format("reading {}", path.string()), [&] {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      throw_errno();
    }
    return fd_digest_hex(fd.get(), kind);
  });
}

std::string fd_digest_hex(int fd, DigestKind kind) {
  Hasher hasher(kind);
  read_blocks(fd, [&](std::string_view block) { hasher.update(block); });
  return hasher.hex();
}

std::string to_hex(const void *data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  const auto *bytes = static_cast<const unsigned char *>(data);
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string to_hex(std::string_view bytes) { return to_hex(bytes.data(), bytes.size()); }

} // namespace tolva::core
