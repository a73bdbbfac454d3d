#include "auth/protect.hpp"

#include "core/files.hpp"
#include "core/random.hpp"
#include "failure_catalogue.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolva::auth {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::size_t header_size = 1;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

[[noreturn]] void fail_protect() { throw ProtectError(); }

// Wraps a key-file failure so the reply names the one protect text, with what
// happened to the file as its cause.
template <typename Body> auto as_protect_failure(Body &&body) {
  try {
    return body();
  } catch (const ProtectError &) {
    throw;
  } catch (...) {
    std::throw_with_nested(ProtectError());
  }
}

void make_private_folder(const fs::path &folder) {
  core::create_dirs(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw_errno();
  }
  // The key is only as private as its folder: one another user may write to
  // lets them swap the key file for one they know.
  core::check_private_folder(folder);
}

template <typename KeyT> bool read_key_file(const fs::path &path, KeyT &key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw_errno();
  }
  core::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    throw_errno();
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    throw failures::auth_key_not_private(path.string());
  }
  std::string bytes = core::read_all(file.get());
  if (bytes.size() != key.size()) {
    throw failures::auth_key_damaged(path.string());
  }
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return true;
}

// Writes a fresh key beside the final name and links it into place, so two
// processes creating the key at once agree on one.
template <typename KeyT> void create_key_file(const fs::path &path, KeyT &key) {
  std::string pattern = (path.parent_path() / ".credentials.key.XXXXXX").string();
  int fd = ::mkstemp(pattern.data()); // mode 0600
  if (fd < 0) {
    throw_errno();
  }
  core::UniqueFd file(fd);
  const fs::path temp(pattern);
  struct Cleanup {
    const fs::path &temp;
    ~Cleanup() { ::unlink(temp.c_str()); }
  } cleanup{temp};
  core::random_fill(key.data(), key.size());
  core::write_all(file.get(),
                  std::string_view(reinterpret_cast<const char *>(key.data()), key.size()));
  if (::fsync(file.get()) != 0) {
    throw_errno();
  }
  file.close_checked();
  if (::link(temp.c_str(), path.c_str()) != 0) {
    if (errno != EEXIST) {
      throw_errno();
    }
    if (!read_key_file(path, key)) {
      throw failures::auth_key_vanished(path.string());
    }
    return;
  }
  core::fsync_folder(path.parent_path());
}

} // namespace

ProtectError::ProtectError() : Failure(failures::auth_key_failed()) {}

KeyFileProtector::KeyFileProtector(fs::path key_file) : key_file_(std::move(key_file)) {}

KeyFileProtector::Key KeyFileProtector::key() const {
  std::lock_guard lock(mutex_);
  if (key_) {
    return *key_;
  }
  Key loaded{};
  as_protect_failure([&] {
    with_context(fmt::format("reading the credential key {}", key_file_.string()), [&] {
      make_private_folder(key_file_.parent_path());
      if (!read_key_file(key_file_, loaded)) {
        create_key_file(key_file_, loaded);
      }
    });
  });
  key_ = loaded;
  return loaded;
}

bool sealed_unbound(std::string_view sealed) {
  return !sealed.empty() && static_cast<unsigned char>(sealed[0]) == sealed_form_version;
}

std::string KeyFileProtector::protect(std::string_view plain, std::string_view binding) const {
  const Key k = key();
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - 64 ||
      binding.size() > static_cast<std::size_t>(INT_MAX)) {
    fail_protect();
  }
  std::string out(header_size + nonce_size + plain.size() + tag_size, '\0');
  auto *bytes = reinterpret_cast<unsigned char *>(out.data());
  bytes[0] = binding.empty() ? sealed_form_version : bound_form_version;
  core::random_fill(bytes + header_size, nonce_size);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), bytes + header_size) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes, header_size) != 1 ||
      (!binding.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                         reinterpret_cast<const unsigned char *>(binding.data()),
                         static_cast<int>(binding.size())) != 1)) {
    fail_protect();
  }
  unsigned char *cipher = bytes + header_size + nonce_size;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), cipher, &len,
                                          reinterpret_cast<const unsigned char *>(plain.data()),
                                          static_cast<int>(plain.size())) != 1) {
    fail_protect();
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, cipher + plain.size()) != 1) {
    fail_protect();
  }
  return out;
}

std::string KeyFileProtector::unprotect(std::string_view sealed, std::string_view binding) const {
  if (sealed.size() < header_size + nonce_size + tag_size ||
      sealed.size() > static_cast<std::size_t>(INT_MAX) ||
      binding.size() > static_cast<std::size_t>(INT_MAX)) {
    fail_protect();
  }
  const auto version = static_cast<unsigned char>(sealed[0]);
  // A bound value never opens without its binding, nor an unbound one when
  // the caller's place has none to offer.
  if (version == bound_form_version ? binding.empty() : version != sealed_form_version) {
    fail_protect();
  }
  const std::string_view authenticated =
      version == bound_form_version ? binding : std::string_view();
  const Key k = key();
  const auto *bytes = reinterpret_cast<const unsigned char *>(sealed.data());
  const std::size_t cipher_size = sealed.size() - header_size - nonce_size - tag_size;
  const unsigned char *cipher = bytes + header_size + nonce_size;
  std::vector<unsigned char> tag(cipher + cipher_size, cipher + cipher_size + tag_size);
  std::string out(cipher_size, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), bytes + header_size) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, header_size) != 1 ||
      (!authenticated.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                         reinterpret_cast<const unsigned char *>(authenticated.data()),
                         static_cast<int>(authenticated.size())) != 1)) {
    fail_protect();
  }
  if (cipher_size > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()),
                                           &len, cipher, static_cast<int>(cipher_size)) != 1) {
    fail_protect();
  }
  int tail = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + cipher_size,
                          &tail) != 1) {
    fail_protect();
  }
  return out;
}

std::optional<fs::path> credential_key_path(const core::EnvLookup &env) {
  auto base = core::xdg_base_dir(env, "XDG_CONFIG_HOME", ".config");
  if (!base) {
    return std::nullopt;
  }
  return *base / "app.tolva.launcher" / "credentials.key";
}

namespace {

class NoKeyProtector final : public Protector {
public:
  std::string protect(std::string_view, std::string_view) const override { fail_no_key(); }
  std::string unprotect(std::string_view, std::string_view) const override { fail_no_key(); }

private:
  [[noreturn]] static void fail_no_key() {
    try {
      throw failures::auth_no_home();
    } catch (...) {
      std::throw_with_nested(ProtectError());
    }
  }
};

} // namespace

const Protector &user_protector() {
  static std::mutex mutex;
  static std::map<fs::path, std::unique_ptr<KeyFileProtector>> protectors;
  static const NoKeyProtector no_key;
  auto path = credential_key_path(core::process_env);
  if (!path) {
    return no_key;
  }
  std::lock_guard lock(mutex);
  auto &slot = protectors[*path];
  if (!slot) {
    slot = std::make_unique<KeyFileProtector>(*path);
  }
  return *slot;
}

} // namespace tolva::auth
