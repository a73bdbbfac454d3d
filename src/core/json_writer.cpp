/*
 * Turns a stream of value events into JSON, either as text appended to a string or as a Json tree.
 * Output::raw walks a parsed value and replays it as such events, which TextOutput and ValueOutput
 * then consume. TextOutput keeps one flag per open container to place commas and line breaks;
 * ValueOutput keeps a stack of pointers to the open containers of its tree. In both, a key has to
 * come directly before its value, and each begin needs its matching end.
 */
#include "core/json_writer.hpp"

#include "core/json_reader.hpp"

#include <charconv>
#include <cmath>

namespace tolva::json {

void Output::raw(const Json &value) {
  switch (value.type()) {
  // Binary and discarded values have no JSON form, so they go out as null and keep their place in
  // the container.
  case Json::value_t::null:
  case Json::value_t::discarded:
  case Json::value_t::binary:
    null();
    return;
  case Json::value_t::boolean:
    boolean(value.get<bool>());
    return;
  case Json::value_t::number_unsigned:
    unsigned_integer(value.get<std::uint64_t>());
    return;
  case Json::value_t::number_integer:
    signed_integer(value.get<std::int64_t>());
    return;
  case Json::value_t::number_float:
    floating(value.get<double>());
    return;
  case Json::value_t::string:
    string(value.get_ref<const std::string &>());
    return;
  case Json::value_t::array:
    begin_array();
    for (const auto &item : value) {
      raw(item);
    }
    end_array();
    return;
  case Json::value_t::object:
    begin_object();
    for (const auto &[name, item] : value.items()) {
      key(name);
      raw(item);
    }
    end_object();
    return;
  }
}

// ---------------------------------------------------------------- TextOutput

void TextOutput::new_line() {
  out_.push_back('\n');
  // The indent follows the number of open containers: with two open, a line starts with four
  // spaces.
  out_.append(2 * empty_.size(), ' ');
}

void TextOutput::before_value() {
  // The value follows its key on the same line; the comma and line break were already placed when
  // the key was written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A root value has nothing before it to separate from.
  if (empty_.empty()) {
    return;
  }
  if (!empty_.back()) {
    out_.push_back(',');
  }
  empty_.back() = false;
  if (pretty_) {
    new_line();
  }
}

void TextOutput::close(char bracket) {
  bool was_empty = empty_.back();
  // Popped before the line break, so the bracket is indented one level less than the content it
  // closes.
  empty_.pop_back();
  if (pretty_ && !was_empty) {
    new_line();
  }
  out_.push_back(bracket);
}

void TextOutput::null() {
  before_value();
  out_ += "null";
}

void TextOutput::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextOutput::unsigned_integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  // Both integer forms need at most 20 characters, sign included, so the conversion cannot run out
  // of buffer.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void TextOutput::signed_integer(std::int64_t value) {
  before_value();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void TextOutput::floating(double value) {
  before_value();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  out_ += format_double(value);
}

void TextOutput::string(std::string_view value) {
  before_value();
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  // Start of the run not copied yet. For a"b the quote at k = 1 flushes a, moves this to 2 and
  // writes the escape; b is flushed after the loop.
  std::size_t plain = 0;
  for (std::size_t k = 0; k < value.size(); ++k) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped.
    auto c = static_cast<unsigned char>(value[k]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out_.append(value.data() + plain, k - plain);
    plain = k + 1;
    out_.push_back('\\');
    switch (c) {
    case '"':
      out_.push_back('"');
      break;
    case '\\':
      out_.push_back('\\');
      break;
    case '\b':
      out_.push_back('b');
      break;
    case '\f':
      out_.push_back('f');
      break;
    case '\n':
      out_.push_back('n');
      break;
    case '\r':
      out_.push_back('r');
      break;
    case '\t':
      out_.push_back('t');
      break;
    default:
      out_ += "u00";
      out_.push_back(hex[c >> 4]);
      out_.push_back(hex[c & 0xF]);
    }
  }
  out_.append(value.data() + plain, value.size() - plain);
  out_.push_back('"');
}

void TextOutput::begin_array() {
  before_value();
  out_.push_back('[');
  empty_.push_back(true);
}

void TextOutput::end_array() { close(']'); }

void TextOutput::begin_object() {
  before_value();
  out_.push_back('{');
  empty_.push_back(true);
}

void TextOutput::key(std::string_view name) {
  // Writing the name as a string also places the comma and indent; after_key_ is set only
  // afterwards, so that it applies to the value.
  string(name);
  out_.push_back(':');
  if (pretty_) {
    out_.push_back(' ');
  }
  after_key_ = true;
}

void TextOutput::end_object() { close('}'); }

// --------------------------------------------------------------- ValueOutput

Json &ValueOutput::put(Json value) {
  if (stack_.empty()) {
    out_ = std::move(value);
    return out_;
  }
  // The pointer stays valid because only the innermost open container grows; the storage holding
  // its ancestors does not move meanwhile.
  Json &parent = *stack_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return parent.back();
  }
  // Records never repeat a key, so members are appended without a search.
  auto &members = parent.get_ref<Json::object_t &>();
  members.emplace_back(std::move(key_), std::move(value));
  return members.back().second;
}

// The address is taken of the container as stored in its parent, so later values land in the tree
// itself.
void ValueOutput::begin_array() { stack_.push_back(&put(Json::array())); }

void ValueOutput::begin_object() { stack_.push_back(&put(Json::object())); }

std::string write_json(const Json &value, Layout layout) {
  std::string out;
  TextOutput writer(out, layout);
  writer.raw(value);
  return out;
}

} // namespace tolva::json
