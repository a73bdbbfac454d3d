// Sealing of stored secrets (account tokens, Microsoft credentials, the maker
// session token) for the current user. The stored form is versioned, so another
// protector can take over later and still recognise what it must not open.
//
// The user protector keeps a random AES-256 key in a file only the user can
// read: `$XDG_CONFIG_HOME/app.tolva.launcher/credentials.key` (default
// `~/.config/app.tolva.launcher/credentials.key`). A sealed value is
//   version byte | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag
// Version 0x01 authenticates the version byte alone. Version 0x02, written
// whenever the caller binds the secret to its place, authenticates the
// version byte followed by the binding (for an account row: its origin, user
// name, uuid and server), so a sealed value copied into another row no longer
// opens. Values of version 0x01 still open, since stored rows rely on them;
// their readers seal them again in the bound form.
#pragma once

#include "core/error.hpp"
#include "core/system.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::auth {

// Every sealing or unsealing failure (both directions) has the one text of
// its catalogue entry. The cause, when there is one, says what went wrong
// with the key file.
class ProtectError : public Failure {
public:
  ProtectError();
};

// Seals and unseals bytes. Both directions throw ProtectError.
class Protector {
public:
  virtual ~Protector() = default;
  // `binding` names the place the secret belongs to; unprotecting needs the
  // same binding. Without one the value is sealed in the version 0x01 form.
  virtual std::string protect(std::string_view plain, std::string_view binding = {}) const = 0;
  virtual std::string unprotect(std::string_view sealed, std::string_view binding = {}) const = 0;
};

inline constexpr unsigned char sealed_form_version = 0x01;
inline constexpr unsigned char bound_form_version = 0x02;

// True for a value sealed before bindings existed (version 0x01).
bool sealed_unbound(std::string_view sealed);

// AES-256-GCM under a key kept in `key_file` (created on first use, mode
// 0600, its folder 0700). A key file that is not a regular file owned by this
// user with no group or other access, or not exactly 32 bytes, is refused
// rather than replaced, since replacing it would lose every stored secret.
class KeyFileProtector final : public Protector {
public:
  explicit KeyFileProtector(std::filesystem::path key_file);
  std::string protect(std::string_view plain, std::string_view binding = {}) const override;
  std::string unprotect(std::string_view sealed, std::string_view binding = {}) const override;
  const std::filesystem::path &key_file() const { return key_file_; }

private:
  using Key = std::array<unsigned char, 32>;
  Key key() const; // loads or creates it once

  std::filesystem::path key_file_;
  mutable std::mutex mutex_;
  mutable std::optional<Key> key_;
};

// The key file of the current user, from the environment: XDG_CONFIG_HOME
// when set to an absolute path, else the home folder's ".config". Nothing
// when no home folder can be found.
std::optional<std::filesystem::path> credential_key_path(const core::EnvLookup &env);

// The protector of the current user, for the key file the process
// environment names at the time of the call (one protector per key file,
// kept for the life of the process). Fails with ProtectError on use when no
// key file can be named.
const Protector &user_protector();

} // namespace tolva::auth
