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

// A fresh copy (age < max_age) as it is; otherwise `fetch_from_sources` and a
// refreshed row (a failed write is dropped); when the fetch fails, a stale
// copy with a warning, else the fetch's error. The lock is never held across
// the network. With `storable`, a fetched body it refuses is neither stored
// nor preferred to a stale copy (it is returned only when there is none), so
// a page that is not the document never becomes the offline copy.
using BodyCheck = std::function<bool(std::string_view body)>;
std::string fetch_manifest_cached(const FetchContext &context, store::LockedDatabase &db,
                                  std::string_view url, std::chrono::seconds max_age,
                                  bool allow_origin, const core::CancelToken *cancel = nullptr,
                                  const BodyCheck &storable = {});
std::string fetch_manifest_cached(const store::Store &store, std::string_view url,
                                  std::chrono::seconds max_age, bool allow_origin,
                                  const core::CancelToken *cancel = nullptr,
                                  const BodyCheck &storable = {});

} // namespace tolva::fetch
