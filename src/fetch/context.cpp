/*
 * Builds the FetchContext that downloads work with; the overload without timeouts passes the
 * defaults to the one that does the work.
 */
#include "fetch/context.hpp"

namespace tolva::fetch {

FetchTimeouts build_fetch_timeouts() { return FetchTimeouts{}; }

FetchContext build_fetch_context(mirror::MirrorSettings mirrors, std::filesystem::path store_dir,
                                 std::size_t concurrency) {
  return build_fetch_context(std::move(mirrors), std::move(store_dir), concurrency,
                             build_fetch_timeouts());
}

FetchContext build_fetch_context(mirror::MirrorSettings mirrors, std::filesystem::path store_dir,
                                 std::size_t concurrency, FetchTimeouts timeouts) {
  HttpClientOptions options;
  // The client gets only the connect timeout; the context keeps the full set for the requests.
  options.connect_timeout = timeouts.connect;
  HttpClient client(options);
  return FetchContext{
      std::move(mirrors),   std::move(store_dir), std::move(client), concurrency, timeouts, {},
      &core::system_clock()};
}

} // namespace tolva::fetch
