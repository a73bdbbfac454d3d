/*
 * Keeps the signed-in maker account as one database row and checks its token with the account
 * service. Tokens are sealed by the protector when saved and opened when read, while the user's
 * id, name and email lie beside them as plain columns. The account query reads the row, asks the
 * service who the token belongs to, and falls back to the stored user when that fails with an
 * error. Requests run without the database lock, so the row may have changed by the time an answer
 * arrives; this is why ending a session compares tokens first.
 */
#include "maker_account/session.hpp"

#include "auth/context.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <cstdlib>

namespace tolva::maker_account {

namespace {

// Only the id is required; a service answer without a name or email is still a valid user.
struct UserWire {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

struct SessionWire {
  UserWire user;
};

const json::Record<UserWire> &json_record(json::Tag<UserWire>) {
  static const json::Record<UserWire> record{"UserWire", json::required("id", &UserWire::id),
                                             json::optional("name", &UserWire::name),
                                             json::optional("email", &UserWire::email)};
  return record;
}

const json::Record<SessionWire> &json_record(json::Tag<SessionWire>) {
  static const json::Record<SessionWire> record{"SessionWire",
                                                json::required("user", &SessionWire::user)};
  return record;
}

const auto log = core::logger("tolva");

} // namespace

const json::Record<SessionUser> &json_record(json::Tag<SessionUser>) {
  using U = SessionUser;
  static const json::Record<U> record{"SessionUser", json::required("user_id", &U::user_id),
                                      json::optional("name", &U::name),
                                      json::optional("email", &U::email)};
  return record;
}

// Borrows the store, the protector and the HTTP client of the launcher's auth context, but sets a
// request timeout of its own.
TolvaContext launcher_tolva_context(std::shared_ptr<const store::Store> store) {
  const auth::AuthContext auth_context = auth::launcher_auth_context(std::move(store));
  TolvaContext context;
  context.store = auth_context.store;
  context.protector = auth_context.protector;
  context.http = auth_context.http;
  context.request_timeout = core::timeout("tolva_auth", std::chrono::milliseconds(20000));
  return context;
}

// The environment variable takes precedence over the setting. Callers append paths that begin with
// a slash, such as "/device/start", so a base ending in a slash would give a doubled one.
std::string auth_base_url() {
  const char *value = std::getenv("TOLVA_AUTH_URL");
  if (value && core::is_valid_utf8(value)) {
    return value;
  }
  return core::setting("auth_base");
}

net::HttpRequest bearer_request(const TolvaContext &context, std::string method, std::string url,
                                std::string_view token) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.total_timeout = context.request_timeout;
  // The header added below holds the token, so the request is marked like the sign-in ones.
  request.carries_secret = true;
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

std::optional<std::string> read_session_token(const TolvaContext &context) {
  std::string value;
  bool sealed = false;
  {
    // The inner block ends the query and the database lock before the token is unsealed.
    auto db = context.store->lock_db();
    store::Statement query(*db, "SELECT token FROM tolva_session WHERE id = 1");
    if (!query.step()) {
      return std::nullopt;
    }
    // The column type tells the two forms apart: `save_session` binds the sealed token as a blob,
    // so text means a plain token.
    sealed = query.column_type(0) == SQLITE_BLOB;
    if (sealed) {
      const auto bytes = query.column_blob(0);
      value.assign(bytes.begin(), bytes.end());
    } else {
      value = query.column_text(0);
    }
  }
  // A row saved in plain form is still read as the token itself.
  return sealed ? context.protector->unprotect(value) : value;
}

std::optional<SessionUser> read_session_user(const TolvaContext &context) {
  auto db = context.store->lock_db();
  store::Statement query(*db, "SELECT user_id, name, email FROM tolva_session WHERE id = 1");
  if (!query.step()) {
    return std::nullopt;
  }
  // Names and emails that are blank after trimming come back as none, the same form
  // `fetch_session_user` gives.
  return SessionUser{query.column_text(0), core::trimmed_or_none(query.column_optional_text(1)),
                     core::trimmed_or_none(query.column_optional_text(2))};
}

void save_session(const TolvaContext &context, std::string_view token, const SessionUser &user) {
  // Sealing comes before the lock, so a failure there leaves the old row untouched and other
  // database users do not wait for it.
  const std::string sealed = context.protector->protect(token);
  auto db = context.store->lock_db();
  // The id is fixed at 1, so a second sign-in overwrites the row and there is at most one session
  // for the readers to find.
  store::Statement upsert(*db, "INSERT INTO tolva_session (id, token, user_id, name, email, "
                               "saved_at) VALUES (1, ?1, ?2, ?3, ?4, strftime('%s','now')) "
                               "ON CONFLICT(id) DO UPDATE SET token = excluded.token, "
                               "user_id = excluded.user_id, name = excluded.name, "
                               "email = excluded.email, saved_at = excluded.saved_at");
  // It has to be a blob: bound as text, the sealed bytes would be taken for a plain token on the
  // next read.
  upsert.bind_blob(1, sealed.data(), sealed.size())
      .bind(2, user.user_id)
      .bind(3, user.name)
      .bind(4, user.email);
  upsert.step();
}

// Deletes without looking at the token, so it also works when the stored one cannot be unsealed.
void clear_session(const TolvaContext &context) {
  auto db = context.store->lock_db();
  db->exec("DELETE FROM tolva_session");
}

// Returns true only when the row held this token and was deleted. False means that there was no
// session or that it belongs to another token, and nothing changed.
bool clear_session_holding(const TolvaContext &context, std::string_view token) {
  // One lock across the read and the delete: a sign-in cannot slip between.
  auto db = context.store->lock_db();
  std::string stored;
  {
    store::Statement query(*db, "SELECT token FROM tolva_session WHERE id = 1");
    if (!query.step()) {
      return false;
    }
    if (query.column_type(0) == SQLITE_BLOB) {
      const auto bytes = query.column_blob(0);
      stored = context.protector->unprotect(std::string(bytes.begin(), bytes.end()));
    } else {
      stored = query.column_text(0);
    }
  }
  if (stored != token) {
    return false;
  }
  db->exec("DELETE FROM tolva_session");
  return true;
}

// Has three outcomes the callers rely on: a user, none when the service does not accept the token
// (401 or a JSON null body), and an exception for everything else, such as a failed request, a 500
// or an unreadable body.
std::optional<SessionUser> fetch_session_user(const TolvaContext &context, std::string_view token) {
  const auto request =
      bearer_request(context, "GET", auth_base_url() + "/api/auth/get-session", token);
  const net::HttpClient::Response response = with_context(
      "asking tolva-auth who this token belongs to", [&] { return context.http->send(request); });
  if (response.head.status == 401) {
    return std::nullopt;
  }
  if (response.head.status < 200 || response.head.status > 299) {
    const std::string_view reason = net::reason_phrase(response.head.status);
    fail("tolva-auth returned {} {}", response.head.status,
         reason.empty() ? std::string_view("<unknown status code>") : reason);
  }
  // A body that does not parse gives a discarded value, not null, so broken text is never mistaken
  // for "no session".
  const Json body = json::parse_or_discarded(response.body);
  if (body.is_null()) {
    return std::nullopt;
  }
  SessionWire wire;
  try {
    // Thrown inside the `try` so that it is nested under the same error as a body with missing
    // fields.
    if (body.is_discarded()) {
      fail("not JSON");
    }
    wire = json::from_json<SessionWire>(body);
  } catch (...) {
    std::throw_with_nested(failures::maker_session_unreadable());
  }
  return SessionUser{wire.user.id, core::trimmed_or_none(wire.user.name),
                     core::trimmed_or_none(wire.user.email)};
}

Json tolva_account(const TolvaContext &context) {
  const std::optional<SessionUser> stored = read_session_user(context);
  const std::optional<std::string> token = read_session_token(context);
  if (!token) {
    return nullptr;
  }
  std::optional<SessionUser> user;
  try {
    // None returned here means the service turned the token down, which ends the session below; an
    // exception means no answer was obtained and keeps it.
    user = fetch_session_user(context, *token);
  } catch (const std::exception &error) {
    // Offline or a service in trouble: the stored user stays signed in.
    log->warn("keeping the stored maker account: {}", error_text(error));
    user = stored;
  }
  if (user) {
    return json::to_json(*user);
  }
  // The answer may come after the player signed in again: only the session
  // that was asked about ends.
  if (!clear_session_holding(context, *token)) {
    if (const std::optional<SessionUser> current = read_session_user(context)) {
      return json::to_json(*current);
    }
  }
  return nullptr;
}

Json tolva_sign_out(const TolvaContext &context) {
  std::optional<std::string> token;
  try {
    token = read_session_token(context);
  } catch (const std::exception &) {
    // A token that cannot be unsealed is treated as absent: the service is not told, and the
    // unconditional delete at the end still removes the row.
    token.reset();
  }
  if (token) {
    try {
      // The response is not examined; whatever the service answers, the local session ends.
      context.http->send(
          bearer_request(context, "POST", auth_base_url() + "/api/auth/sign-out", *token));
    } catch (const std::exception &error) {
      log->info("the account service was not told of the sign-out: {}", error_text(error));
    }
    // A sign-in that completed while the service was being told is the
    // player's newer session, not the one signed out.
    clear_session_holding(context, *token);
    return nullptr;
  }
  // Reached when no token could be read, so there is nothing to compare and the table is simply
  // emptied.
  clear_session(context);
  return nullptr;
}

} // namespace tolva::maker_account
