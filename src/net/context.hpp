// The download settings every fetch reads: mirror settings, the store folder,
// the shared HTTP client, how many artifacts a set keeps in flight, the time
// limits and the free-space probe. Built once with the `Store`; read only.
#pragma once

#include "core/clock.hpp"
#include "core/keyed_lock.hpp"
#include "net/http.hpp"
#include "net/mirror_candidates.hpp"
#include "net/source_pauses.hpp"
#include "net/unreachable_hosts.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tolva::net {

// Named time limits; the test seams may shorten each one.
struct FetchTimeouts {
  std::chrono::milliseconds connect{15000};      // "connect": every request
  std::chrono::milliseconds fetch_attempt{8000}; // "fetch_attempt": one candidate of a document
  std::chrono::milliseconds response{45000};     // "download_response": to a download's head
  std::chrono::milliseconds chunk{45000};        // "download_chunk": between body chunks
  std::chrono::milliseconds progress_tick{150};  // "progress_tick": a set's report period
  std::chrono::milliseconds retry_after_cap{
      30000}; // "retry_after_cap": the longest Retry-After honoured
  // "download_min_rate_window": a download that sends less than
  // `download_min_bytes_per_second` over this long is left for its next
  // source.
  std::chrono::milliseconds min_rate_window{30000};
  // "throttle_wait": how long past the end of a source's first pause its
  // further requests to wait are still waited out; past it what the source
  // refuses fails, so a throttling that lasts keeps no one waiting minutes.
  std::chrono::milliseconds throttle_wait{60000};
};

// The floor of a download's rate over its window: 30 KiB in 30 s. Any working
// link sends that much many times over, and a transfer at or above it
// completes however long it takes; a source that trickles below it is not
// serving the file. The window is longer than the stalls a congested link
// recovers from and shorter than the wait for one chunk, so a trickle is left
// before a stall would be.
inline constexpr std::uint64_t download_min_bytes_per_second = 1024;

// The limits of the build, with the test seams applied.
FetchTimeouts build_fetch_timeouts();

// Bytes available to this user on the volume holding the path, or nothing.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path &)>;

struct FetchContext {
  net::MirrorSettings mirrors;
  std::filesystem::path store_dir;
  HttpClient client;
  std::size_t concurrency = 16; // a set treats 0 as 1
  // What the body of an artifact without a declared size may grow to: a
  // document's cap, which is also no more than the free space a download
  // keeps in hand for such an item (its margin), so an endless body never
  // fills the disk.
  std::uint64_t sizeless_body_limit = document_body_limit;
  FetchTimeouts timeouts;
  FreeSpaceProbe free_space; // empty: `free_space_at`
  const core::Clock *clock = &core::system_clock();
  // Shared by every copy of the context: the hosts that downloads and
  // documents found unreachable a moment ago.
  std::shared_ptr<UnreachableHosts> unreachable = std::make_shared<UnreachableHosts>();
  // Shared by every copy of the context: the pauses the sources asked for,
  // so documents and sets wait out one pause per source.
  std::shared_ptr<SourcePauses> pauses = std::make_shared<SourcePauses>();
  // One download per store target at a time across every set and single
  // download of the process (copies of the context share them), so no two
  // transfers ever write one partial file.
  std::shared_ptr<core::KeyedLocks> targets = std::make_shared<core::KeyedLocks>();
};

// Builds the client (failure: "building the HTTP client") and keeps the
// inputs unchanged.
FetchContext build_fetch_context(net::MirrorSettings mirrors, std::filesystem::path store_dir,
                                 std::size_t concurrency);
FetchContext build_fetch_context(net::MirrorSettings mirrors, std::filesystem::path store_dir,
                                 std::size_t concurrency, FetchTimeouts timeouts);

} // namespace tolva::net
