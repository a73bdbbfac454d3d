// Strict JSON pull reader (RFC 8259: no comments, no trailing commas, no
// byte-order mark) with the exact messages every outside record reports.
//
// A reader is an `Input`: a cursor over one JSON document that hands out one
// value at a time. Two implementations:
// - `TextInput` reads bytes, either a whole buffer in place or a stream pulled
//   in chunks (a ZIP entry being decompressed), and puts the position of every
//   failure into its message;
// - `ValueInput` walks an already parsed `tolva::Json` (command arguments) with
//   the same rules; its messages carry no position.
// The record binder (core/record.hpp) is written once against `Input`.
//
// Messages. Every failure is a `ReadError` whose text is
// "{message} at line {line} column {column}" (lines from 1; the column counts
// bytes from the start of the line). Where the position is "after" a value, the
// column is that of the value's last byte; where it is "at" a character, it is
// that character's column. Document messages:
//   "EOF while parsing a value" / "a list" / "an object" / "a string"
//   "trailing characters"   anything but whitespace after the document, or an
//                           element past the last field of a record's array form
//   "trailing comma"        a comma before "]" or "}" (records, lists, maps, raw
//                           values; a skipped value reports the token it meets)
//   "recursion limit exceeded"  opening the 128th nested array or object,
//                           skipped and raw values included
//   "expected value"        a character that begins no value (also a BOM)
//   "expected ident"        a misspelt null, true or false
//   "expected `:`", "expected `,` or `]`", "expected `,` or `}`",
//   "key must be a string", "invalid number", "number out of range",
//   "invalid escape", "invalid unicode code point",
//   "control character (\u0000-\u001F) found while parsing a string",
//   "lone leading surrogate in hex escape", "unexpected end of hex escape".
// Record and type messages (built by the binder and by `fail_type`):
//   "missing field `{}`", "duplicate field `{}`",
//   "invalid type: {found}, expected {expected}",
//   "invalid value: {found}, expected {expected}",
//   "invalid length {position}, expected struct X with N elements".
// The {found} texts, one convention everywhere:
//   null                      null
//   boolean `true`            boolean `false`
//   integer `17`              integer `-1`          (integers as written)
//   floating point `17.5`     floating point `1e300` (shortest round trip;
//                             ".0" added to whole numbers: `1000.0`, `-0.0`)
//   string "x"                (quoted; \" \\ \n \r \t \0 escaped, other
//                             control characters as \u{1b})
//   sequence                  map
// The {expected} texts: "a string", "a boolean", "u32"/"u64"/"i64"/... (the
// integer type), "f64", "a sequence", "a map", "struct X" (a record).
// From a parsed value (`ValueInput`) the same texts come without a position, and
// an array longer than a record's fields fails with
// "invalid length {elements}, expected fewer elements in array".
// A stream that fails keeps its own exception: it reaches the caller unchanged.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::json {

// The most arrays and objects that may be open at once.
inline constexpr int max_depth = 127;

// A read failure; `what()` carries the position when there is one.
class ReadError : public Error {
public:
  ReadError(std::string message, std::uint64_t line, std::uint64_t column);
  explicit ReadError(std::string message); // no position (a parsed value)

  const std::string &message() const { return message_; }
  // 0 when the failure has no position.
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }

private:
  std::string message_;
  std::uint64_t line_ = 0;
  std::uint64_t column_ = 0;
};

// What the next value is. `Input::peek` never answers for the end of input or
// for a character that begins no value: it fails instead.
enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// A JSON number as read: a non-negative integer, a negative integer, or a
// number written with a fraction or an exponent (or too large for 64 bits).
struct Number {
  enum class Type : std::uint8_t { unsigned_integer, signed_integer, floating };
  Type type = Type::unsigned_integer;
  std::uint64_t u = 0; // unsigned_integer
  std::int64_t i = 0;  // signed_integer (always negative)
  double f = 0;        // floating
};

// The {found} text of a type or value message for a number or a text.
std::string describe_number(const Number &number);
std::string describe_string(std::string_view text);
// Shortest round-trip text of a double, as written and as described: "17.5",
// "1000.0", "1e300", "1.5e-7".
std::string format_double(double value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the expectation of a text that
// must be one of a few names (for "unknown variant `{}`, expected {}").
std::string expected_one_of(std::initializer_list<std::string_view> names);

class Input {
public:
  virtual ~Input() = default;

  // The kind of the next value (skipping whitespace and, after a key, its
  // colon). Fails with "EOF while parsing a value" or "expected value".
  virtual Kind peek() = 0;

  // Each read takes the next value, which must be of its kind (callers peek
  // first; a mismatch fails with the type message).
  virtual void read_null() = 0;
  virtual bool read_bool() = 0;
  virtual Number read_number() = 0;
  // The view is valid until the next call on this input.
  virtual std::string_view read_string() = 0;
  // Any value, held as read; in an object a repeated key keeps its last value
  // (at the place of its first).
  virtual void read_raw(Json &out) = 0;
  // Any value, checked for syntax and depth, then dropped.
  virtual void skip() = 0;

  // Arrays: begin_array(); while (next_element()) { read one value } end_array().
  // end_array() may also be called before the array has ended (a record's
  // array form): what remains fails with "trailing characters" (from text).
  virtual void begin_array() = 0;
  virtual bool next_element() = 0;
  virtual void end_array() = 0;

  // Objects: begin_object(); while (auto key = next_key()) { read or skip the
  // value } end_object(). The key view is valid until the next call.
  virtual void begin_object() = 0;
  virtual std::optional<std::string_view> next_key() = 0;
  virtual void end_object() = 0;

  // Fails with `message` at the end of what has been read so far.
  [[noreturn]] void fail(std::string_view message) {
    raise(message);
    std::abort();
  }
  // Reads the next value and fails with "invalid type: {found}, expected {}"
  // (arrays and objects are not read: the position is before them).
  [[noreturn]] void fail_type(std::string_view expected) {
    raise_type(expected);
    std::abort();
  }
  // Fails with "duplicate field `{}`" right after a key just read.
  [[noreturn]] void fail_duplicate(std::string_view key) {
    raise_duplicate(key);
    std::abort();
  }
  // Fails with "invalid value: {found}, expected {}" for a number just read.
  [[noreturn]] void fail_value(const Number &number, std::string_view expected);

protected:
  // The failures above; each throws.
  virtual void raise(std::string_view message) = 0;
  virtual void raise_type(std::string_view expected) = 0;
  virtual void raise_duplicate(std::string_view key) = 0;
};

// Gives the next bytes of a stream into `buffer` (at most `capacity`), 0 at its
// end. A failure is thrown and reaches the reader's caller unchanged.
using Pull = std::function<std::size_t(char *buffer, std::size_t capacity)>;

class TextInput final : public Input {
public:
  // Reads `document` in place; it must outlive the input.
  explicit TextInput(std::string_view document);
  // Pulls the document from a stream, `chunk` bytes at a time.
  explicit TextInput(Pull pull, std::size_t chunk = 64 * 1024);
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;
  ~TextInput() override;

  // After the top-level value: only whitespace may follow, up to the end.
  void finish();

  Kind peek() override;
  void read_null() override;
  bool read_bool() override;
  Number read_number() override;
  std::string_view read_string() override;
  void read_raw(Json &out) override;
  void skip() override;
  void begin_array() override;
  bool next_element() override;
  void end_array() override;
  void begin_object() override;
  std::optional<std::string_view> next_key() override;
  void end_object() override;

protected:
  [[noreturn]] void raise(std::string_view message) override;
  [[noreturn]] void raise_type(std::string_view expected) override;
  [[noreturn]] void raise_duplicate(std::string_view key) override;

private:
  struct Position {
    std::uint64_t line;
    std::uint64_t column;
  };

  bool refill();
  int peek_byte() {
    if (cur_ == end_ && !refill()) {
      return -1;
    }
    return static_cast<unsigned char>(*cur_);
  }
  std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(cur_ - begin_); }
  int skip_whitespace();
  void consume_colon();
  void eat_tracked(); // consumes one byte, counting a line feed
  Position consumed_position() const;
  Position next_position();
  [[noreturn]] void fail_here(std::string_view message);
  [[noreturn]] void fail_next(std::string_view message);
  void enter();
  void leave() { ++remaining_; }
  void parse_ident(std::string_view rest);
  std::string_view parse_string(bool keep);
  void parse_escape(bool keep);
  std::uint32_t parse_hex4();
  void skip_number();
  void skip_value();

  const char *begin_ = nullptr; // window of input bytes
  const char *cur_ = nullptr;
  const char *end_ = nullptr;
  std::uint64_t base_ = 0; // offset of begin_ in the document
  Pull pull_;
  std::unique_ptr<char[]> chunk_;
  std::size_t chunk_size_ = 0;
  bool streaming_ = false;
  bool ended_ = false;

  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0; // offset of the first byte of line_

  int remaining_ = max_depth + 1;
  bool colon_pending_ = false;
  bool first_[max_depth + 2] = {}; // per open container: no element read yet
  std::string scratch_;
  std::string number_;
};

// Every JSON document the program reads as a plain value (requests of both
// shells, service answers, files) is parsed here, so its nesting is bounded
// while it is read: "recursion limit exceeded" at the 128th level, never a
// stack that a deep document overflows. Fails with a `ReadError`.
Json parse(std::string_view document);
// The same, with a discarded value (`is_discarded()`) instead of a failure.
Json parse_or_discarded(std::string_view document);

// Reads a parsed value by the same rules; messages carry no position.
class ValueInput final : public Input {
public:
  explicit ValueInput(const Json &root) : cur_(&root) {}

  Kind peek() override;
  void read_null() override;
  bool read_bool() override;
  Number read_number() override;
  std::string_view read_string() override;
  void read_raw(Json &out) override;
  void skip() override {}
  void begin_array() override;
  bool next_element() override;
  void end_array() override;
  void begin_object() override;
  std::optional<std::string_view> next_key() override;
  void end_object() override;

protected:
  [[noreturn]] void raise(std::string_view message) override;
  [[noreturn]] void raise_type(std::string_view expected) override;
  [[noreturn]] void raise_duplicate(std::string_view key) override;

private:
  struct Frame {
    const Json *node;
    std::size_t index;
  };
  const Json *cur_;
  std::vector<Frame> frames_;
};

} // namespace tolva::json
