/*
 * Turns caught exceptions into text, typed facts and JSON, and masks credentials in text. A chain
 * is walked by rethrowing each nested cause and recursing inside its handler; the
 * std::exception_ptr overloads rethrow once and hand over to the reference versions. failure_facts
 * gathers the innermost catalogue entry and the marks, settles on one kind by a fixed priority,
 * and failure_json writes the fields that kind carries. throw_flat runs the same facts through a
 * single new exception, so the kind can be read again later. redact replaces the given secrets
 * first, then makes five pattern passes, each over the result of the one before.
 */
#include "core/error.hpp"

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tolva {

void throw_errno(int err) {
  std::error_code code(err, std::generic_category());
  throw OsError(code, code.message());
}

// errno is read as the argument, before the error code and message are built. Callers must reach
// this before another call can change errno.
void throw_errno() { throw_errno(errno); }

namespace {

// Recurses inside the catch handler, where `inner` is sure to be alive. Levels "a", "b" and "c"
// give "a: b: c"; the separator is skipped while `out` is still empty.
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

std::optional<int> system_error_number(const std::exception &error) {
  const auto number = [](const std::error_code &code) -> std::optional<int> {
    // The same number means something else in another category, so a code from a library's own
    // category yields none instead of passing for an errno.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
      return code.value();
    }
    return std::nullopt;
  };
  // OsError derives from Error, not from std::system_error, so it needs a cast of its own.
  if (const auto *os = dynamic_cast<const OsError *>(&error)) {
    return number(os->code());
  }
  if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
    return number(system->code());
  }
  return std::nullopt;
}

bool is_disk_full(const std::exception &error) {
  return any_in_chain(error, [](const std::exception &level) {
    if (dynamic_cast<const DiskFull *>(&level)) {
      return true;
    }
    const std::optional<int> number = system_error_number(level);
    // An empty optional compares unequal to both numbers, so a level without a system error needs
    // no separate test.
    return number == ENOSPC || number == EDQUOT;
  });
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
  // The causes are searched before this level is considered, which is what makes the innermost
  // entry win over the ones wrapped around it.
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &cause) {
    inner = catalogued(cause);
  } catch (...) {
  }
  // The result may point into a nested exception. The exception around it owns that one, so the
  // pointer outlives the handler above but not `error`.
  return inner ? inner : dynamic_cast<const CatalogueEntry *>(&error);
}

namespace {

// A flattened chain: one text, with the kind it had (nothing for a
// `refused` or `internal` one, which the entry or its absence says again).
std::optional<FailureMark> flat_mark(const FailureFacts &facts) {
  if (facts.kind == FailureKind::refused || facts.kind == FailureKind::internal) {
    return std::nullopt;
  }
  return FailureMark{facts.kind,  facts.subject,  facts.status,
                     facts.check, facts.required, facts.available};
}

// Stands for a flattened chain without a catalogue entry. The original types are gone after
// flattening, so collect_marks learns the kind from mark(): a flattened cancel is still found by
// its `cancelled` mark.
class FlatError : public Error, public Marked {
public:
  FlatError(const std::string &text, std::optional<FailureMark> mark)
      : Error(text), mark_(std::move(mark)) {}
  std::optional<FailureMark> mark() const override { return mark_; }

private:
  std::optional<FailureMark> mark_;
};

} // namespace

void throw_flat(const std::exception &error) {
  std::string text = error_text(error);
  const FailureFacts facts = failure_facts(error);
  if (facts.entry) {
    // MarkedFailure copies the entry's id and parameters, so the new exception doesn't depend on
    // `error`. It is thrown without nesting because `text` already holds every cause; a nested
    // chain would make error_text repeat them.
    throw MarkedFailure(*facts.entry, text, flat_mark(facts));
  }
  throw FlatError(text, flat_mark(facts));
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

std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
  case FailureKind::cancelled:
    return "cancelled";
  case FailureKind::disk_full:
    return "disk_full";
  case FailureKind::http_status:
    return "http_status";
  case FailureKind::unreachable:
    return "unreachable";
  case FailureKind::timed_out:
    return "timed_out";
  case FailureKind::damaged:
    return "damaged";
  case FailureKind::bad_document:
    return "bad_document";
  case FailureKind::store_locked:
    return "store_locked";
  case FailureKind::store_read_only:
    return "store_read_only";
  case FailureKind::refused:
    return "refused";
  case FailureKind::file_unavailable:
    return "file_unavailable";
  // Leaves the switch so that the final return also covers a value outside the enumerators. With
  // no default label, compilers can warn when a new kind is not handled here.
  case FailureKind::internal:
    break;
  }
  return "internal";
}

namespace {

// The marks of a chain, outermost first.
void collect_marks(const std::exception &error, std::vector<FailureMark> &out) {
  // A level adds at most one mark, and the cancel type is tested first, so it decides even for a
  // level that is also Marked.
  if (dynamic_cast<const Cancelled *>(&error)) {
    out.push_back({FailureKind::cancelled, {}, 0, {}, 0, 0});
  } else if (const auto *marked = dynamic_cast<const Marked *>(&error)) {
    // A Marked level that answers none adds nothing, but its causes are still visited below.
    if (auto mark = marked->mark()) {
      out.push_back(std::move(*mark));
    }
  } else if (dynamic_cast<const json::ReadError *>(&error)) {
    // A document that does not read: the launcher's own are written by it,
    // so one that fails came from outside (an answer, an archive).
    out.push_back({FailureKind::bad_document, {}, 0, {}, 0, 0});
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    collect_marks(inner, out);
  } catch (...) {
  }
}

bool is_store_kind(FailureKind kind) {
  return kind == FailureKind::store_locked || kind == FailureKind::store_read_only;
}

// Kinds for which the deepest mark is taken, since the cause says more precisely what went wrong
// than the context around it.
bool is_innermost_kind(FailureKind kind) {
  return kind == FailureKind::http_status || kind == FailureKind::unreachable ||
         kind == FailureKind::timed_out || kind == FailureKind::damaged ||
         kind == FailureKind::bad_document || kind == FailureKind::file_unavailable;
}

} // namespace

// The order of the tests is the priority: each one that holds returns at once, leaving the fields
// of the other kinds at their defaults. The entry is set first, so every result can carry it.
FailureFacts failure_facts(const std::exception &error) {
  FailureFacts facts;
  facts.entry = catalogued(error);
  std::vector<FailureMark> marks;
  collect_marks(error, marks);
  const auto first_of = [&](auto predicate) {
    return std::find_if(marks.begin(), marks.end(),
                        [&](const FailureMark &m) { return predicate(m.kind); });
  };
  if (first_of([](FailureKind k) { return k == FailureKind::cancelled; }) != marks.end()) {
    facts.kind = FailureKind::cancelled;
    return facts;
  }
  const auto disk = first_of([](FailureKind k) { return k == FailureKind::disk_full; });
  // Two sources are needed: a flattened chain has just the mark, while DiskFull and a plain ENOSPC
  // or EDQUOT error have no mark and are found by type and number.
  if (disk != marks.end() || is_disk_full(error)) {
    facts.kind = FailureKind::disk_full;
    // Prefers the typed error's numbers, then those kept by flattening. For a bare ENOSPC neither
    // exists and both stay 0.
    if (const auto *full = find_in_chain<DiskFull>(error)) {
      facts.required = full->required();
      facts.available = full->available();
    } else if (disk != marks.end()) {
      facts.required = disk->required;
      facts.available = disk->available;
    }
    return facts;
  }
  if (auto store = first_of(is_store_kind); store != marks.end()) {
    facts.kind = store->kind;
    return facts;
  }
  // The marks run from outermost to innermost, so the reverse search meets the deepest one first.
  const auto innermost = std::find_if(
      marks.rbegin(), marks.rend(), [](const FailureMark &m) { return is_innermost_kind(m.kind); });
  if (innermost != marks.rend()) {
    facts.kind = innermost->kind;
    facts.subject = innermost->subject;
    facts.status = innermost->status;
    facts.check = innermost->check;
    // A reader's error knows no address; the nearest level around it that
    // says what was being read does.
    for (auto outer = std::next(innermost); facts.subject.empty() && outer != marks.rend();
         ++outer) {
      // With marks {bad_document, "pack.zip"} and {bad_document, ""}, the second is the innermost
      // and the first lends it "pack.zip". A level of another kind is stepped over, as its subject
      // belongs to a different failure.
      if (outer->kind == innermost->kind) {
        facts.subject = outer->subject;
      }
    }
    return facts;
  }
  // Reached when no mark settled the kind, for instance with a plain Error or a catalogue entry
  // without a mark.
  facts.kind = facts.entry ? FailureKind::refused : FailureKind::internal;
  return facts;
}

FailureFacts failure_facts(std::exception_ptr error) {
  // A null pointer, like a thrown object that is not a std::exception, gives the default facts:
  // kind `internal` and no entry.
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return failure_facts(e);
  } catch (...) {
  }
  return {};
}

Json failure_json(const FailureFacts &facts) {
  Json out{{"kind", failure_kind_name(facts.kind)}};
  if (facts.entry) {
    // Made an object explicitly, so an entry without parameters writes {} and not null.
    Json params = Json::object();
    for (const auto &[name, value] : facts.entry->params()) {
      params[name] = value;
    }
    out["id"] = facts.entry->id();
    out["params"] = std::move(params);
  }
  switch (facts.kind) {
  case FailureKind::disk_full:
    out["required"] = facts.required;
    out["available"] = facts.available;
    break;
  case FailureKind::http_status:
    out["status"] = facts.status;
    // An address can carry a credential in its query, so subjects are masked before they leave:
    // "?token=abc" becomes "?token=<redacted>".
    out["subject"] = redact(facts.subject);
    break;
  case FailureKind::damaged:
    out["subject"] = redact(facts.subject);
    out["check"] = facts.check;
    break;
  case FailureKind::unreachable:
  case FailureKind::timed_out:
  case FailureKind::bad_document:
  case FailureKind::file_unavailable:
    out["subject"] = redact(facts.subject);
    break;
  default:
    break;
  }
  return out;
}

// The entry pointer is read while the rethrown exception lives.
Json failure_json(std::exception_ptr error) {
  if (!error) {
    return internal_failure_json();
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return failure_json(failure_facts(e));
  } catch (...) {
  }
  return internal_failure_json();
}

Json internal_failure_json() { return Json{{"kind", "internal"}}; }

// The empty braces select the initializer_list overload, so just the pattern passes run.
std::string redact(std::string_view text) { return redact(text, {}); }

namespace {

// Holds no whitespace, quote, "&" or "=", so a later pass that matches over it takes it whole and
// puts the same marker back.
constexpr std::string_view redacted = "<redacted>";

// Plain comparisons, so the result depends neither on the locale nor on whether char is signed.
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
  // `at` must not exceed text.size(), or the unsigned subtraction wraps round.
  return text.size() - at >= word.size() && core::iequals_ascii(text.substr(at, word.size()), word);
}

template <typename Predicate>
std::size_t skip_while(std::string_view text, std::size_t at, Predicate predicate) {
  // Returns text.size() when the run reaches the end, so callers must compare with the size before
  // they index.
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
  // End of the input already written to `out`. For "--session abc x" the span is {10, 13}:
  // "--session " and the marker are written, the scan resumes at 13, and " x" follows at the end.
  std::size_t copied = 0;
  for (std::size_t at = text.find_first_of(starts); at != std::string_view::npos;
       at = text.find_first_of(starts, at)) {
    if (auto span = match(text, at)) {
      out.append(text.substr(copied, span->first - copied));
      out.append(redacted);
      // A matcher must return a span that starts no earlier than `at` and ends after it; otherwise
      // the scan would stall or the copied ranges overlap.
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
    // Whitespace has to follow the name, so "--sessionId 5" is left alone. "--accessToken=abc" is
    // refused here too and is caught by credential_parameter, which accepts a name ending in
    // "token".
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
          // The span starts at the scheme: in "Authorization: Bearer abc" the value begins at 15
          // and the token at 22, so {15, 25} is replaced and "Authorization: <redacted>" remains.
          return Span{value, *end};
        }
      }
    }
    // Also reached when nothing follows the word "bearer", which is then itself replaced.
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
  // Every quote is tried as an opening one. A closing quote pairs with the next opening quote,
  // gives a name such as "," that is not known, and the scan moves on to the real name.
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
  // In {"token":"abc"} the name's quotes are at 1 and 7 and the value's at 9 and 13, giving {10,
  // 13}; the quotes stay, so the JSON keeps its shape.
  return Span{quote + 1, end == std::string_view::npos ? text.size() : end};
}

// "token=<value>" and the other credential parameters of a query or form,
// their name ending at the "=" (also as the end of a longer word): the value
// up to "&" or whitespace.
std::optional<Span> credential_parameter(std::string_view text, std::size_t at) {
  // The scan stops at "=", so the name is checked backwards from there. In "access_token=abc&x=1"
  // the "=" is at 12 and the span is {13, 16}.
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
  // Gives the position after the segment's dot, or none when it is shorter than 8 bytes or no dot
  // follows. The first call starts after "eyJ", so those three bytes don't count towards the 8.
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
  // The third segment has no minimum length, so a token with a short or empty signature is still
  // replaced.
  return Span{at, skip_while(text, *third, is_base64url)};
}

template <typename Secrets>
std::string redact_secrets(std::string_view text, const Secrets &secrets) {
  std::string out(text);
  for (std::string_view secret : secrets) {
    // Very short secrets would blank ordinary text. The test also keeps out an empty one, which
    // find would match at every position without end.
    if (secret.size() < 4) {
      continue;
    }
    for (auto pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos)) {
      out.replace(pos, secret.size(), redacted);
      // Steps past the marker, so a secret that is itself part of the marker's text is not found
      // again inside its own replacement.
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
  // The whole token goes first because redact_secrets works in list order: a complete token
  // becomes one marker instead of one for each segment.
  out.emplace_back(access_token);
  if (access_token.find('.') == std::string_view::npos) {
    return out;
  }
  std::string_view rest = access_token;
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    // "abcdefghij.klmnopqrst.xyz" yields the whole token and its first two segments; "xyz" is
    // below 8 bytes and is left out, as it could occur in ordinary text.
    if (segment.size() >= shortest) {
      out.emplace_back(segment);
    }
    // Without a further dot the rest becomes empty and ends the loop; a trailing dot does the
    // same.
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return out;
}

} // namespace tolva
