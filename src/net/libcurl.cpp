#include "net/libcurl.hpp"

#include "core/error.hpp"
#include "core/shared_library.hpp"

namespace tolva::net {

namespace {

LibCurl load(const core::SharedLibrary &library) {
  return LibCurl{
      library.function<decltype(::curl_easy_cleanup)>("curl_easy_cleanup"),
      library.function<decltype(::curl_easy_getinfo)>("curl_easy_getinfo"),
      library.function<decltype(::curl_easy_init)>("curl_easy_init"),
      library.function<decltype(::curl_easy_reset)>("curl_easy_reset"),
      library.function<decltype(::curl_easy_setopt)>("curl_easy_setopt"),
      library.function<decltype(::curl_easy_strerror)>("curl_easy_strerror"),
      library.function<decltype(::curl_easy_unescape)>("curl_easy_unescape"),
      library.function<decltype(::curl_free)>("curl_free"),
      library.function<decltype(::curl_getdate)>("curl_getdate"),
      library.function<decltype(::curl_multi_add_handle)>("curl_multi_add_handle"),
      library.function<decltype(::curl_multi_cleanup)>("curl_multi_cleanup"),
      library.function<decltype(::curl_multi_info_read)>("curl_multi_info_read"),
      library.function<decltype(::curl_multi_init)>("curl_multi_init"),
      library.function<decltype(::curl_multi_perform)>("curl_multi_perform"),
      library.function<decltype(::curl_multi_poll)>("curl_multi_poll"),
      library.function<decltype(::curl_multi_remove_handle)>("curl_multi_remove_handle"),
      library.function<decltype(::curl_multi_setopt)>("curl_multi_setopt"),
      library.function<decltype(::curl_multi_strerror)>("curl_multi_strerror"),
      library.function<decltype(::curl_multi_wakeup)>("curl_multi_wakeup"),
      library.function<decltype(::curl_share_cleanup)>("curl_share_cleanup"),
      library.function<decltype(::curl_share_init)>("curl_share_init"),
      library.function<decltype(::curl_share_setopt)>("curl_share_setopt"),
      library.function<decltype(::curl_slist_append)>("curl_slist_append"),
      library.function<decltype(::curl_slist_free_all)>("curl_slist_free_all"),
      library.function<decltype(::curl_url)>("curl_url"),
      library.function<decltype(::curl_url_cleanup)>("curl_url_cleanup"),
      library.function<decltype(::curl_url_get)>("curl_url_get"),
      library.function<decltype(::curl_url_set)>("curl_url_set"),
      library.function<decltype(::curl_url_strerror)>("curl_url_strerror"),
  };
}

// Set up once, by the thread that loads it: the magic static below keeps
// every other caller waiting until it is done, which is what a libcurl whose
// set-up is not thread-safe asks for.
LibCurl set_up(const core::SharedLibrary &library) {
  LibCurl functions = load(library);
  auto global_init = library.function<decltype(::curl_global_init)>("curl_global_init");
  if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    fail("the HTTP library (libcurl) cannot be set up: {}", functions.easy_strerror(code));
  }
  return functions;
}

} // namespace

const LibCurl &libcurl() {
  // A static whose initialiser throws is tried again by the next call.
  static const core::SharedLibrary library(TOLVA_LIBCURL_FILE, "the HTTP library (libcurl)");
  static const LibCurl functions = set_up(library);
  return functions;
}

} // namespace tolva::net
