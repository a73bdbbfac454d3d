/*
 * Serves a JSON document from a database row or from the network, as the row's age and the outcome
 * of the fetch allow. A call reads the row, drops it if its body fails the kind's check, and
 * returns it when it is young enough. Otherwise the sources are asked, and the new body has to
 * pass the same check before it overwrites the row. Database errors are swallowed at each step, so
 * a broken table can cost a request but does not fail the call.
 */
#include "fetch/manifest_cache.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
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
    // A clock that reads before its epoch gives no usable age, so the row counts as absent.
    if (clock.now().time_since_epoch().count() < 0) {
      return std::nullopt;
    }
    // A row stamped later than the clock now reads, say 1000 against 900, would give -100. It is
    // reported as 0 and passes for new until the clock catches up.
    auto age = clock.unix_seconds() - fetched_at;
    return CachedManifest{std::string(blob.begin(), blob.end()), age < 0 ? 0 : age};
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

void check_json_value(const std::string &body) { (void)json::read<Json>(body); }

namespace {

// Turns the check's exception into a yes or no, because a cached body that fails leads to a fetch
// and not to an error.
bool reads_as(const DocumentKind &kind, const std::string &body) {
  try {
    kind.check ? kind.check(body) : check_json_value(body);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

void forget_cached(store::LockedDatabase &db, std::string_view url) {
  try {
    std::lock_guard lock(db.mutex);
    store::Statement forget(db.connection, "DELETE FROM manifest_cache WHERE url = ?1");
    forget.bind(1, url);
    forget.run();
  } catch (const std::exception &) {
    // Not kept is the point; a copy that stays is checked again next time.
  }
}

} // namespace

std::string fetch_manifest_cached(const net::FetchContext &context, store::LockedDatabase &db,
                                  std::string_view url, std::chrono::seconds max_age,
                                  bool allow_origin, const core::CancelToken *cancel,
                                  const DocumentKind &kind) {
  auto cached = read_manifest_cache(db, url, *context.clock);
  if (cached && !reads_as(kind, cached->body)) {
    // Kept before its kind was checked: never served, not even offline.
    forget_cached(db, url);
    cached.reset();
  }
  // The comparison is strict: with a maximum age of 0 even a row written this second is passed
  // over, and stays at hand as the fallback.
  if (cached && cached->age_seconds < max_age.count()) {
    return std::move(cached->body);
  }
  // Moves the body out of `cached`, so it may run only while a copy is held and only once; both
  // callers test `cached` first and return the result at once.
  auto use_stale = [&](const std::exception &error) {
    core::logger("fetch")->warn("{} did not answer ({}); using a copy {}s old", url,
                                error_text(error), cached->age_seconds);
    return std::move(cached->body);
  };
  std::string body;
  try {
    body = fetch_from_sources(context, url, allow_origin, cancel, kind.limit);
  } catch (const Cancelled &) {
    // Has to be caught ahead of the general handler, which would answer a cancel with a stale
    // copy.
    throw;
  } catch (const std::exception &error) {
    if (!cached) {
      throw;
    }
    return use_stale(error);
  }
  // The body is judged before the write below, so an unreadable answer cannot overwrite a row that
  // still reads.
  try {
    with_context(kind.names_url ? fmt::format("reading {} from {}", kind.name, url)
                                : fmt::format("reading {}", kind.name),
                 [&] { kind.check ? kind.check(body) : check_json_value(body); });
  } catch (const std::exception &error) {
    if (cached) {
      return use_stale(error);
    }
    if (kind.check) {
      throw;
    }
    // Not kept; the caller reads it and says what it expected.
    return body;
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
                                  const core::CancelToken *cancel, const DocumentKind &kind) {
  return fetch_manifest_cached(store.fetch, *store.db, url, max_age, allow_origin, cancel, kind);
}

} // namespace tolva::fetch
