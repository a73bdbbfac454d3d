// The local store: the database behind its lock, the download settings, the
// data root and the running platform.
#pragma once

#include "core/platform.hpp"
#include "core/system.hpp"
#include "net/context.hpp"
#include "store/sqlite.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::store {

// C++ mutexes are not poisoned by a failure while held, so this text is never
// produced by the lock itself; it is kept for the callers that name it.
inline constexpr std::string_view database_poisoned_text = "database is poisoned";

inline constexpr std::size_t download_concurrency = 16;

// The one connection to launcher.db and the mutex every use takes.
struct LockedDatabase {
  explicit LockedDatabase(Connection connection) : connection(std::move(connection)) {}
  std::mutex mutex;
  Connection connection;
};

// Holds the database lock for its lifetime.
class DbGuard {
public:
  explicit DbGuard(LockedDatabase &db) : lock_(db.mutex), connection_(&db.connection) {}
  Connection &connection() const { return *connection_; }
  Connection &operator*() const { return *connection_; }
  Connection *operator->() const { return connection_; }

private:
  std::unique_lock<std::mutex> lock_;
  Connection *connection_;
};

struct Store {
  std::filesystem::path root; // as resolved: not made absolute, not canonicalised
  net::FetchContext fetch;
  core::PlatformInfo platform;
  std::shared_ptr<LockedDatabase> db;

  // Takes the database lock; every SQL routine runs under it.
  DbGuard lock_db() const { return DbGuard(*db); }
  // Runs `body(Connection&)` under the database lock and returns its result.
  template <typename Body> decltype(auto) with_db(Body &&body) const {
    DbGuard guard(*db);
    return std::forward<Body>(body)(guard.connection());
  }

  std::filesystem::path store_dir() const { return root / "store"; }
  std::filesystem::path database_path() const { return root / "launcher.db"; }
  std::filesystem::path settings_path() const { return root / "settings.json"; }
};

// The data root: TOLVA_ROOT when set and valid UTF-8 (taken as it is), else
// the application-data folder, else ".".
std::filesystem::path resolve_data_root(const core::EnvLookup &env);
std::filesystem::path resolve_data_root();

// The built-in mirror list: one base address of the maker's mirror service.
std::vector<std::string> builtin_mirror_bases();

// Opens launcher.db in the data root (creating the root when missing) and
// builds the store around it. The store folder is not created here.
std::shared_ptr<Store> open_store(const std::filesystem::path &root,
                                  std::vector<std::string> mirror_bases);

} // namespace tolva::store
