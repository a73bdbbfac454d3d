/*
 * Turns the game's output, fed line by line, into plain log lines. An XML event of log4j is held
 * from its opening tag until its closing tag appears, then joined, read into a tree of elements
 * and rendered as a header with the message and any stack trace. Other lines pass through with
 * their ANSI escapes removed, and so do held lines that turn out not to be a readable event or
 * grow past max_log_event. Between calls the parser remembers the held lines with their size and
 * form, one pending blank line and whether an event has just ended. So lines must arrive in order,
 * and finish must follow the last one to release what is still held.
 */
#include "launch/game_log.hpp"

#include "core/unicode.hpp"

#include <charconv>
#include <ctime>
#include <fmt/format.h>
#include <optional>
#include <utility>

namespace tolva::launch {

namespace {

// One element of an event, as far as reading it needs.
struct Element {
  // Kept as written, prefix included, because the closing tag is compared with it; is_named
  // ignores the prefix later.
  std::string name;
  // Values are already decoded. A repeated name is kept twice, and `attribute` returns the first.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;
  // The element's own text and CDATA joined in document order; the text of children stays with
  // them.
  std::string text;
};

// The difference steers try_complete: incomplete keeps the lines and waits for more, malformed
// gives them back as ordinary output.
enum class Parsed { complete, incomplete, malformed };

// Names compare without their prefix and case: log4j 2 writes `Message`,
// the older layouts `log4j:Message` or `log4j:message`.
bool is_named(std::string_view name, std::string_view wanted) {
  // "log4j:Message" has its colon at 5, so six characters go and "Message" is compared.
  if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  return core::iequals_ascii(name, wanted);
}

const Element *child_named(const Element &element, std::string_view wanted) {
  for (const Element &child : element.children) {
    if (is_named(child.name, wanted)) {
      return &child;
    }
  }
  return nullptr;
}

// Unlike element names, attribute names must match exactly, case included. The returned view
// points into `element` and must not outlive it.
std::optional<std::string_view> attribute(const Element &element, std::string_view wanted) {
  for (const auto &[name, value] : element.attributes) {
    if (name == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

// The whole text has to be one number that fits the type. "12a", " 12", "+12" and an empty text
// all give nothing, while "-2" is read for signed types.
template <class Number> std::optional<Number> number_of(std::optional<std::string_view> text) {
  Number value{};
  if (!text || text->empty()) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) {
    return std::nullopt;
  }
  return value;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A small reader for the layouts' XML: elements, attributes, text, CDATA,
// the five named entities and character references. What runs out before the
// root element closes is incomplete; anything it cannot read is malformed.
class XmlReader {
public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  // Where reading stops stays in `at_`, so rest() is the text after the root element only when
  // this returned complete.
  Parsed root(Element &element) {
    skip_space();
    return read_element(element, 0);
  }
  std::string_view rest() const { return text_.substr(at_); }

private:
  // Bounds the recursion of read_element, so deeply nested input cannot exhaust the stack. The
  // root has depth 0 and depth 64 is still read; one level more is malformed.
  static constexpr int max_depth = 64;

  bool at_end() const { return at_ >= text_.size(); }
  bool starts(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }
  void skip_space() {
    while (!at_end() && is_xml_space(text_[at_])) {
      ++at_;
    }
  }

  // Stops in front of the delimiter without consuming it, and may return an empty name, which the
  // callers check for.
  std::string_view read_name() {
    const std::size_t start = at_;
    while (!at_end() && !is_xml_space(text_[at_]) && text_[at_] != '/' && text_[at_] != '>' &&
           text_[at_] != '=' && text_[at_] != '<') {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  // Appends `raw` with its entities decoded; false on an unknown one.
  static bool decode(std::string_view raw, std::string &out) {
    // Each round copies the text before the next "&", then decodes one entity and moves past its
    // semicolon. Decoded characters are not looked at again: "&amp;lt;" becomes "&lt;" and not
    // "<". On failure `out` keeps what was appended so far.
    while (!raw.empty()) {
      const auto amp = raw.find('&');
      out.append(raw.substr(0, amp));
      if (amp == std::string_view::npos) {
        return true;
      }
      raw.remove_prefix(amp + 1);
      const auto semi = raw.find(';');
      if (semi == std::string_view::npos) {
        return false;
      }
      const std::string_view entity = raw.substr(0, semi);
      raw.remove_prefix(semi + 1);
      if (entity == "lt") {
        out.push_back('<');
      } else if (entity == "gt") {
        out.push_back('>');
      } else if (entity == "amp") {
        out.push_back('&');
      } else if (entity == "quot") {
        out.push_back('"');
      } else if (entity == "apos") {
        out.push_back('\'');
      } else if (entity.size() > 1 && entity[0] == '#') {
        // "&#x41;" and "&#65;" both give "A": the digits are "41" in base 16 or "65" in base 10.
        // No digits, a stray character or a value beyond 32 bits fails.
        const bool hex = entity[1] == 'x' || entity[1] == 'X';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
          return false;
        }
        core::append_utf8(out, static_cast<char32_t>(code));
      } else {
        return false;
      }
    }
    return true;
  }

  // Expects `at_` on the "<" of a tag and leaves it just past the element on complete. After any
  // other result the element is only partly filled and reading cannot be resumed; try_complete
  // starts again from the first held line.
  Parsed read_element(Element &element, int depth) {
    if (depth > max_depth || at_end() || text_[at_] != '<') {
      return at_end() ? Parsed::incomplete : Parsed::malformed;
    }
    ++at_;
    element.name = std::string(read_name());
    if (element.name.empty()) {
      return at_end() ? Parsed::incomplete : Parsed::malformed;
    }
    for (;;) {
      skip_space();
      if (at_end()) {
        return Parsed::incomplete;
      }
      if (text_[at_] == '>') {
        ++at_;
        break;
      }
      if (starts("/>")) {
        at_ += 2;
        return Parsed::complete;
      }
      if (text_[at_] == '/') {
        // A slash as the very last character may be the first half of "/>", so it only counts as
        // malformed once something else follows it.
        return at_ + 1 >= text_.size() ? Parsed::incomplete : Parsed::malformed;
      }
      std::string name(read_name());
      skip_space();
      if (at_end()) {
        return Parsed::incomplete;
      }
      if (name.empty() || text_[at_] != '=') {
        return Parsed::malformed;
      }
      ++at_;
      skip_space();
      if (at_end()) {
        return Parsed::incomplete;
      }
      const char quote = text_[at_];
      if (quote != '"' && quote != '\'') {
        return Parsed::malformed;
      }
      // Only the same kind of quote ends the value, so the other quote, ">" and "/" may stand
      // inside it.
      const auto close = text_.find(quote, at_ + 1);
      if (close == std::string_view::npos) {
        return Parsed::incomplete;
      }
      std::string value;
      if (!decode(text_.substr(at_ + 1, close - at_ - 1), value)) {
        return Parsed::malformed;
      }
      at_ = close + 1;
      element.attributes.emplace_back(std::move(name), std::move(value));
    }
    for (;;) {
      if (at_end()) {
        return Parsed::incomplete;
      }
      // The closing tag, CDATA, comments and processing instructions all begin with "<" too, so
      // they have to be tested before the branch that reads a child element.
      if (starts("</")) {
        at_ += 2;
        const std::string_view name = read_name();
        skip_space();
        if (at_end()) {
          return Parsed::incomplete;
        }
        // Compared exactly, prefix and case included: an element opened as "log4j:event" and
        // closed as "log4j:Event" is malformed.
        if (name != element.name || text_[at_] != '>') {
          return Parsed::malformed;
        }
        ++at_;
        return Parsed::complete;
      }
      if (starts("<![CDATA[")) {
        // 9 is the length of "<![CDATA[" and 3 that of "]]>". The content is taken without
        // decoding, so "&lt;" in a CDATA section stays four characters.
        const auto close = text_.find("]]>", at_ + 9);
        if (close == std::string_view::npos) {
          return Parsed::incomplete;
        }
        element.text.append(text_.substr(at_ + 9, close - at_ - 9));
        at_ = close + 3;
        continue;
      }
      if (starts("<!--") || starts("<?")) {
        const std::string_view end = starts("<?") ? "?>" : "-->";
        const auto close = text_.find(end, at_);
        if (close == std::string_view::npos) {
          return Parsed::incomplete;
        }
        at_ = close + end.size();
        continue;
      }
      if (text_[at_] == '<') {
        Element child;
        // A child that is cut off or unreadable ends the reading of all its parents with the same
        // result.
        if (const Parsed parsed = read_element(child, depth + 1); parsed != Parsed::complete) {
          return parsed;
        }
        element.children.push_back(std::move(child));
        continue;
      }
      const auto next = text_.find('<', at_);
      // Without another "<" the closing tag has not arrived yet, so the text is left undecoded.
      if (next == std::string_view::npos) {
        return Parsed::incomplete;
      }
      if (!decode(text_.substr(at_, next - at_), element.text)) {
        return Parsed::malformed;
      }
      at_ = next;
    }
  }

  // Only a view: the text must live as long as the reader, as the local string in try_complete
  // does.
  std::string_view text_;
  std::size_t at_ = 0;
};

// Puts `first` in front of the first line only: "a\nb" with "x: " gives "x: a" and "b". When the
// text has no lines, `first` still goes out alone, so an event without a message keeps its header.
void push_lines(std::vector<std::string> &out, std::string_view text, std::string_view first) {
  std::size_t line = 0;
  for (const std::string_view part : core::split_lines(text)) {
    out.push_back(strip_ansi(line++ == 0 ? std::string(first).append(part) : std::string(part)));
  }
  if (line == 0 && !first.empty()) {
    out.push_back(strip_ansi(first));
  }
}

// Where a log4j 2 stack frame was, as Java prints it.
std::string frame_place(const Element &frame) {
  const auto file = attribute(frame, "file");
  const auto line = number_of<int>(attribute(frame, "line"));
  // Java marks a native method with line number -2. This is tested first, so it holds even when no
  // file is named; an absent line number does not equal -2.
  if (line == -2) {
    return "Native Method";
  }
  if (!file) {
    return "Unknown Source";
  }
  return line && *line >= 0 ? fmt::format("{}:{}", *file, *line) : std::string(*file);
}

// A log4j 2 `Thrown` (or one of its `Cause`s) as Java prints a stack trace:
// the throwable, its frames, then its cause.
void push_thrown(std::vector<std::string> &out, const Element &thrown, std::string_view label,
                 int depth) {
  std::string head(label);
  head.append(attribute(thrown, "name").value_or("java.lang.Throwable"));
  // The localized message wins whenever the attribute is present, even if it is empty; `message`
  // is only the fallback.
  if (const auto message = attribute(thrown, "localizedMessage")
                               ? attribute(thrown, "localizedMessage")
                               : attribute(thrown, "message")) {
    head.append(": ").append(*message);
  }
  push_lines(out, "", head);
  for (const Element &trace : thrown.children) {
    if (!is_named(trace.name, "ExtendedStackTrace") && !is_named(trace.name, "StackTrace")) {
      continue;
    }
    for (const Element &frame : trace.children) {
      out.push_back(
          strip_ansi(fmt::format("\tat {}.{}({})", attribute(frame, "class").value_or(""),
                                 attribute(frame, "method").value_or(""), frame_place(frame))));
    }
  }
  // Frames shared with the enclosing trace are not listed but counted, as in Java's own "... 5
  // more".
  if (const auto common = number_of<int>(attribute(thrown, "commonElementCount"));
      common && *common > 0) {
    out.push_back(fmt::format("\t... {} more", *common));
  }
  // Each cause is printed by the same method one level deeper. The limit ends a chain after 64
  // causes.
  if (const Element *cause = child_named(thrown, "Cause"); cause && depth < 64) {
    push_thrown(out, *cause, "Caused by: ", depth + 1);
  }
}

// Tries the places where the layouts put the time, in a fixed order: the `Instant` child, then
// `timeMillis`, then `timestamp`. An `Instant` without a readable epochSecond falls through to the
// next. The result is in milliseconds.
std::optional<std::int64_t> event_time(const Element &event) {
  if (const Element *instant = child_named(event, "Instant")) {
    const auto seconds = number_of<std::int64_t>(attribute(*instant, "epochSecond"));
    const auto nanos = number_of<std::int64_t>(attribute(*instant, "nanoOfSecond"));
    if (seconds) {
      // Seconds 1700000000 with nanos 123456789 give 1700000000000 + 123 = 1700000000123.
      return *seconds * 1000 + nanos.value_or(0) / 1'000'000;
    }
  }
  if (auto millis = number_of<std::int64_t>(attribute(event, "timeMillis"))) {
    return millis;
  }
  return number_of<std::int64_t>(attribute(event, "timestamp"));
}

// The event's lines; nothing when it is not an event this reads (no time).
std::optional<std::vector<std::string>> render_event(const Element &event,
                                                     const TimeOfDay &time_of_day) {
  // The time is what identifies an event here. Without one try_complete prints the held lines
  // instead of a header with a made-up time.
  const auto time = event_time(event);
  if (!time) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  const Element *message = child_named(event, "Message");
  // Gives, for example, "[12:00:05] [main/INFO]: Hello". A missing thread or level leaves its
  // place empty.
  push_lines(out, message ? std::string_view(message->text) : std::string_view(),
             fmt::format("[{}] [{}/{}]: ", time_of_day(*time),
                         attribute(event, "thread").value_or(""),
                         attribute(event, "level").value_or("")));
  if (const Element *thrown = child_named(event, "Thrown")) {
    push_thrown(out, *thrown, "", 0);
  }
  // `Throwable` holds a trace that is already text, so its lines are copied, while `Thrown` above
  // is rebuilt from its attributes.
  if (const Element *throwable = child_named(event, "Throwable")) {
    push_lines(out, throwable->text, "");
  }
  return out;
}

bool is_blank(std::string_view line) { return core::trim_ascii_view(line, " \t\r").empty(); }

bool icontains(std::string_view text, std::string_view wanted) {
  // Only `text` is lowered, so `wanted` must be given in lower case.
  return core::ascii_lower(text).find(wanted) != std::string::npos;
}

} // namespace

std::string local_time_of_day(std::int64_t epoch_ms) {
  // Division rounds towards zero, so times before 1970 need one second less: -1500 gives -1 with
  // remainder -500, hence -2.
  std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0));
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared static one, so threads do not
  // disturb each other. A time it cannot convert shows as dashes.
  if (::localtime_r(&seconds, &local) == nullptr) {
    return "--:--:--";
  }
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// Drops each escape character together with the sequence it starts; other control characters stay.
// A sequence cut off by the end of the text is dropped as far as it goes.
std::string strip_ansi(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c != '\x1b') {
      out.push_back(c);
      ++at;
      continue;
    }
    ++at;
    if (at >= text.size()) {
      break;
    }
    const char kind = text[at];
    if (kind == '[') {
      // CSI: parameter and intermediate bytes, then one final byte.
      ++at;
      while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x3f) {
        ++at;
      }
      // A byte that cannot end the sequence is not consumed and goes out as ordinary text, so a
      // broken sequence does not swallow what follows it.
      if (at < text.size() && text[at] >= 0x40 && text[at] <= 0x7e) {
        ++at;
      }
    } else if (kind == ']') {
      // OSC: up to BEL or ESC backslash.
      ++at;
      while (at < text.size() && text[at] != '\a' &&
             !(text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '\\')) {
        ++at;
      }
      // Skips the terminator: one byte for BEL, two for ESC and backslash, none at the end of the
      // text. An OSC that is never closed removes the rest of the text.
      at += at < text.size() && text[at] == '\a' ? 1 : (at < text.size() ? 2 : 0);
    } else {
      // Intermediate bytes, then the final byte of a two-byte escape.
      while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2f) {
        ++at;
      }
      // For ESC "(B" the loop skips "(" and this takes "B". `at` still stood on `kind` before the
      // loop, so a two-byte escape loses just that one byte.
      if (at < text.size() && text[at] >= 0x30 && text[at] <= 0x7e) {
        ++at;
      }
    }
  }
  return out;
}

GameLogParser::GameLogParser(TimeOfDay time_of_day) : time_of_day_(std::move(time_of_day)) {}

// Gives up on an event: its lines go out as they came, apart from escapes, and the next line is
// judged afresh. With nothing held it only resets the state.
void GameLogParser::pass_held(std::vector<std::string> &out) {
  for (const std::string &line : held_) {
    out.push_back(strip_ansi(line));
  }
  held_.clear();
  held_bytes_ = 0;
  form_ = Form::none;
}

// Reads all held lines from the start each time. Either the event is printed, the lines are passed
// on, or, when it is incomplete and within the size limit, everything stays held for the next
// line.
void GameLogParser::try_complete(std::vector<std::string> &out) {
  std::string text;
  text.reserve(held_bytes_);
  for (const std::string &line : held_) {
    text.append(line).push_back('\n');
  }
  Element event;
  XmlReader reader(text);
  const Parsed parsed = reader.root(event);
  // Possible even after a closing tag was seen, for instance when the message quotes that tag
  // inside CDATA. Waiting is right then, and the size limit keeps it from lasting for ever.
  if (parsed == Parsed::incomplete) {
    if (held_bytes_ > max_log_event) {
      pass_held(out);
    }
    return;
  }
  std::optional<std::vector<std::string>> lines;
  if (parsed == Parsed::complete) {
    lines = render_event(event, time_of_day_);
  }
  if (!lines) {
    pass_held(out);
    return;
  }
  for (std::string &line : *lines) {
    out.push_back(std::move(line));
  }
  held_.clear();
  held_bytes_ = 0;
  form_ = Form::none;
  after_event_ = true;
  // Text after the event's end on its last line is output of its own.
  if (const std::string_view rest = core::trim_ascii_view(reader.rest(), " \t\r\n");
      !rest.empty()) {
    // With real output behind the event, a blank line that follows belongs to that output and must
    // not be swallowed as a separator.
    out.push_back(strip_ansi(rest));
    after_event_ = false;
  }
}

// Returns the lines that are ready now, which may be none while an event or a blank line is held
// back.
std::vector<std::string> GameLogParser::feed(std::string_view line) {
  std::vector<std::string> out;
  if (form_ != Form::none) {
    held_.emplace_back(line);
    // The extra byte is the line break that try_complete adds.
    held_bytes_ += line.size() + 1;
    // A cheap test on the new line alone, so the XML is not read again for each line of a long
    // event. It only triggers the attempt; XmlReader decides whether the event is really complete.
    const bool closes = form_ == Form::log4j2 ? line.find("</Event>") != std::string_view::npos
                                              : icontains(line, "</log4j:event>");
    if (closes) {
      try_complete(out);
    } else if (held_bytes_ > max_log_event) {
      pass_held(out);
    }
    return out;
  }
  if (is_blank(line)) {
    if (after_event_) {
      after_event_ = false; // the layout's separator after an event
      return out;
    }
    // A blank line is held back since it may be the separator before an event. A second one proves
    // the first was output, so at most one is pending: two blanks before an event print one.
    for (std::string &blank : blank_) {
      out.push_back(std::move(blank));
    }
    blank_.assign(1, std::string(line));
    return out;
  }
  after_event_ = false;
  const std::string_view start = core::trim_ascii_start_view(line, " \t");
  const auto opens = [&](std::string_view tag) {
    // The tag must be followed by a space, ">" or "/", so "<Events>" does not open an event.
    return start.size() > tag.size() && core::iequals_ascii(start.substr(0, tag.size()), tag) &&
           (is_xml_space(start[tag.size()]) || start[tag.size()] == '>' ||
            start[tag.size()] == '/');
  };
  // The log4j 2 tag has to match in case, like the closing tag searched for above; the older form
  // is accepted in any case on both ends.
  if (start.starts_with("<Event") && opens("<Event")) {
    form_ = Form::log4j2;
  } else if (opens("<log4j:event")) {
    form_ = Form::legacy;
  }
  if (form_ == Form::none) {
    // An ordinary line shows that the pending blank was not a separator, so it goes out first to
    // keep the order.
    for (std::string &blank : blank_) {
      out.push_back(std::move(blank));
    }
    blank_.clear();
    out.push_back(strip_ansi(line));
    return out;
  }
  blank_.clear(); // the layout's separator before an event
  held_.emplace_back(line);
  held_bytes_ = line.size() + 1;
  // A compact layout writes the whole event on one line.
  try_complete(out);
  return out;
}

// An event that never closed comes out as raw lines. A blank line and held lines are never pending
// together, because opening an event clears the blank.
std::vector<std::string> GameLogParser::finish() {
  std::vector<std::string> out;
  for (std::string &blank : blank_) {
    out.push_back(std::move(blank));
  }
  blank_.clear();
  pass_held(out);
  return out;
}

} // namespace tolva::launch
