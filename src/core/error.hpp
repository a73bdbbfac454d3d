// Errors are exceptions. Context is added by catching and rethrowing nested
// (`with_context`), and `error_text` turns the chain into the one reply string
// the front end sees: outer message first, each cause after ": ".
#pragma once

#include <cstdint>
#include <exception>
#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tolva {

class Error : public std::runtime_error {
public:
  explicit Error(const std::string &message) : std::runtime_error(message) {}
};

// What a failure is, for the page to choose its sentence by: the wire names
// of `failure_kind_name`, decided from the types of a chain, never its text.
enum class FailureKind {
  cancelled,
  disk_full,
  http_status,
  unreachable,
  timed_out,
  damaged,
  bad_document,
  store_locked,
  store_read_only,
  refused,
  file_unavailable,
  internal,
};
std::string_view failure_kind_name(FailureKind kind);

// What a typed error says of itself: its kind, what was asked for or read
// (an address or a file name, for details and logs only), the HTTP status of
// an `http_status`, and for `damaged` which check failed ("digest", "size").
struct FailureMark {
  FailureKind kind = FailureKind::internal;
  std::string subject;
  long status = 0;
  std::string check;
  // A full disk's numbers (bytes), kept when a chain is flattened.
  std::uint64_t required = 0;
  std::uint64_t available = 0;
};

// The hook through which an error of any layer tells its kind; an error that
// may or may not have one (a SQLite result code) answers nothing when not.
class Marked {
public:
  Marked() = default;
  Marked(const Marked &) = default;
  Marked &operator=(const Marked &) = default;
  virtual ~Marked() = default;
  virtual std::optional<FailureMark> mark() const = 0;
};

// An error whose kind is fixed when it is made.
class MarkedError : public Error, public Marked {
public:
  MarkedError(FailureMark mark, const std::string &message)
      : Error(message), mark_(std::move(mark)) {}
  std::optional<FailureMark> mark() const override { return mark_; }

private:
  FailureMark mark_;
};

// A transfer or connection that ran out of time.
class TimedOut : public MarkedError {
public:
  TimedOut(std::string subject, const std::string &message)
      : MarkedError({FailureKind::timed_out, std::move(subject), 0, {}, 0, 0}, message) {}
};

// A host that could not be reached: no name, no connection, a reset, TLS.
class Unreachable : public MarkedError {
public:
  Unreachable(std::string subject, const std::string &message)
      : MarkedError({FailureKind::unreachable, std::move(subject), 0, {}, 0, 0}, message) {}
};

// Bytes that are not what was promised; `check` is "digest" or "size".
class Damaged : public MarkedError {
public:
  Damaged(std::string subject, std::string check, const std::string &message)
      : MarkedError({FailureKind::damaged, std::move(subject), 0, std::move(check), 0, 0},
                    message) {}
};

// An outside document that is not what it must be (not JSON, a web page
// where JSON was asked, a record without its fields, an archive that is not
// one); `subject` is its address or name.
class BadDocument : public MarkedError {
public:
  BadDocument(std::string subject, const std::string &message)
      : MarkedError({FailureKind::bad_document, std::move(subject), 0, {}, 0, 0}, message) {}
};

// A file the player chose that is gone or cannot be read (a modpack moved
// after it was picked, a log deleted since it was listed); `subject` is its
// path.
class FileUnavailable : public MarkedError {
public:
  FileUnavailable(std::string subject, const std::string &message)
      : MarkedError({FailureKind::file_unavailable, std::move(subject), 0, {}, 0, 0}, message) {}
};

// Outcomes code must branch on are typed; their text is the system's own marker.
class Cancelled : public Error {
public:
  explicit Cancelled(const std::string &message = "download cancelled") : Error(message) {}
};

class DiskFull : public Error {
public:
  DiskFull(std::uint64_t required, std::uint64_t available)
      : Error(fmt::format("DISK_FULL:{}:{}", required, available)), required_(required),
        available_(available) {}
  std::uint64_t required() const { return required_; }
  std::uint64_t available() const { return available_; }

private:
  std::uint64_t required_;
  std::uint64_t available_;
};

// A download that did not start because another one of its set found the
// disk full; the set lists only the first finding.
class DiskFullAborted : public Error {
public:
  DiskFullAborted() : Error("__DISK_FULL_ABORTED__") {}
};

class HttpStatus : public Error, public Marked {
public:
  HttpStatus(long status, std::string url, const std::string &message)
      : Error(message), status_(status), url_(std::move(url)) {}
  long status() const { return status_; }
  const std::string &url() const { return url_; }
  std::optional<FailureMark> mark() const override {
    return FailureMark{FailureKind::http_status, url_, status_, {}, 0, 0};
  }

private:
  long status_;
  std::string url_;
};

// A network failure worth another attempt (connection reset, time-out, 5xx).
class TransientError : public Error {
public:
  explicit TransientError(const std::string &message) : Error(message) {}
};

// An operating-system failure that keeps its error code, so "disk full"
// (ENOSPC, EDQUOT) can be recognised anywhere in a chain.
class OsError : public Error {
public:
  OsError(std::error_code code, const std::string &message) : Error(message), code_(code) {}
  const std::error_code &code() const { return code_; }

private:
  std::error_code code_;
};

// A failure a player can meet: an entry of the failure catalogue
// (app/failures.json), with its stable id and parameters beside the exact
// text. Built by the generated `failures::<id>(...)` functions; the page picks
// its sentence by the id, and the text stays what logs and details show.
// A catalogue entry's id and parameters, carried beside a failure's text so
// the page can choose its sentence without reading the text.
class CatalogueEntry {
public:
  using Params = std::vector<std::pair<std::string, std::string>>;
  CatalogueEntry(std::string id, Params params) : id_(std::move(id)), params_(std::move(params)) {}
  CatalogueEntry(const CatalogueEntry &) = default;
  CatalogueEntry &operator=(const CatalogueEntry &) = default;
  virtual ~CatalogueEntry() = default;
  const std::string &id() const { return id_; }
  const Params &params() const { return params_; }

private:
  std::string id_;
  Params params_;
};

class Failure : public Error, public CatalogueEntry {
public:
  Failure(std::string id, Params params, const std::string &text)
      : Error(text), CatalogueEntry(std::move(id), std::move(params)) {}
};

// A catalogue entry that also says what kind of failure it is (a refusal of
// outside data as `damaged`, a player's file as `file_unavailable`), or
// nothing when the entry speaks for itself.
class MarkedFailure : public Failure, public Marked {
public:
  MarkedFailure(const CatalogueEntry &entry, const std::string &text,
                std::optional<FailureMark> mark)
      : Failure(entry.id(), entry.params(), text), mark_(std::move(mark)) {}
  MarkedFailure(const Failure &entry, std::optional<FailureMark> mark)
      : MarkedFailure(entry, entry.what(), std::move(mark)) {}
  std::optional<FailureMark> mark() const override { return mark_; }

private:
  std::optional<FailureMark> mark_;
};

// A cancel that names what the player cancelled (a modpack's install, its
// review) by its catalogue entry: code branches on the cancel, the page tells
// the cancels apart by the entry.
class CataloguedCancel : public Cancelled, public CatalogueEntry {
public:
  explicit CataloguedCancel(const Failure &entry)
      : Cancelled(entry.what()), CatalogueEntry(entry) {}
};

// An answer's status that is also a catalogue entry: code branches on the
// status, the page reads the entry.
class CataloguedHttpStatus : public HttpStatus, public CatalogueEntry {
public:
  CataloguedHttpStatus(long status, std::string url, const Failure &entry)
      : HttpStatus(status, std::move(url), entry.what()), CatalogueEntry(entry) {}
};

// Throws an OsError for errno, with the OS text as the message.
[[noreturn]] void throw_errno(int err);
[[noreturn]] void throw_errno();

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args &&...args) {
  throw Error(fmt::format(format, std::forward<Args>(args)...));
}

// Runs `body`; a failure comes out wrapped in `Error(context)` with the
// original failure nested as its cause.
template <typename Body> auto with_context(const std::string &context, Body &&body) {
  try {
    return body();
  } catch (...) {
    std::throw_with_nested(Error(context));
  }
}

// The same with a catalogued context: the reply reads "context: cause" and
// names the context's entry unless the cause is catalogued itself.
template <typename Body> auto with_context(Failure context, Body &&body) {
  try {
    return body();
  } catch (...) {
    std::throw_with_nested(std::move(context));
  }
}

// The same with the context's kind beside its entry.
template <typename Body> auto with_context(const Failure &context, FailureMark mark, Body &&body) {
  try {
    return body();
  } catch (...) {
    std::throw_with_nested(MarkedFailure(context, std::move(mark)));
  }
}

// Outer message, then each nested cause, joined by ": ".
std::string error_text(std::exception_ptr error);
std::string error_text(const std::exception &error);

// Rethrows the chain as one message (its `error_text`); the innermost
// catalogue entry and the chain's kind stay beside it, so a flattened
// failure still names the entry and the kind the page reads.
[[noreturn]] void throw_flat(const std::exception &error);

// Whether any level of the chain, outermost first, satisfies `test`.
template <typename Test> bool any_in_chain(const std::exception &error, Test &&test) {
  if (test(error)) {
    return true;
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    return any_in_chain(inner, test);
  } catch (...) {
  }
  return false;
}

// Walks the nested chain and returns the first exception of type T, if any.
template <typename T> const T *find_in_chain(const std::exception &error) {
  const T *hit = nullptr;
  any_in_chain(error, [&](const std::exception &level) {
    hit = dynamic_cast<const T *>(&level);
    return hit != nullptr;
  });
  return hit;
}

template <typename T> bool chain_has(std::exception_ptr error) {
  if (!error) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return find_in_chain<T>(e) != nullptr;
  } catch (...) {
  }
  return false;
}

// The innermost catalogued failure of the chain (the most precise one), or
// null when none is.
const CatalogueEntry *catalogued(const std::exception &error);
const CatalogueEntry *catalogued(std::exception_ptr error);

// The operating system's error number of one level of a chain: an `OsError`
// or a `std::system_error` of the generic or system category; none for any
// other level.
std::optional<int> system_error_number(const std::exception &error);

// True when the chain holds, at any level, a `DiskFull` or an OS error for a
// full disk or an exhausted quota (ENOSPC, EDQUOT: an `OsError` or a
// `std::system_error` of the generic or system category). Texts decide
// nothing.
bool is_disk_full(const std::exception &error);
bool is_disk_full(std::exception_ptr error);

// Everything the page is told of a failure beside its text: the kind (the
// first that holds: a cancel anywhere, a full disk, a locked or read-only
// store, the innermost marked error, a catalogue entry as `refused`, else
// `internal`), the innermost marked error's fields, the disk's numbers and
// the innermost catalogue entry (valid while the exception lives).
struct FailureFacts {
  FailureKind kind = FailureKind::internal;
  std::string subject;
  long status = 0;
  std::string check;
  std::uint64_t required = 0;
  std::uint64_t available = 0;
  const CatalogueEntry *entry = nullptr;
};
FailureFacts failure_facts(const std::exception &error);
FailureFacts failure_facts(std::exception_ptr error);

// The FAILURE object of a reply: {"kind", "id"?, "params"?, "required"?,
// "available"?, "status"?, "subject"?, "check"?}, each field only for the
// kinds that carry it. Anything not an exception is `internal`.
nlohmann::ordered_json failure_json(const FailureFacts &facts);
nlohmann::ordered_json failure_json(std::exception_ptr error);
// {"kind":"internal"}: a refusal of the shell's own, with no chain behind it.
nlohmann::ordered_json internal_failure_json();

// Replaces every secret-looking value in a text (access tokens, bearer
// headers, `--accessToken <x>` pairs, JWT-shaped words, given secrets) with
// "<redacted>". Use it wherever a command line, an auth exchange or forwarded
// output could carry a token.
std::string redact(std::string_view text);
std::string redact(std::string_view text, std::initializer_list<std::string_view> secrets);
std::string redact(std::string_view text, const std::vector<std::string> &secrets);

// The texts to redact for one running session: its access token and, for a
// JWT, each of its segments (a line may print one alone). Nothing for an
// offline account's "0", since naming it would blank every zero of a line.
std::vector<std::string> session_secrets(std::string_view access_token);

} // namespace tolva
