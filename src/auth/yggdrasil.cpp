#include "auth/yggdrasil.hpp"

#include "core/log.hpp"

#include <set>
#include <vector>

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

// How a JSON value is named in a type message.
std::string describe(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null:
    return "null";
  case Json::value_t::boolean:
    return fmt::format("boolean `{}`", value.get<bool>());
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
    return fmt::format("integer `{}`", value.dump());
  case Json::value_t::number_float:
    return fmt::format("floating point `{}`", value.dump());
  case Json::value_t::string:
    return fmt::format("string {}", value.dump());
  case Json::value_t::array:
    return "sequence";
  case Json::value_t::object:
    return "map";
  default:
    return "value";
  }
}

// Parses a document, failing on a key repeated inside one object (nlohmann
// would keep the last one silently).
Json parse_without_repeats(std::string_view body) {
  std::vector<std::set<std::string>> open_objects;
  auto check = [&](int, Json::parse_event_t event, Json &parsed) {
    switch (event) {
    case Json::parse_event_t::object_start:
      open_objects.emplace_back();
      break;
    case Json::parse_event_t::object_end:
      open_objects.pop_back();
      break;
    case Json::parse_event_t::key: {
      const auto key = parsed.get<std::string>();
      if (!open_objects.back().insert(key).second) {
        throw Error(fmt::format("duplicate field `{}`", key));
      }
      break;
    }
    default:
      break;
    }
    return true;
  };
  return Json::parse(body.begin(), body.end(), check);
}

std::string read_text(const Json &value) {
  if (!value.is_string()) {
    throw Error(fmt::format("invalid type: {}, expected a string", describe(value)));
  }
  return value.get<std::string>();
}

// A record given as an object (fields by name, others ignored) or as an
// array (fields by position).
std::vector<const Json *> record_fields(const Json &value, const char *name,
                                        std::initializer_list<const char *> fields,
                                        std::initializer_list<bool> required) {
  std::vector<const Json *> out;
  if (value.is_object()) {
    auto need = required.begin();
    for (const char *field : fields) {
      auto it = value.find(field);
      if (it == value.end()) {
        if (*need) {
          throw Error(fmt::format("missing field `{}`", field));
        }
        out.push_back(nullptr);
      } else {
        out.push_back(&*it);
      }
      ++need;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      throw Error(fmt::format("invalid length {}, expected struct {} with {} elements",
                              value.size(), name, fields.size()));
    }
    for (const auto &element : value) {
      out.push_back(&element);
    }
    return out;
  }
  throw Error(fmt::format("invalid type: {}, expected struct {}", describe(value), name));
}

AuthProfile read_profile(const Json &value) {
  auto fields = record_fields(value, "Profile", {"id", "name"}, {true, true});
  return AuthProfile{read_text(*fields[0]), read_text(*fields[1])};
}

std::string_view base_of(std::string_view server) { return trim_trailing_slashes(server); }

} // namespace

AuthenticateAnswer read_authenticate_answer(std::string_view body) {
  const Json value = parse_without_repeats(body);
  auto fields = record_fields(value, "Res", {"accessToken", "selectedProfile"}, {true, false});
  AuthenticateAnswer answer;
  answer.access_token = read_text(*fields[0]);
  if (fields[1] && !fields[1]->is_null()) {
    answer.selected_profile = read_profile(*fields[1]);
  }
  return answer;
}

std::string authenticate_request_body(std::string_view username, std::string_view password) {
  Json body = Json::object();
  body["username"] = std::string(username);
  body["password"] = std::string(password);
  body["agent"] = Json::object({{"name", "Minecraft"}, {"version", 1}});
  return body.dump();
}

StoredAccount authenticate_account(const AuthContext &context, std::string_view server,
                                   std::string_view username, std::string_view password) {
  const std::string base(base_of(server));
  const std::string url = base + "/authserver/authenticate";
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = authenticate_request_body(username, password);
  request.content_type = "application/json";
  request.timeout = context.settings.authenticate_timeout;
  request.carries_secret = true;
  HttpResponse response;
  try {
    response = context.http->send(request);
  } catch (const HttpUnreachable &) {
    std::throw_with_nested(Error(fmt::format("reaching {}", url)));
  }
  if (response.status < 200 || response.status > 299) {
    std::string message = "authentication failed";
    try {
      const Json answer = Json::parse(response.body);
      if (answer.is_object()) {
        if (auto it = answer.find("errorMessage"); it != answer.end() && it->is_string()) {
          message = it->get<std::string>();
        }
      }
    } catch (const Json::exception &) {
      // A body that is not JSON says nothing more than the status.
    }
    const std::string_view reason = reason_phrase(response.status);
    const std::string status = reason.empty() ? std::to_string(response.status)
                                              : fmt::format("{} {}", response.status, reason);
    // A server may echo what it was sent; the password never goes further.
    throw Error(redact(fmt::format("{} ({})", message, status), {password}));
  }
  const AuthenticateAnswer answer = with_context("parsing the authentication response", [&] {
    return read_authenticate_answer(response.body);
  });
  if (!answer.selected_profile) {
    fail("that account has no player profile selected");
  }
  StoredAccount account;
  account.expires_at = unix_now_secs(*context.clock) + signed_in_lifetime_secs;
  account.username = answer.selected_profile->name;
  account.uuid = hyphenate_uuid(answer.selected_profile->id);
  account.token = answer.access_token;
  account.server = base;
  account.origin = AccountOrigin::yggdrasil;
  context.store->with_db(
      [&](store::Connection &db) { save_account(db, *context.protector, account); });
  return account;
}

TokenCheck check_token(const AuthContext &context, std::string_view base, std::string_view token) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(base_of(base)) + "/authserver/validate";
  request.body = Json::object({{"accessToken", std::string(token)}}).dump();
  request.content_type = "application/json";
  request.timeout = context.settings.validate_timeout;
  request.carries_secret = true;
  try {
    const HttpResponse response = context.http->send(request);
    return response.status >= 200 && response.status <= 299 ? TokenCheck::valid
                                                            : TokenCheck::rejected;
  } catch (const InsecureAddress &) {
    return TokenCheck::rejected;
  } catch (const HttpUnreachable &error) {
    core::logger("auth")->debug("yggdrasil unreachable: {}", redact(error.what(), {token}));
    return TokenCheck::no_answer;
  }
}

std::optional<std::string> fetch_metadata(const AuthContext &context, std::string_view base) {
  HttpRequest request;
  request.url = std::string(base_of(base));
  request.timeout = context.settings.metadata_timeout;
  try {
    HttpResponse response = context.http->send(request);
    if (response.status >= 200 && response.status <= 299) {
      return std::move(response.body);
    }
  } catch (const Error &) {
    // The cached copy (or none) stands in; the launch goes on without it.
  }
  return std::nullopt;
}

} // namespace tolva::auth
