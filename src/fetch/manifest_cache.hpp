// Small JSON documents through the `manifest_cache` table: a copy younger than
// the caller's maximum age is used without the network; otherwise the
// document is fetched again, and when that fails an older copy is used.
#pragma once

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "net/context.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::store {
struct LockedDatabase;
struct Store;
} // namespace tolva::store

namespace tolva::fetch {

struct CachedManifest {
  std::string body;
  std::int64_t age_seconds = 0; // never negative
};

// The cached copy of exactly this URL text and its age by `clock`; any
// database failure counts as no copy. Takes the lock for the one statement.
std::optional<CachedManifest> read_manifest_cache(store::LockedDatabase &db, std::string_view url,
                                                  const core::Clock &clock);

// What a document must read as before the cache keeps or serves it: its
// name for messages ("the version manifest") and a check that throws when the
// bytes are not that record (empty: any JSON value, and the caller's own
// reading names what went wrong), and the most bytes it may decode to.
struct DocumentKind {
  std::string_view name = "the document";
  std::function<void(const std::string &body)> check;
  std::uint64_t limit = net::document_body_limit;
  // Whether a failure to read it names the URL ("reading {name} from {url}")
  // or only the document ("reading {name}"), for documents whose own message
  // is fixed.
  bool names_url = true;
};

// Throws the JSON reader's error when `body` is not one JSON value.
void check_json_value(const std::string &body);

// A fresh copy (age < max_age) as it is; otherwise `fetch_from_sources` and a
// refreshed row (a failed write is dropped); when the fetch fails, a stale
// copy with a warning, else the fetch's error. Only a body that passes the
// kind's check enters the cache or is served from it; a cached one that does
// not is dropped. A fetched one that does not is replaced by a stale copy
// that reads; without one it fails with "reading {name} from {url}" over the
// check's error, or, for the default kind, is handed back uncached for the
// caller's own reading to refuse. The lock is never held across the network.
std::string fetch_manifest_cached(const net::FetchContext &context, store::LockedDatabase &db,
                                  std::string_view url, std::chrono::seconds max_age,
                                  bool allow_origin, const core::CancelToken *cancel = nullptr,
                                  const DocumentKind &kind = {});
std::string fetch_manifest_cached(const store::Store &store, std::string_view url,
                                  std::chrono::seconds max_age, bool allow_origin,
                                  const core::CancelToken *cancel = nullptr,
                                  const DocumentKind &kind = {});

} // namespace tolva::fetch
