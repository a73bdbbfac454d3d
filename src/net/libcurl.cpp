#include "net/libcurl.hpp"

#include "core/error.hpp"

namespace tolva::net {

namespace {

// Set up once, by the first caller: the magic static below keeps every other
// caller waiting until it is done, which is what a libcurl whose set-up is
// not thread-safe asks for.
LibCurl set_up() {
  if (const CURLcode code = ::curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    fail("the HTTP library (libcurl) cannot be set up: {}", ::curl_easy_strerror(code));
  }
  return LibCurl{
      &::curl_easy_cleanup,  &::curl_easy_getinfo,
      &::curl_easy_init,     &::curl_easy_reset,
      &::curl_easy_setopt,   &::curl_easy_strerror,
      &::curl_easy_unescape, &::curl_free,
      &::curl_getdate,       &::curl_multi_add_handle,
      &::curl_multi_cleanup, &::curl_multi_info_read,
      &::curl_multi_init,    &::curl_multi_perform,
      &::curl_multi_poll,    &::curl_multi_remove_handle,
      &::curl_multi_setopt,  &::curl_multi_strerror,
      &::curl_multi_wakeup,  &::curl_share_cleanup,
      &::curl_share_init,    &::curl_share_setopt,
      &::curl_slist_append,  &::curl_slist_free_all,
      &::curl_url,           &::curl_url_cleanup,
      &::curl_url_get,       &::curl_url_set,
      &::curl_url_strerror,
  };
}

} // namespace

const LibCurl &libcurl() {
  // A static whose initialiser throws is tried again by the next call.
  static const LibCurl functions = set_up();
  return functions;
}

} // namespace tolva::net
