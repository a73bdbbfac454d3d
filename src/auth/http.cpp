#include "auth/http.hpp"

#include "lib/version.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <mutex>

namespace tolva::auth {

namespace {

struct UrlDeleter {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

std::string url_part(CURLU *url, CURLUPart part) {
  char *value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) {
    return {};
  }
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_loopback_host(std::string host) {
  if (host == "localhost") {
    return true;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

size_t collect_body(char *data, size_t size, size_t count, void *user) {
  // Runs on the thread that called curl_easy_perform.
  static_cast<std::string *>(user)->append(data, size * count);
  return size * count;
}

class CurlHttpClient final : public HttpClient {
public:
  CurlHttpClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~CurlHttpClient() override { curl_share_cleanup(share_); }

  HttpResponse send(const HttpRequest &request) override {
    if (request.carries_secret && !secret_may_go_to(request.url)) {
      throw InsecureAddress(request.url);
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
      throw HttpUnreachable("could not start an HTTP request");
    }
    CURL *e = easy.get();
    std::string body;
    char error[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (!request.content_type.empty()) {
      const std::string header = "Content-Type: " + request.content_type;
      headers.reset(curl_slist_append(nullptr, header.c_str()));
    }
    for (const auto &[name, value] : request.headers) {
      // "Name:" alone tells curl to drop a header it would add itself.
      const std::string header = name + ":" + (value.empty() ? "" : " " + value);
      curl_slist *list = curl_slist_append(headers.get(), header.c_str());
      if (!list) {
        throw HttpUnreachable("could not start an HTTP request");
      }
      headers.release();
      headers.reset(list);
    }
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, share_);
    curl_easy_setopt(e, CURLOPT_USERAGENT, lib::user_agent);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<long long>(request.timeout.count(), 15000)));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    const bool follow = request.follow_redirects && !request.carries_secret;
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    if (headers) {
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    }
    if (request.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
      throw HttpUnreachable(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{status, std::move(body)};
  }

private:
  static void lock(CURL *, curl_lock_data data, curl_lock_access, void *user) {
    static_cast<CurlHttpClient *>(user)->mutexes_[data % lock_slots].lock();
  }
  static void unlock(CURL *, curl_lock_data data, void *user) {
    static_cast<CurlHttpClient *>(user)->mutexes_[data % lock_slots].unlock();
  }

  static constexpr int lock_slots = CURL_LOCK_DATA_LAST;
  CURLSH *share_ = nullptr;
  std::mutex mutexes_[lock_slots];
};

} // namespace

bool secret_may_go_to(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string owned(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (scheme == "https") {
    return true;
  }
  return scheme == "http" && is_loopback_host(url_part(url.get(), CURLUPART_HOST));
}

namespace {

struct Reason {
  long status;
  std::string_view text;
};

constexpr Reason reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

} // namespace

std::string_view reason_phrase(long status) {
  for (const auto &reason : reasons) {
    if (reason.status == status) {
      return reason.text;
    }
  }
  return "";
}

std::unique_ptr<HttpClient> make_curl_http_client() { return std::make_unique<CurlHttpClient>(); }

HttpClient &shared_http_client() {
  static CurlHttpClient client;
  return client;
}

} // namespace tolva::auth
