#include "fetch/manifest_cache.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "fetch/sources.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <mutex>

namespace tolva::fetch {

std::optional<CachedManifest> read_manifest_cache(store::LockedDatabase &db, std::string_view url,
                                                  const core::Clock &clock) {
  try {
    std::lock_guard lock(db.mutex);
    store::Statement read(db.connection,
                          "SELECT body, fetched_at FROM manifest_cache WHERE url = ?1");
    read.bind(1, url);
    if (!read.step()) {
      return std::nullopt;
    }
    auto blob = read.column_blob(0);
    auto fetched_at = read.column_int64(1);
    if (clock.now().time_since_epoch().count() < 0) {
      return std::nullopt;
    }
    auto age = clock.unix_seconds() - fetched_at;
    return CachedManifest{std::string(blob.begin(), blob.end()), age < 0 ? 0 : age};
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::string fetch_manifest_cached(const FetchContext &context, store::LockedDatabase &db,
                                  std::string_view url, std::chrono::seconds max_age,
                                  bool allow_origin, const core::CancelToken *cancel,
                                  const BodyCheck &storable) {
  auto cached = read_manifest_cache(db, url, *context.clock);
  if (cached && cached->age_seconds < max_age.count()) {
    return std::move(cached->body);
  }
  std::string body;
  try {
    body = fetch_from_sources(context, url, allow_origin, cancel);
  } catch (const Cancelled &) {
    throw;
  } catch (const std::exception &error) {
    if (!cached) {
      throw;
    }
    core::logger("fetch")->warn("{} did not answer ({}); using a copy {}s old", url,
                                error_text(error), cached->age_seconds);
    return std::move(cached->body);
  }
  if (storable && !storable(body)) {
    if (!cached) {
      return body;
    }
    core::logger("fetch")->warn("{} answered something unreadable; using a copy {}s old", url,
                                cached->age_seconds);
    return std::move(cached->body);
  }
  try {
    std::lock_guard lock(db.mutex);
    // Stamped with the clock the age is read with, so both agree.
    store::Statement write(db.connection,
                           "INSERT INTO manifest_cache (url, body, fetched_at) "
                           "VALUES (?1, ?2, ?3) ON CONFLICT(url) DO UPDATE "
                           "SET body = excluded.body, fetched_at = excluded.fetched_at");
    write.bind(1, url)
        .bind_blob(2, body.data(), body.size())
        .bind(3, context.clock->unix_seconds());
    write.run();
  } catch (const std::exception &) {
    // The document was fetched; a cache that cannot be written only costs a
    // later request.
  }
  return body;
}

std::string fetch_manifest_cached(const store::Store &store, std::string_view url,
                                  std::chrono::seconds max_age, bool allow_origin,
                                  const core::CancelToken *cancel, const BodyCheck &storable) {
  return fetch_manifest_cached(store.fetch, *store.db, url, max_age, allow_origin, cancel,
                               storable);
}

} // namespace tolva::fetch
