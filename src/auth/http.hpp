// The requests the account code sends to authentication servers, behind one
// small interface so the exchanges are plain functions of their answers.
// Every request has its own time limit; one that carries a password or a
// token goes only to an https address or a loopback address.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::auth {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;         // sent when not empty
  std::string content_type; // e.g. "application/json"
  std::chrono::milliseconds timeout{30000};
  // The body holds a password or token: never sent over plain http to a
  // host that is not loopback, and never sent on after a redirect.
  bool carries_secret = false;
  bool follow_redirects = false;
  // Further headers in order; a name with an empty value removes a header
  // the client would otherwise send (e.g. "User-Agent").
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// No answer arrived: the request could not be sent, the connection failed or
// the time limit passed. The message is the transport's own text.
class HttpUnreachable : public Error {
public:
  explicit HttpUnreachable(const std::string &message) : Error(message) {}
};

// A request carrying a secret to a plain-http address that is not loopback.
class InsecureAddress : public Error {
public:
  explicit InsecureAddress(const std::string &url)
      : Error("refusing to send credentials to " + url + " without https") {}
};

class HttpClient {
public:
  virtual ~HttpClient() = default;
  // Any status is an answer; throws HttpUnreachable when none arrived and
  // InsecureAddress before sending anything to an unsafe address.
  virtual HttpResponse send(const HttpRequest &request) = 0;
};

// True for "https://..." and for http addresses of 127.0.0.0/8, ::1 and
// localhost. Anything that does not parse as an http(s) URL is false.
bool secret_may_go_to(std::string_view url);

// The standard reason phrase of a status ("Forbidden" for 403), or "" for a
// code without one.
std::string_view reason_phrase(long status);

// The process-wide client over libcurl: the launcher's user agent, TLS
// verification, proxies from the environment, connections reused.
HttpClient &shared_http_client();
std::unique_ptr<HttpClient> make_curl_http_client();

} // namespace tolva::auth
