#include "auth/yggdrasil.hpp"

#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "failure_catalogue.hpp"

namespace tolva::auth {

std::string hyphenate_uuid(std::string_view text) {
  if (text.size() != 32 || text.find('-') != std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(36);
  out.append(text.substr(0, 8)).append("-");
  out.append(text.substr(8, 4)).append("-");
  out.append(text.substr(12, 4)).append("-");
  out.append(text.substr(16, 4)).append("-");
  out.append(text.substr(20, 12));
  return out;
}

namespace {

std::string_view base_of(std::string_view server) { return trim_trailing_slashes(server); }

} // namespace

const json::Record<AuthProfile> &json_record(json::Tag<AuthProfile>) {
  static const json::Record<AuthProfile> record{"Profile", json::required("id", &AuthProfile::id),
                                                json::required("name", &AuthProfile::name)};
  return record;
}

const json::Record<AuthenticateAnswer> &json_record(json::Tag<AuthenticateAnswer>) {
  static const json::Record<AuthenticateAnswer> record{
      "Res", json::required("accessToken", &AuthenticateAnswer::access_token),
      json::optional("selectedProfile", &AuthenticateAnswer::selected_profile)};
  return record;
}

AuthenticateAnswer read_authenticate_answer(std::string_view body) {
  return json::read<AuthenticateAnswer>(body);
}

std::string authenticate_request_body(std::string_view username, std::string_view password) {
  Json body = Json::object();
  body["username"] = std::string(username);
  body["password"] = std::string(password);
  body["agent"] = Json::object({{"name", "Minecraft"}, {"version", 1}});
  return body.dump();
}

StoredAccount authenticate_account(const AuthContext &context, std::string_view server,
                                   std::string_view username, std::string_view password,
                                   const std::function<void()> &before_saving,
                                   std::string_view stored_token) {
  const std::string base(base_of(server));
  const std::string url = base + "/authserver/authenticate";
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = authenticate_request_body(username, password);
  request.content_type = "application/json";
  request.total_timeout = context.settings.authenticate_timeout;
  request.carries_secret = true;
  net::HttpClient::Response response;
  try {
    response = context.http->send(request);
  } catch (const net::TransportError &) {
    std::throw_with_nested(Error(fmt::format("reaching {}", url)));
  }
  const long status_code = response.head.status;
  if (status_code < 200 || status_code > 299) {
    std::string message = "authentication failed";
    try {
      const Json answer = json::parse(response.body);
      if (answer.is_object()) {
        if (auto it = answer.find("errorMessage"); it != answer.end() && it->is_string()) {
          message = it->get<std::string>();
        }
      }
    } catch (const std::exception &) {
      // A body that is not JSON says nothing more than the status.
    }
    const std::string_view reason = net::reason_phrase(status_code);
    const std::string status =
        reason.empty() ? std::to_string(status_code) : fmt::format("{} {}", status_code, reason);
    // A server may echo what it was sent or holds for the account; neither
    // the password nor the account's token goes further.
    std::vector<std::string> secrets = session_secrets(stored_token);
    secrets.emplace_back(password);
    throw Error(redact(fmt::format("{} ({})", message, status), secrets));
  }
  const AuthenticateAnswer answer = with_context("parsing the authentication response", [&] {
    return read_authenticate_answer(response.body);
  });
  if (!answer.selected_profile) {
    throw failures::account_no_profile();
  }
  StoredAccount account;
  account.expires_at = unix_now_secs(*context.clock) + signed_in_lifetime_secs;
  account.username = answer.selected_profile->name;
  account.uuid = hyphenate_uuid(answer.selected_profile->id);
  account.token = answer.access_token;
  account.server = base;
  account.origin = AccountOrigin::yggdrasil;
  if (before_saving) {
    before_saving();
  }
  context.store->with_db(
      [&](store::Connection &db) { save_account(db, *context.protector, account); });
  return account;
}

TokenCheck check_token(const AuthContext &context, std::string_view base, std::string_view token) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(base_of(base)) + "/authserver/validate";
  request.body = Json::object({{"accessToken", std::string(token)}}).dump();
  request.content_type = "application/json";
  request.total_timeout = context.settings.validate_timeout;
  request.carries_secret = true;
  try {
    const long status = context.http->send(request).head.status;
    return status >= 200 && status <= 299 ? TokenCheck::valid : TokenCheck::rejected;
  } catch (const net::InsecureAddress &) {
    return TokenCheck::rejected;
  } catch (const net::TransportError &error) {
    core::logger("auth")->debug("yggdrasil unreachable: {}", redact(error.what(), {token}));
    return TokenCheck::no_answer;
  }
}

std::optional<std::string> fetch_metadata(const AuthContext &context, std::string_view base) {
  net::HttpRequest request;
  request.url = std::string(base_of(base));
  request.total_timeout = context.settings.metadata_timeout;
  request.follow_redirects = false;
  try {
    net::HttpClient::Response response = context.http->send(request);
    if (response.head.status >= 200 && response.head.status <= 299) {
      return std::move(response.body);
    }
  } catch (const Error &) {
    // The cached copy (or none) stands in; the launch goes on without it.
  }
  return std::nullopt;
}

} // namespace tolva::auth
