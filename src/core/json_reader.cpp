/*
 * Reads JSON through one set of pull-style calls from two sources: text, held whole in memory or
 * pulled chunk by chunk, and a Json tree already built. A caller peeks at the kind of the next
 * value, reads or skips it, and walks containers with begin, next and end calls that must nest
 * properly. The text reader checks grammar as it goes and keeps line and offset counts, so its
 * errors carry a position; the tree reader keeps a stack of containers with the index of the next
 * child, and its errors have none. Both word their type errors alike through shared helpers. The
 * parse functions at the end run the text reader over one whole document.
 */
#include "core/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <unordered_map>

namespace tolva::json {

namespace {

// The end-of-input texts tell what was open or due when the input ran out. After a comma in an
// array next_element reports the missing value rather than the list, because a value was due
// there.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";

// Byte classes inside a string: 0 plain, 1 quote, 2 backslash, 3 control, 4 non-ASCII.
constexpr auto string_classes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) {
    table[c] = 3;
  }
  table['"'] = 1;
  table['\\'] = 2;
  for (int c = 0x80; c < 0x100; ++c) {
    table[c] = 4;
  }
  return table;
}();

// Returns -1 for a byte that is no hex digit, which parse_hex4 turns into an error.
int hex_value(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Encodes one code point in one to four bytes: 0x20AC becomes E2 82 AC. It does not check for
// surrogates itself; parse_escape rejects lone ones and joins pairs before calling.
void append_utf8(std::string &out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Strict check: `least` is the smallest code point that needs the sequence's length, so an
// overlong form is refused. C0 80 decodes to 0, which is below 0x80, and fails.
bool valid_utf8(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = p + text.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t code;
    std::uint32_t least;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must fit: E2 82 at the end leaves 2 bytes with extra
    // 2, so it fails before p[2] is read.
    if (end - p <= extra) {
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, values past the last Unicode code point and encoded surrogates are not valid
    // UTF-8.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

std::string type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

// The wording must stay in step with TextInput::raise_type, so that a type error reads the same
// from text and from a tree, apart from the position.
std::string describe_value(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null:
    return "null";
  case Json::value_t::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case Json::value_t::number_unsigned:
    return fmt::format("integer `{}`", value.get<std::uint64_t>());
  case Json::value_t::number_integer:
    return fmt::format("integer `{}`", value.get<std::int64_t>());
  case Json::value_t::number_float:
    return fmt::format("floating point `{}`", format_double(value.get<double>()));
  case Json::value_t::string:
    return describe_string(value.get_ref<const std::string &>());
  case Json::value_t::array:
    return "sequence";
  case Json::value_t::object:
    return "map";
  default:
    return "bytes";
  }
}

using Members = Json::object_t::Container;

// A repeated key keeps its first place and its last value; large objects find
// repeats through an index instead of a scan.
void put_member(Members &members, std::unordered_map<std::string, std::size_t> &index,
                std::string name, Json value) {
  // Starting at the size means "not found"; the lookup below lowers it to the place of an existing
  // member.
  std::size_t at = members.size();
  if (members.size() < 16) {
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (members[k].first == name) {
        at = k;
        break;
      }
    }
  } else {
    // The index is built once, when the object has reached 16 members, and then holds at least 16
    // entries. Members are appended or changed in place and not removed here, so the stored
    // positions stay right.
    if (index.empty()) {
      for (std::size_t k = 0; k < members.size(); ++k) {
        index.emplace(members[k].first, k);
      }
    }
    auto found = index.find(name);
    if (found != index.end()) {
      at = found->second;
    } else {
      // The position is recorded before the append below, so the current size is exactly where the
      // new member will land.
      index.emplace(name, members.size());
    }
  }
  if (at < members.size()) {
    // The member keeps its place and its name; only the value changes. {"a":1,"b":2,"a":3} gives
    // a=3, then b=2.
    members[at].second = std::move(value);
  } else {
    members.emplace_back(std::move(name), std::move(value));
  }
}

// Kept apart from read_raw, the key tested on a line of its own: clang-tidy's
// optional-access analysis settles this short loop in a moment, where inside
// read_raw's switch it took from seconds to minutes, run to run.
void read_raw_object(TextInput &in, Json &out) {
  in.begin_object();
  out = Json::object();
  // The ordered object is a vector of members underneath.
  auto &members = static_cast<Members &>(out.get_ref<Json::object_t &>());
  std::unordered_map<std::string, std::size_t> index;
  for (;;) {
    auto key = in.next_key();
    if (!key) {
      break;
    }
    // The key is copied before the value is read, because it may be a view of scratch_, which the
    // next parsed string overwrites.
    std::string name(*key);
    Json value;
    in.read_raw(value);
    put_member(members, index, std::move(name), std::move(value));
  }
  in.end_object();
}

} // namespace

// The base class is initialised before message_, so the text is formatted while `message` is still
// whole and moved from afterwards. message_ keeps the bare text without the position.
ReadError::ReadError(std::string message, std::uint64_t line, std::uint64_t column)
    : Error(fmt::format("{} at line {} column {}", message, line, column)),
      message_(std::move(message)), line_(line), column_(column) {}

ReadError::ReadError(std::string message) : Error(message), message_(std::move(message)) {}

// Takes the shortest digits that read back as the same double, in scientific form, and sets the
// decimal point itself. 1.5 arrives as "1.5e+00": digits "15", exponent 0, point 1, giving "1.5".
std::string format_double(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // The scientific form has one digit before the dot, so dropping the dot leaves pure digits whose
  // first one has the weight 10^exponent.
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  int exponent = 0;
  auto exponent_text = text.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (exponent_text.front() == '+') {
    exponent_text.remove_prefix(1);
  }
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // Decimal point after `point` digits; plain notation for moderate magnitudes.
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;
  // Whole numbers are padded with zeros and keep ".0", so they still read as floating point: 100
  // has digits "1" and point 3, giving "100.0".
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // Small values get zeros after the point: 0.001 has digits "1" and point -2, giving "0.001".
    // The smallest power of ten written this way is 1e-5, with point -4.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // The rest use an exponent without plus sign or padding: 1e16 has point 17 and becomes "1e16",
    // 1.5e-7 becomes "1.5e-7". The dot is left out when there is a single digit.
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

std::string describe_number(const Number &number) {
  switch (number.type) {
  case Number::Type::unsigned_integer:
    return fmt::format("integer `{}`", number.u);
  case Number::Type::signed_integer:
    return fmt::format("integer `{}`", number.i);
  case Number::Type::floating:
    break;
  }
  return fmt::format("floating point `{}`", format_double(number.f));
}

// Quotes the text for an error message. Bytes from 0x80 up pass through unchanged, so multi-byte
// UTF-8 characters stay whole.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case 0:
      out += "\\0";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", c);
      } else {
        out.push_back(ch);
      }
    }
  }
  out.push_back('"');
  return out;
}

// Builds the "expected" part of a message: none gives a fixed phrase, one gives `a`, two give `a`
// or `b`, and three or more give one of `a`, `b`, `c`.
std::string expected_one_of(std::initializer_list<std::string_view> names) {
  std::string out;
  if (names.size() == 0) {
    return "there are no variants";
  }
  if (names.size() == 1) {
    return fmt::format("`{}`", *names.begin());
  }
  if (names.size() == 2) {
    return fmt::format("`{}` or `{}`", *names.begin(), *(names.begin() + 1));
  }
  out = "one of ";
  bool first = true;
  for (auto name : names) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += fmt::format("`{}`", name);
  }
  return out;
}

// For a number of the right kind whose value is not acceptable; a wrong kind goes through
// raise_type and says "invalid type" instead.
void Input::fail_value(const Number &number, std::string_view expected) {
  fail(fmt::format("invalid value: {}, expected {}", describe_number(number), expected));
}

// ---------------------------------------------------------------- TextInput

TextInput::TextInput(std::string_view document)
    : begin_(document.data()), cur_(document.data()), end_(document.data() + document.size()) {}

// A chunk size of 0 is raised to 1, because a pull into an empty buffer could only return 0, which
// refill takes as the end of the input. The three pointers start equal, so the first byte wanted
// triggers a pull.
TextInput::TextInput(Pull pull, std::size_t chunk)
    : pull_(std::move(pull)), chunk_(new char[chunk == 0 ? 1 : chunk]),
      chunk_size_(chunk == 0 ? 1 : chunk), streaming_(true) {
  begin_ = cur_ = end_ = chunk_.get();
}

TextInput::~TextInput() = default;

// Replaces the chunk with the next one and may be called only once cur_ has reached end_, since
// unread bytes would be lost. Pointers into the old chunk no longer hold their bytes afterwards.
// False means no more input: a document in memory, or a pull that returned 0, which is remembered
// so that pull_ is not called again.
bool TextInput::refill() {
  if (!streaming_ || ended_) {
    return false;
  }
  // base_ counts the bytes of the chunks already dropped, which keeps offsets running across
  // chunks. The pointers are emptied before the pull, so a pull that throws cannot make the same
  // chunk count twice.
  base_ += static_cast<std::uint64_t>(end_ - begin_);
  begin_ = cur_ = end_ = chunk_.get();
  std::size_t got = pull_(chunk_.get(), chunk_size_);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  // Clamped so that a pull reporting more than the buffer holds cannot push end_ past it.
  end_ = begin_ + std::min(got, chunk_size_);
  return true;
}

// Returns the next byte that is not whitespace without consuming it, or -1 at the end. The byte is
// widened as unsigned, so 0x80 and above cannot be mistaken for -1. After a result of 0 or more,
// that byte lies at cur_ and callers may step over it directly.
int TextInput::skip_whitespace() {
  for (;;) {
    while (cur_ < end_) {
      char c = *cur_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++cur_;
      } else if (c == '\n') {
        ++cur_;
        ++line_;
        // Taken after the newline is consumed, so columns on the new line count from its first
        // byte.
        line_start_ = offset();
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    if (!refill()) {
      return -1;
    }
  }
}

// Consumes one byte of unknown value while keeping the line count right; at the end of input it
// does nothing. Plain ++cur_ is used where the byte is known not to be a newline.
void TextInput::eat_tracked() {
  if (peek_byte() < 0) {
    return;
  }
  char c = *cur_++;
  if (c == '\n') {
    ++line_;
    line_start_ = offset();
  }
}

// The column is the number of bytes consumed on this line, so it points at the last byte read.
TextInput::Position TextInput::consumed_position() const { return {line_, offset() - line_start_}; }

// The position of the byte about to be read. With "[1 x" and x next, three bytes are consumed and
// the column is 4. A newline that is next counts as already starting the following line, at column
// 0; at the end it equals consumed_position.
TextInput::Position TextInput::next_position() {
  int c = peek_byte();
  if (c < 0) {
    return consumed_position();
  }
  if (c == '\n') {
    return {line_ + 1, 0};
  }
  return {line_, offset() + 1 - line_start_};
}

void TextInput::fail_here(std::string_view message) {
  auto at = consumed_position();
  throw ReadError(std::string(message), at.line, at.column);
}

void TextInput::fail_next(std::string_view message) {
  auto at = next_position();
  throw ReadError(std::string(message), at.line, at.column);
}

void TextInput::raise(std::string_view message) { fail_here(message); }

// Takes one nesting level and fails when none is left, which bounds the recursion of read_raw and
// skip_value. The slot in first_ must be set again on entry, because an earlier container at the
// same depth may have cleared it. next_element and next_key compute the same index.
void TextInput::enter() {
  if (--remaining_ == 0) {
    fail_next("recursion limit exceeded");
  }
  first_[max_depth + 1 - remaining_] = true;
}

// next_key leaves the colon unread and peek or skip takes it here. One flag is enough for all
// depths, because it is cleared before a nested value can begin. A caller that asks for the next
// key without reading or skipping the value meets the colon and gets an error.
void TextInput::consume_colon() {
  colon_pending_ = false;
  int c = skip_whitespace();
  if (c == ':') {
    ++cur_;
    return;
  }
  fail_next(c < 0 ? eof_object : "expected `:`");
}

// Call after the top-level value: whitespace alone may follow it.
void TextInput::finish() {
  if (skip_whitespace() >= 0) {
    fail_next("trailing characters");
  }
}

// Consumes whitespace and a pending colon but not the value, so repeating it gives the same
// answer. Afterwards the value's first byte is at cur_, which the read methods rely on when they
// dereference or step over it. The kind is judged by that byte alone; a bad rest shows when the
// value is read.
Kind TextInput::peek() {
  if (colon_pending_) {
    consume_colon();
  }
  switch (skip_whitespace()) {
  case -1:
    fail_next(eof_value);
  case 'n':
    return Kind::null;
  case 't':
  case 'f':
    return Kind::boolean;
  case '-':
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9':
    return Kind::number;
  case '"':
    return Kind::string;
  case '[':
    return Kind::array;
  case '{':
    return Kind::object;
  default:
    fail_next("expected value");
  }
}

// Checks the rest of a literal byte by byte, since it may cross a chunk border. The wrong byte is
// consumed before the failure, so "nulx" is reported at column 4.
void TextInput::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = peek_byte();
    if (c < 0) {
      fail_here(eof_value);
    }
    eat_tracked();
    if (c != static_cast<unsigned char>(expected)) {
      fail_here("expected ident");
    }
  }
}

void TextInput::read_null() {
  if (peek() != Kind::null) {
    fail_type("null");
  }
  ++cur_;
  parse_ident("ull");
}

bool TextInput::read_bool() {
  if (peek() != Kind::boolean) {
    fail_type("a boolean");
  }
  // peek has settled that the byte is t or f, so one comparison picks the literal.
  if (*cur_++ == 't') {
    parse_ident("rue");
    return true;
  }
  parse_ident("alse");
  return false;
}

// Plain integers are built directly in 64 bits; anything else is gathered as text in number_ and
// converted at the end. Bytes are fetched through peek_byte throughout, because a number may be
// split between chunks.
Number TextInput::read_number() {
  if (peek() != Kind::number) {
    fail_type("a number");
  }
  bool negative = *cur_ == '-';
  if (negative) {
    ++cur_;
  }
  int c = peek_byte();
  if (c < 0) {
    fail_here(eof_value);
  }
  eat_tracked();
  std::uint64_t significand = 0;
  bool overflow = false;
  if (c == '0') {
    // A zero may not be followed by another digit: "01" fails, while "0", "0.5" and "0e1" go on.
    int next = peek_byte();
    if (next >= '0' && next <= '9') {
      fail_next("invalid number");
    }
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      int d = peek_byte();
      if (d < '0' || d > '9') {
        break;
      }
      auto digit = static_cast<std::uint64_t>(d - '0');
      // Tests whether significand * 10 + digit would exceed 64 bits without computing it. After
      // 1844674407370955161 a 5 still fits and a 6 does not. The digit that does not fit stays
      // unread for take_digits below.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      ++cur_;
      significand = significand * 10 + digit;
    }
  } else {
    fail_here("invalid number");
  }

  int next = peek_byte();
  if (!overflow && next != '.' && next != 'e' && next != 'E') {
    Number out;
    if (!negative) {
      out.u = significand;
      return out;
    }
    // Negative zero becomes a double, as an integer would lose the sign. A magnitude above 2^63
    // does not fit in int64 and becomes a double too; exactly 2^63 still fits as the smallest
    // int64.
    if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      out.type = Number::Type::floating;
      out.f = -static_cast<double>(significand);
      return out;
    }
    out.type = Number::Type::signed_integer;
    // Negating in unsigned arithmetic avoids signed overflow for 2^63, whose positive value int64
    // cannot hold.
    out.i = static_cast<std::int64_t>(0 - significand);
    return out;
  }

  // A fraction, an exponent or more digits than 64 bits hold: collect the text
  // and convert it with correct rounding.
  number_.clear();
  if (negative) {
    number_.push_back('-');
  }
  // The largest 64-bit significand has 20 digits, so the buffer has room to spare.
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, significand);
  number_.append(digits, written.ptr);
  // Moves a run of digits to number_ and returns how many there were, so that the fraction can
  // insist on at least one.
  auto take_digits = [&] {
    std::size_t count = 0;
    for (int d = peek_byte(); d >= '0' && d <= '9'; d = peek_byte()) {
      number_.push_back(static_cast<char>(d));
      ++cur_;
      ++count;
    }
    return count;
  };
  // The significand stopped before the digit that did not fit, so the remaining integer digits
  // follow it here, and `next` must be read again.
  if (overflow) {
    take_digits();
    next = peek_byte();
  }
  if (next == '.') {
    number_.push_back('.');
    ++cur_;
    if (take_digits() == 0) {
      fail_next(peek_byte() < 0 ? eof_value : "invalid number");
    }
    next = peek_byte();
  }
  if (next == 'e' || next == 'E') {
    number_.push_back('e');
    ++cur_;
    // The sign is optional but one digit is required after it: "1e" and "1e+" both fail.
    int sign = peek_byte();
    if (sign == '+' || sign == '-') {
      number_.push_back(static_cast<char>(sign));
      ++cur_;
    }
    int d = peek_byte();
    if (d < 0) {
      fail_here(eof_value);
    }
    eat_tracked();
    if (d < '0' || d > '9') {
      fail_here("invalid number");
    }
    number_.push_back(static_cast<char>(d));
    take_digits();
  }
  Number out;
  out.type = Number::Type::floating;
  const char *first = number_.data();
  const char *last = number_.data() + number_.size();
  // from_chars ignores the locale, so the dot is the decimal point whatever the program has set.
  // On a range error it leaves out.f unchanged, hence the explicit value below.
  auto parsed = std::from_chars(first, last, out.f);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small rounds to zero. The decimal magnitude
    // tells the two apart: out of range only happens beyond 1e308 or below 1e-307.
    std::string_view text(number_);
    if (negative) {
      text.remove_prefix(1);
    }
    auto e = text.find('e');
    auto mantissa = text.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
      auto exp_text = text.substr(e + 1);
      if (exp_text.front() == '+') {
        exp_text.remove_prefix(1);
      }
      auto r = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
      if (r.ec == std::errc::result_out_of_range) {
        // An exponent too long even for a long is replaced by half the limit, which keeps its
        // direction and leaves room for adding the magnitude without overflow.
        exponent = exp_text.front() == '-' ? std::numeric_limits<long>::min() / 2
                                           : std::numeric_limits<long>::max() / 2;
      }
    }
    auto dot = mantissa.find('.');
    auto whole = mantissa.substr(0, dot);
    // The power of ten of the first nonzero digit: "1234" gives 3, and "0.00012" has three zeros
    // before the 1 and gives -4. A mantissa of zeros gets a hugely negative magnitude and so ends
    // as zero.
    long magnitude;
    auto lead = whole.find_first_not_of('0');
    if (lead != std::string_view::npos) {
      magnitude = static_cast<long>(whole.size() - lead) - 1;
    } else {
      auto fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
      auto nonzero = fraction.find_first_not_of('0');
      magnitude = nonzero == std::string_view::npos ? std::numeric_limits<long>::min() / 2
                                                    : -static_cast<long>(nonzero) - 1;
    }
    // "1e400" sums to 400 and is an error; "1e-400" sums to -400 and becomes zero with its sign
    // kept.
    if (magnitude + exponent > 0) {
      fail_here("number out of range");
    }
    out.f = negative ? -0.0 : 0.0;
  }
  return out;
}

// Reads exactly four hex digits, most significant first. Each byte is consumed before it is
// judged, so the error position includes the bad one.
std::uint32_t TextInput::parse_hex4() {
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    int c = peek_byte();
    if (c < 0) {
      fail_here(eof_string);
    }
    eat_tracked();
    int h = hex_value(c);
    if (h < 0) {
      fail_here("invalid escape");
    }
    value = (value << 4) | static_cast<std::uint32_t>(h);
  }
  return value;
}

// After a backslash. With `keep`, the decoded character goes to scratch_ and
// surrogates must pair; a skipped string only checks the escape's form.
void TextInput::parse_escape(bool keep) {
  int c = peek_byte();
  if (c < 0) {
    fail_here(eof_string);
  }
  eat_tracked();
  char simple;
  switch (c) {
  case '"':
    simple = '"';
    break;
  case '\\':
    simple = '\\';
    break;
  case '/':
    simple = '/';
    break;
  case 'b':
    simple = '\b';
    break;
  case 'f':
    simple = '\f';
    break;
  case 'n':
    simple = '\n';
    break;
  case 'r':
    simple = '\r';
    break;
  case 't':
    simple = '\t';
    break;
  case 'u': {
    // Four hex digits are enough for a skipped string, so a lone surrogate passes there although
    // reading the same string would fail.
    std::uint32_t code = parse_hex4();
    if (!keep) {
      return;
    }
    if (code >= 0xDC00 && code <= 0xDFFF) {
      fail_here("lone leading surrogate in hex escape");
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        int next = peek_byte();
        if (next < 0) {
          fail_here(eof_string);
        }
        eat_tracked();
        if (next != expected) {
          fail_here("unexpected end of hex escape");
        }
      }
      std::uint32_t low = parse_hex4();
      if (low < 0xDC00 || low > 0xDFFF) {
        fail_here("lone leading surrogate in hex escape");
      }
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(scratch_, code);
    return;
  }
  default:
    fail_here("invalid escape");
  }
  if (keep) {
    scratch_.push_back(simple);
  }
}

// After the opening quote. The result views the document in place when the
// text needs no decoding and the whole document is in memory, else scratch_.
std::string_view TextInput::parse_string(bool keep) {
  scratch_.clear();
  // When streaming, the text must be copied, because the next refill overwrites the chunk it lies
  // in. A result held in scratch_ lasts until the next string or key is parsed.
  bool copied = streaming_;
  bool non_ascii = false;
  const char *start = cur_;
  for (;;) {
    const char *p = cur_;
    std::uint8_t cls = 0;
    while (p < end_ && (cls = string_classes[static_cast<unsigned char>(*p)]) == 0) {
      ++p;
    }
    if (p < end_ && cls == 4) {
      // The byte stays part of the run that began at `start`, so nothing is copied here; the flag
      // asks for one UTF-8 check at the closing quote.
      non_ascii = true;
      cur_ = p + 1;
      continue;
    }
    if (p == end_) {
      // The run so far must be saved before refill overwrites the chunk. For a document in memory
      // refill fails, so reaching its end means the string was not closed.
      if (keep) {
        scratch_.append(start, p);
      }
      cur_ = p;
      copied = true;
      if (!refill()) {
        fail_here(eof_string);
      }
      start = cur_;
      continue;
    }
    cur_ = p;
    if (cls == 1) {
      std::string_view text;
      if (!copied) {
        text = std::string_view(start, static_cast<std::size_t>(p - start));
      } else {
        // With `keep` false nothing has been gathered, so the returned view has no meaning and
        // skip_value ignores it.
        if (keep) {
          scratch_.append(start, p);
        }
        text = scratch_;
      }
      ++cur_;
      // The finished text is checked as a whole, so a character split between two chunks is judged
      // correctly. Skipped strings are not checked.
      if (keep && non_ascii && !valid_utf8(text)) {
        fail_here("invalid unicode code point");
      }
      return text;
    }
    if (cls == 2) {
      if (keep) {
        // The plain run before the backslash goes in first and parse_escape appends the decoded
        // character after it, which keeps the order. The next run starts behind the escape.
        scratch_.append(start, p);
      }
      copied = true;
      ++cur_;
      parse_escape(keep);
      start = cur_;
      continue;
    }
    // The byte may be a newline, so it is consumed with line tracking; the error then points at
    // the start of the next line, column 0.
    eat_tracked();
    fail_here(control_character);
  }
}

// The view may lie in scratch_, so use or copy it before reading further.
std::string_view TextInput::read_string() {
  if (peek() != Kind::string) {
    fail_type("a string");
  }
  ++cur_;
  return parse_string(true);
}

void TextInput::begin_array() {
  if (peek() != Kind::array) {
    fail_type("a sequence");
  }
  // The level is taken before the bracket is consumed, so a recursion error points at the bracket
  // itself.
  enter();
  ++cur_;
}

// Steps over the comma and stops before the value, which the caller must then read or skip. The
// closing bracket is left for end_array.
bool TextInput::next_element() {
  bool &first = first_[max_depth + 1 - remaining_];
  int c = skip_whitespace();
  if (c == ']') {
    return false;
  }
  // A comma before the first element is not taken here: for "[,1]" this returns true and reading
  // the value then fails with "expected value".
  if (c == ',' && !first) {
    ++cur_;
    c = skip_whitespace();
    if (c == ']') {
      fail_next("trailing comma");
    }
    if (c < 0) {
      fail_next(eof_value);
    }
    return true;
  }
  if (c < 0) {
    fail_next(eof_list);
  }
  if (!first) {
    fail_next("expected `,` or `]`");
  }
  first = false;
  return true;
}

// Also catches a caller that stops early: with "[1,2]" and only the 1 read, the comma is followed
// by 2 and the error is "trailing characters".
void TextInput::end_array() {
  int c = skip_whitespace();
  if (c == ']') {
    ++cur_;
    leave();
    return;
  }
  if (c == ',') {
    ++cur_;
    fail_next(skip_whitespace() == ']' ? "trailing comma" : "trailing characters");
  }
  fail_next(c < 0 ? eof_list : "trailing characters");
}

void TextInput::begin_object() {
  if (peek() != Kind::object) {
    fail_type("a map");
  }
  enter();
  ++cur_;
}

// Returns the key and leaves the colon pending, or nothing when the closing brace is next, which
// end_object consumes. The value must be read or skipped before the next call, and the key used or
// copied before that.
std::optional<std::string_view> TextInput::next_key() {
  bool &first = first_[max_depth + 1 - remaining_];
  int c = skip_whitespace();
  if (c == '}') {
    return std::nullopt;
  }
  if (c == ',' && !first) {
    ++cur_;
    c = skip_whitespace();
  } else if (c < 0) {
    fail_next(eof_object);
  } else if (first) {
    // For the first member `c` is already the byte to judge, so it goes on to the key checks
    // below; "{,": the comma there fails as "key must be a string".
    first = false;
  } else {
    fail_next("expected `,` or `}`");
  }
  if (c == '"') {
    ++cur_;
    auto key = parse_string(true);
    colon_pending_ = true;
    return key;
  }
  if (c == '}') {
    fail_next("trailing comma");
  }
  fail_next(c < 0 ? eof_value : "key must be a string");
}

void TextInput::end_object() {
  int c = skip_whitespace();
  if (c == '}') {
    ++cur_;
    leave();
    return;
  }
  if (c == ',') {
    fail_next("trailing comma");
  }
  fail_next(c < 0 ? eof_object : "trailing characters");
}

// A scalar is consumed first so that the message can show its value, and the position lies behind
// it; a container is named without being entered. A malformed scalar raises its own syntax error
// instead.
void TextInput::raise_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
  case Kind::null:
    ++cur_;
    parse_ident("ull");
    found = "null";
    break;
  case Kind::boolean: {
    bool value = *cur_++ == 't';
    parse_ident(value ? "rue" : "alse");
    found = value ? "boolean `true`" : "boolean `false`";
    break;
  }
  case Kind::number:
    found = describe_number(read_number());
    break;
  case Kind::string:
    ++cur_;
    found = describe_string(parse_string(true));
    break;
  case Kind::array:
    found = "sequence";
    break;
  case Kind::object:
    found = "map";
    break;
  }
  fail_here(type_message(found, expected));
}

void TextInput::raise_duplicate(std::string_view key) {
  std::string message = fmt::format("duplicate field `{}`", key);
  // Called straight after next_key, this stops at the colon, which is still unread, and the error
  // is placed there.
  skip_whitespace();
  fail_here(message);
}

// Builds the value recursively, with begin_array and begin_object limiting the depth. If it
// throws, `out` may hold a part of the value.
void TextInput::read_raw(Json &out) {
  switch (peek()) {
  case Kind::null:
    read_null();
    out = nullptr;
    return;
  case Kind::boolean:
    out = read_bool();
    return;
  case Kind::number: {
    Number n = read_number();
    // Integers keep their signed or unsigned type in the tree, so 64-bit values are not rounded
    // through a double.
    if (n.type == Number::Type::unsigned_integer) {
      out = n.u;
    } else if (n.type == Number::Type::signed_integer) {
      out = n.i;
    } else {
      out = n.f;
    }
    return;
  }
  case Kind::string:
    out = std::string(read_string());
    return;
  case Kind::array: {
    begin_array();
    out = Json::array();
    auto &items = out.get_ref<Json::array_t &>();
    while (next_element()) {
      // The element is created first and filled in place, which saves a move. The nested call
      // touches only that element, so the reference stays valid.
      read_raw(items.emplace_back());
    }
    end_array();
    return;
  }
  case Kind::object:
    read_raw_object(*this, out);
    return;
  }
}

// Passes over one value of any kind, with a pending colon taken first. Inside, skip_value handles
// colons itself and does not set the flag.
void TextInput::skip() {
  if (colon_pending_) {
    consume_colon();
  }
  skip_value();
}

// Starts at the first digit, after any minus sign. It checks the form but not the size, so "1e999"
// can be skipped although read_number refuses it.
void TextInput::skip_number() {
  int c = peek_byte();
  if (c < 0) {
    fail_here(eof_value);
  }
  eat_tracked();
  if (c == '0') {
    int next = peek_byte();
    if (next >= '0' && next <= '9') {
      fail_next("invalid number");
    }
  } else if (c >= '1' && c <= '9') {
    while (peek_byte() >= '0' && peek_byte() <= '9') {
      ++cur_;
    }
  } else {
    fail_here("invalid number");
  }
  if (peek_byte() == '.') {
    ++cur_;
    bool any = false;
    while (peek_byte() >= '0' && peek_byte() <= '9') {
      ++cur_;
      any = true;
    }
    if (!any) {
      fail_next("invalid number");
    }
  }
  int e = peek_byte();
  if (e == 'e' || e == 'E') {
    ++cur_;
    int sign = peek_byte();
    if (sign == '+' || sign == '-') {
      ++cur_;
    }
    int d = peek_byte();
    eat_tracked();
    if (d < '0' || d > '9') {
      fail_here("invalid number");
    }
    while (peek_byte() >= '0' && peek_byte() <= '9') {
      ++cur_;
    }
  }
}

// Checks the grammar without building anything or using first_. Commas are handled by the loops:
// after one, another value or key is required, so "[1,]" fails in the nested call with "expected
// value".
void TextInput::skip_value() {
  int c = skip_whitespace();
  switch (c) {
  case -1:
    fail_next(eof_value);
  case 'n':
    ++cur_;
    parse_ident("ull");
    return;
  case 't':
    ++cur_;
    parse_ident("rue");
    return;
  case 'f':
    ++cur_;
    parse_ident("alse");
    return;
  case '-':
    ++cur_;
    skip_number();
    return;
  case '"':
    ++cur_;
    parse_string(false);
    return;
  case '[':
    // Skipping recurses as reading does, so it takes a level as well; each way out through a
    // closing bracket or brace must give it back with leave().
    enter();
    ++cur_;
    c = skip_whitespace();
    if (c == ']') {
      ++cur_;
      leave();
      return;
    }
    if (c < 0) {
      fail_next(eof_list);
    }
    for (;;) {
      skip_value();
      c = skip_whitespace();
      if (c == ',') {
        ++cur_;
        continue;
      }
      if (c == ']') {
        ++cur_;
        leave();
        return;
      }
      fail_next(c < 0 ? eof_list : "expected `,` or `]`");
    }
  case '{':
    enter();
    ++cur_;
    c = skip_whitespace();
    if (c == '}') {
      ++cur_;
      leave();
      return;
    }
    if (c < 0) {
      fail_next(eof_object);
    }
    for (;;) {
      c = skip_whitespace();
      // Reached again after a comma, so a trailing comma in an object fails here as "key must be a
      // string".
      if (c != '"') {
        fail_next(c < 0 ? eof_object : "key must be a string");
      }
      ++cur_;
      parse_string(false);
      c = skip_whitespace();
      if (c != ':') {
        fail_next(c < 0 ? eof_object : "expected `:`");
      }
      ++cur_;
      skip_value();
      c = skip_whitespace();
      if (c == ',') {
        ++cur_;
        continue;
      }
      if (c == '}') {
        ++cur_;
        leave();
        return;
      }
      fail_next(c < 0 ? eof_object : "expected `,` or `}`");
    }
  default:
    if (c >= '0' && c <= '9') {
      skip_number();
      return;
    }
    fail_next("expected value");
  }
}

// --------------------------------------------------------------- ValueInput

Kind ValueInput::peek() {
  // The three number types share one kind, and read_number tells them apart. Binary and discarded
  // values have no JSON form and fail.
  switch (cur_->type()) {
  case Json::value_t::null:
    return Kind::null;
  case Json::value_t::boolean:
    return Kind::boolean;
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
  case Json::value_t::number_float:
    return Kind::number;
  case Json::value_t::string:
    return Kind::string;
  case Json::value_t::array:
    return Kind::array;
  case Json::value_t::object:
    return Kind::object;
  default:
    fail("invalid type: bytes, expected any valid JSON value");
  }
}

// Reading a scalar from a tree consumes nothing: cur_ stays until next_element or next_key moves
// it.
void ValueInput::read_null() {
  if (!cur_->is_null()) {
    fail_type("null");
  }
}

bool ValueInput::read_bool() {
  if (!cur_->is_boolean()) {
    fail_type("a boolean");
  }
  return cur_->get<bool>();
}

Number ValueInput::read_number() {
  Number out;
  switch (cur_->type()) {
  case Json::value_t::number_unsigned:
    out.u = cur_->get<std::uint64_t>();
    return out;
  case Json::value_t::number_integer: {
    auto value = cur_->get<std::int64_t>();
    // A tree may hold a non-negative number as signed, for example when it was built from an int.
    // It is reported as unsigned, as the text reader would report it.
    if (value >= 0) {
      out.u = static_cast<std::uint64_t>(value);
    } else {
      out.type = Number::Type::signed_integer;
      out.i = value;
    }
    return out;
  }
  case Json::value_t::number_float:
    out.type = Number::Type::floating;
    out.f = cur_->get<double>();
    return out;
  default:
    fail_type("a number");
  }
}

std::string_view ValueInput::read_string() {
  if (!cur_->is_string()) {
    fail_type("a string");
  }
  // The view points into the tree, so the tree must stay alive and unchanged while it is used.
  return cur_->get_ref<const std::string &>();
}

void ValueInput::read_raw(Json &out) { out = *cur_; }

void ValueInput::begin_array() {
  if (!cur_->is_array()) {
    fail_type("a sequence");
  }
  // The frame remembers the container and the index of its next child, because cur_ moves on to
  // the children.
  frames_.push_back({cur_, 0});
}

// Needs an open begin_array. It points cur_ at the next element and advances the index, so an
// element the caller does not read is simply passed over.
bool ValueInput::next_element() {
  auto &frame = frames_.back();
  const auto &items = frame.node->get_ref<const Json::array_t &>();
  if (frame.index >= items.size()) {
    return false;
  }
  cur_ = &items[frame.index++];
  return true;
}

void ValueInput::end_array() {
  auto frame = frames_.back();
  std::size_t size = frame.node->size();
  // Children not yet handed out mean that the caller expected a shorter array, which is an error
  // here as it is for text.
  if (frame.index < size) {
    fail(fmt::format("invalid length {}, expected fewer elements in array", size));
  }
  frames_.pop_back();
}

void ValueInput::begin_object() {
  if (!cur_->is_object()) {
    fail_type("a map");
  }
  frames_.push_back({cur_, 0});
}

std::optional<std::string_view> ValueInput::next_key() {
  auto &frame = frames_.back();
  const auto &members =
      static_cast<const Json::object_t::Container &>(frame.node->get_ref<const Json::object_t &>());
  if (frame.index >= members.size()) {
    return std::nullopt;
  }
  const auto &member = members[frame.index++];
  // cur_ goes straight to the member's value, so there is no colon state as in text. The returned
  // key points into the tree.
  cur_ = &member.second;
  return std::string_view(member.first);
}

void ValueInput::end_object() {
  auto frame = frames_.back();
  std::size_t size = frame.node->size();
  if (frame.index < size) {
    fail(fmt::format("invalid length {}, expected fewer elements in map", size));
  }
  frames_.pop_back();
}

// A tree has no lines or columns, so the error carries the message alone.
void ValueInput::raise(std::string_view message) { throw ReadError(std::string(message)); }

void ValueInput::raise_type(std::string_view expected) {
  fail(type_message(describe_value(*cur_), expected));
}

void ValueInput::raise_duplicate(std::string_view key) {
  fail(fmt::format("duplicate field `{}`", key));
}

// The whole document must be one value: finish refuses anything but whitespace after it, so "1 2"
// throws.
Json parse(std::string_view document) {
  TextInput input(document);
  Json out;
  input.read_raw(out);
  input.finish();
  return out;
}

// For callers that prefer a test to an exception: a malformed document gives a value whose
// is_discarded() is true. Other exceptions, such as running out of memory, still pass through.
Json parse_or_discarded(std::string_view document) {
  try {
    return parse(document);
  } catch (const ReadError &) {
    return Json(Json::value_t::discarded);
  }
}

} // namespace tolva::json
