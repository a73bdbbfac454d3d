// JSON writer: the counterpart of `Input` for records going out. `TextOutput`
// writes text, compact or pretty; `ValueOutput` builds a `tolva::Json` (for
// command replies).
//
// Text form, one convention for every record and file the launcher writes:
// - compact: no whitespace at all;
// - pretty: two-space indent, one member or element per line, "key": value
//   with one space after the colon, empty objects and arrays as {} and [], no
//   line break after the last closing brace;
// - strings escape only the quotation mark, the backslash and control
//   characters (\b \f \n \r \t, others as \u00XX with lower-case digits); every
//   other byte, non-ASCII UTF-8 included, is written as it is;
// - integers in plain decimal; doubles in their shortest round-trip form with
//   ".0" on whole numbers (17.5, 1000.0, 1e300); NaN and infinities as null.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::json {

enum class Layout : std::uint8_t { compact, pretty };

class Output {
public:
  virtual ~Output() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void signed_integer(std::int64_t value) = 0;
  virtual void floating(double value) = 0;
  virtual void string(std::string_view value) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  // Inside an object: the key of the value that follows.
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  // A parsed value, written member by member in its own order.
  virtual void raw(const Json &value);
};

class TextOutput final : public Output {
public:
  explicit TextOutput(std::string &out, Layout layout = Layout::compact)
      : out_(out), pretty_(layout == Layout::pretty) {}

  void null() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  void floating(double value) override;
  void string(std::string_view value) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;

private:
  void before_value();
  void close(char bracket);
  void new_line();

  std::string &out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> empty_; // per open container: nothing written into it yet
};

class ValueOutput final : public Output {
public:
  explicit ValueOutput(Json &out) : out_(out) {}

  void null() override { put(nullptr); }
  void boolean(bool value) override { put(value); }
  void unsigned_integer(std::uint64_t value) override { put(value); }
  void signed_integer(std::int64_t value) override { put(value); }
  void floating(double value) override { put(value); }
  void string(std::string_view value) override { put(std::string(value)); }
  void begin_array() override;
  void end_array() override { stack_.pop_back(); }
  void begin_object() override;
  void key(std::string_view name) override { key_ = name; }
  void end_object() override { stack_.pop_back(); }
  void raw(const Json &value) override { put(value); }

private:
  Json &put(Json value);

  Json &out_;
  std::vector<Json *> stack_;
  std::string key_;
};

// A parsed value as text, by the conventions above.
std::string write_json(const Json &value, Layout layout = Layout::compact);

} // namespace tolva::json
