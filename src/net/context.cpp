/*
 * Settles the time limits first, builds the HTTP client with the connect limit, then joins both
 * with the caller's settings in one context.
 */
#include "net/context.hpp"

#include "core/config.hpp"

namespace tolva::net {

FetchTimeouts build_fetch_timeouts() {
  FetchTimeouts defaults;
  // Positional, in the member order of `FetchTimeouts`: all are milliseconds, so a swapped pair
  // would still compile.
  return FetchTimeouts{
      core::timeout("connect", defaults.connect),
      core::timeout("fetch_attempt", defaults.fetch_attempt),
      core::timeout("download_response", defaults.response),
      core::timeout("download_chunk", defaults.chunk),
      core::timeout("progress_tick", defaults.progress_tick),
      core::timeout("retry_after_cap", defaults.retry_after_cap),
      core::timeout("download_min_rate_window", defaults.min_rate_window),
      core::timeout("throttle_wait", defaults.throttle_wait),
  };
}

FetchContext build_fetch_context(net::MirrorSettings mirrors, std::filesystem::path store_dir,
                                 std::size_t concurrency) {
  return build_fetch_context(std::move(mirrors), std::move(store_dir), concurrency,
                             build_fetch_timeouts());
}

FetchContext build_fetch_context(net::MirrorSettings mirrors, std::filesystem::path store_dir,
                                 std::size_t concurrency, FetchTimeouts timeouts) {
  HttpClientOptions options;
  // The client holds its own copy of this limit; changing `timeouts.connect` in the finished
  // context does not reach it.
  options.connect_timeout = timeouts.connect;
  HttpClient client(options);
  FetchContext context{std::move(mirrors), std::move(store_dir), std::move(client), concurrency};
  // Assigned afterwards because `sizeless_body_limit`, left at its default, comes before
  // `timeouts` in the aggregate.
  context.timeouts = timeouts;
  return context;
}

} // namespace tolva::net
