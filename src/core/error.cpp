#include "core/error.hpp"

#include "core/unicode.hpp"

#include <cerrno>
#include <optional>

namespace tolva {

void throw_errno(int err) {
  std::error_code code(err, std::generic_category());
  throw OsError(code, code.message());
}

void throw_errno() { throw_errno(errno); }

namespace {

void append_chain(std::string &out, const std::exception &error) {
  if (!out.empty()) {
    out += ": ";
  }
  out += error.what();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    append_chain(out, inner);
  } catch (...) {
    out += ": unknown error";
  }
}

} // namespace

std::string error_text(const std::exception &error) {
  std::string out;
  append_chain(out, error);
  return out;
}

std::string error_text(std::exception_ptr error) {
  if (!error) {
    return "";
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return error_text(e);
  } catch (...) {
    return "unknown error";
  }
}

bool is_disk_full(const std::exception &error) {
  const auto full_code = [](const std::error_code &code) {
    return (code.category() == std::generic_category() ||
            code.category() == std::system_category()) &&
           (code.value() == ENOSPC || code.value() == EDQUOT);
  };
  if (dynamic_cast<const DiskFull *>(&error)) {
    return true;
  }
  if (const auto *os = dynamic_cast<const OsError *>(&error); os && full_code(os->code())) {
    return true;
  }
  if (const auto *sys = dynamic_cast<const std::system_error *>(&error);
      sys && full_code(sys->code())) {
    return true;
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    return is_disk_full(inner);
  } catch (...) {
  }
  return false;
}

bool is_disk_full(std::exception_ptr error) {
  if (!error) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return is_disk_full(e);
  } catch (...) {
  }
  return false;
}

const CatalogueEntry *catalogued(const std::exception &error) {
  const CatalogueEntry *inner = nullptr;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &cause) {
    inner = catalogued(cause);
  } catch (...) {
  }
  return inner ? inner : dynamic_cast<const CatalogueEntry *>(&error);
}

void throw_flat(const std::exception &error) {
  std::string text = error_text(error);
  if (const CatalogueEntry *entry = catalogued(error)) {
    throw Failure(entry->id(), entry->params(), text);
  }
  throw Error(text);
}

// The rethrown object is the one `error` holds, so the pointer lives as long
// as `error` does.
const CatalogueEntry *catalogued(std::exception_ptr error) {
  if (!error) {
    return nullptr;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return catalogued(e);
  } catch (...) {
  }
  return nullptr;
}

std::string redact(std::string_view text) { return redact(text, {}); }

namespace {

constexpr std::string_view redacted = "<redacted>";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_word(char c) { return is_alnum(c) || c == '_'; }
bool is_base64url(char c) { return is_word(c) || c == '-'; }

// ASCII case ignored, as every credential name below is matched.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && core::iequals_ascii(text.substr(at, word.size()), word);
}

template <typename Predicate>
std::size_t skip_while(std::string_view text, std::size_t at, Predicate predicate) {
  while (at < text.size() && predicate(text[at])) {
    ++at;
  }
  return at;
}
std::size_t skip_spaces(std::string_view text, std::size_t at) {
  return skip_while(text, at, is_space);
}
// The end of a run of at least one non-space byte from `at`, or none.
std::optional<std::size_t> word_end(std::string_view text, std::size_t at) {
  const std::size_t end = skip_while(text, at, [](char c) { return !is_space(c); });
  return end > at ? std::optional(end) : std::nullopt;
}

// The bytes one match replaces, [first, second).
using Span = std::pair<std::size_t, std::size_t>;

// One left-to-right pass over `text`: at each position where `starts` finds a
// possible match, `match` gives the span to replace or none; matches never
// overlap, and the scan resumes after each. Linear in the text, for the game
// prints lines of megabytes.
template <typename Match>
std::string replace_matches(std::string_view text, std::string_view starts, Match match) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find_first_of(starts); at != std::string_view::npos;
       at = text.find_first_of(starts, at)) {
    if (auto span = match(text, at)) {
      out.append(text.substr(copied, span->first - copied));
      out.append(redacted);
      copied = at = span->second;
    } else {
      ++at;
    }
  }
  if (copied == 0) {
    return std::string(text);
  }
  out.append(text.substr(copied));
  return out;
}

// "--accessToken <value>" and the other credential flags: the value after
// the whitespace.
std::optional<Span> credential_flag(std::string_view text, std::size_t at) {
  if (!text.substr(at).starts_with("--")) {
    return std::nullopt;
  }
  for (std::string_view flag : {"accessToken", "session", "password", "clientToken"}) {
    if (!word_at(text, at + 2, flag)) {
      continue;
    }
    const std::size_t after = at + 2 + flag.size();
    const std::size_t value = skip_spaces(text, after);
    if (value == after) {
      return std::nullopt;
    }
    if (auto end = word_end(text, value)) {
      return Span{value, *end};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// "Authorization: [Bearer ]<value>" and the other credential headers, as a
// word of their own: the value with its scheme.
std::optional<Span> credential_header(std::string_view text, std::size_t at) {
  if (at > 0 && is_word(text[at - 1])) {
    return std::nullopt;
  }
  for (std::string_view name : {"authorization", "x-tolva-token", "cookie"}) {
    if (!word_at(text, at, name)) {
      continue;
    }
    std::size_t colon = skip_spaces(text, at + name.size());
    if (colon == text.size() || text[colon] != ':') {
      return std::nullopt;
    }
    const std::size_t value = skip_spaces(text, colon + 1);
    if (word_at(text, value, "bearer")) {
      const std::size_t after = value + 6;
      const std::size_t token = skip_spaces(text, after);
      if (token > after) {
        if (auto end = word_end(text, token)) {
          return Span{value, *end};
        }
      }
    }
    if (auto end = word_end(text, value)) {
      return Span{value, *end};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// "token": "<value>" and the other credential members of a JSON text: the
// value inside its quotes (up to the next quote, or the end).
std::optional<Span> credential_member(std::string_view text, std::size_t at) {
  const std::size_t close = text.find('"', at + 1);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view name = text.substr(at + 1, close - at - 1);
  bool known = false;
  for (std::string_view candidate :
       {"access_token", "accesstoken", "refresh_token", "refreshtoken", "id_token", "token",
        "password", "session_token", "clienttoken", "device_code"}) {
    known = known || core::iequals_ascii(name, candidate);
  }
  if (!known) {
    return std::nullopt;
  }
  const std::size_t colon = skip_spaces(text, close + 1);
  if (colon == text.size() || text[colon] != ':') {
    return std::nullopt;
  }
  const std::size_t quote = skip_spaces(text, colon + 1);
  if (quote == text.size() || text[quote] != '"') {
    return std::nullopt;
  }
  const std::size_t end = text.find('"', quote + 1);
  return Span{quote + 1, end == std::string_view::npos ? text.size() : end};
}

// "token=<value>" and the other credential parameters of a query or form,
// their name ending at the "=" (also as the end of a longer word): the value
// up to "&" or whitespace.
std::optional<Span> credential_parameter(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  bool named = false;
  for (std::string_view suffix : {"token", "password", "code"}) {
    named = named || (before.size() >= suffix.size() &&
                      core::iequals_ascii(before.substr(before.size() - suffix.size()), suffix));
  }
  if (!named) {
    return std::nullopt;
  }
  const std::size_t end = skip_while(text, at + 1, [](char c) { return c != '&' && !is_space(c); });
  if (end == at + 1) {
    return std::nullopt;
  }
  return Span{at + 1, end};
}

// A JWT-shaped word: three base64url segments, the first starting "eyJ" and
// the first two of at least 8 more bytes; the whole word.
std::optional<Span> jwt_word(std::string_view text, std::size_t at) {
  if (!text.substr(at).starts_with("eyJ")) {
    return std::nullopt;
  }
  auto segment = [&](std::size_t from) -> std::optional<std::size_t> {
    const std::size_t end = skip_while(text, from, is_base64url);
    if (end - from < 8 || end == text.size() || text[end] != '.') {
      return std::nullopt;
    }
    return end + 1;
  };
  auto second = segment(at + 3);
  if (!second) {
    return std::nullopt;
  }
  auto third = segment(*second);
  if (!third) {
    return std::nullopt;
  }
  return Span{at, skip_while(text, *third, is_base64url)};
}

template <typename Secrets>
std::string redact_secrets(std::string_view text, const Secrets &secrets) {
  std::string out(text);
  for (std::string_view secret : secrets) {
    if (secret.size() < 4) {
      continue;
    }
    for (auto pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos)) {
      out.replace(pos, secret.size(), redacted);
      pos += redacted.size();
    }
  }
  out = replace_matches(out, "-", credential_flag);
  out = replace_matches(out, "aAxXcC", credential_header);
  out = replace_matches(out, "\"", credential_member);
  out = replace_matches(out, "=", credential_parameter);
  return replace_matches(out, "e", jwt_word);
}

} // namespace

std::string redact(std::string_view text, std::initializer_list<std::string_view> secrets) {
  return redact_secrets(text, secrets);
}

std::string redact(std::string_view text, const std::vector<std::string> &secrets) {
  return redact_secrets(text, secrets);
}

std::vector<std::string> session_secrets(std::string_view access_token) {
  constexpr std::size_t shortest = 8;
  std::vector<std::string> out;
  if (access_token.size() < shortest) {
    return out;
  }
  out.emplace_back(access_token);
  if (access_token.find('.') == std::string_view::npos) {
    return out;
  }
  std::string_view rest = access_token;
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    if (segment.size() >= shortest) {
      out.emplace_back(segment);
    }
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return out;
}

} // namespace tolva
