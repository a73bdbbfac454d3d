// Records: plain structs bound to JSON by a field table, read by the strict
// rules of core/json_reader.hpp and written back in their declared key order.
//
// Declaring a record: a struct, plus one function `json_record(Tag<T>)` in the
// struct's namespace (found by argument-dependent lookup) that returns the
// record's name and its fields in position order. The name gives the texts of
// the messages ("struct JavaVersion", "struct JavaVersion with 2 elements").
//
//   struct JavaVersion {
//     std::optional<std::string> component;
//     std::optional<std::uint32_t> majorVersion;
//     std::vector<std::string> tags;       // defaults live in the struct
//   };
//
//   // In the header beside the struct (or declared there, defined in a .cpp):
//   inline const json::Record<JavaVersion> &json_record(json::Tag<JavaVersion>) {
//     static const json::Record<JavaVersion> record{
//         "JavaVersion",
//         json::optional("component", &JavaVersion::component),
//         json::optional("majorVersion", &JavaVersion::majorVersion),
//         json::defaulted("tags", &JavaVersion::tags)};
//     return record;
//   }
//
//   JavaVersion v = json::read<JavaVersion>(R"({"majorVersion": 17})");
//   std::string text = json::write(v); // {"component":null,"majorVersion":17,"tags":[]}
//
// Presence of a field:
// - `required(key, member)`: an absent key fails with "missing field `{}`"
//   (the first missing one in position order, reported where the object
//   closes); an array form that ends before it fails with "invalid length {},
//   expected struct X with N elements"; null is a type error.
// - `optional(key, member)`: the member is a std::optional; absent or null
//   gives none; an array form that ends before it fails for length.
// - `defaulted(key, member)`: an absent key, or an array form that ends before
//   it, keeps the member's initial value (the struct's default member
//   initialiser, or the `initial` record handed to `read`); null is a type
//   error unless the member is a std::optional (then null gives none).
// A key given twice fails with "duplicate field `{}`" (also after a null); keys
// that name no field are skipped, their values checked for syntax and depth.
// An array form with more elements than fields fails with "trailing characters".
//
// The kind of a value follows from the member's C++ type (see `Codec`):
// std::string (text), bool, unsigned and signed integers (u32, u64, i64, ...,
// range-checked), double (f64, any number), std::vector<T> (list),
// std::map / std::unordered_map<std::string, T> (map; a repeated key keeps its
// last value), std::optional<T>, std::filesystem::path (text: read as given,
// written with bytes that are not UTF-8 as U+FFFD, as the page shows a path),
// tolva::Json (raw JSON: anything, held as read),
// and any type with a `json_record` (nested record). Other types (enums, say)
// get a `Codec` specialisation with `read(Input&, T&)` and `write(Output&,
// const T&)`.
//
// For the odd cases a field takes its own reader or writer, a plain function or
// a lambda without captures:
//   json::required("loader", &Profile::loader)
//       .read_with([](json::Input &in, std::string &out) {
//         if (in.peek() == json::Kind::object) { ... } else { json::read_value(in, out); }
//       })
// A reader fails through the input (`in.fail(...)`, `in.fail_type(...)`), so the
// message gets its position.
//
// Writing: every field in declared order; an absent optional is written as
// null unless the field says `.omit_if_absent()`, and an empty container (a
// list, a map, a text) is left out when the field says `.omit_if_empty()`.
// `.write_only()` marks a field the reader ignores (a derived value) and
// `.read_only()` one never written.
//
// Describing: `wire_type<T>(records)` gives what the page may expect of a
// written T, as JSON: "string", "boolean", "integer", "number", "json",
// {"list": t}, {"map": t}, {"nullable": t}, {"enum": [names]} or
// {"record": name}, adding each record it names to `records`;
// `record_fields` lists one record's written fields with their types. The
// page's reply types are generated from these (a test keeps them current).
// A Codec of your own says its `wire_type` too.
#pragma once

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolva::json {

template <class T> struct Tag {};

enum class Presence : std::uint8_t { required, optional, defaulted };

class RecordBase;

// One field of a record, with the member's type erased.
class FieldBase {
public:
  FieldBase(std::string_view key, Presence presence) : key_(key), presence_(presence) {}
  virtual ~FieldBase() = default;

  std::string_view key() const { return key_; }
  Presence presence() const { return presence_; }
  bool omitted_when_absent() const { return omit_if_absent_; }
  bool omitted_when_empty() const { return omit_if_empty_; }
  // True when writing leaves the field out of `record`.
  bool omitted(const void *record) const {
    return (omit_if_absent_ && absent(record)) || (omit_if_empty_ && empty(record));
  }
  bool is_read() const { return read_; }
  bool is_written() const { return written_; }

  virtual void read(Input &in, void *record) const = 0;
  virtual void write(Output &out, const void *record) const = 0;
  // True for an optional member that holds none.
  virtual bool absent(const void *record) const = 0;
  // True for a container member (a list, a map, a text) with nothing in it.
  virtual bool empty(const void *record) const = 0;
  // Makes an optional member hold none.
  virtual void reset(void *record) const = 0;
  virtual std::unique_ptr<FieldBase> clone() const = 0;
  // The written value's type (see `wire_type`).
  virtual Json wire_type(std::vector<const RecordBase *> &records) const = 0;

protected:
  std::string_view key_;
  Presence presence_;
  bool omit_if_absent_ = false;
  bool omit_if_empty_ = false;
  bool read_ = true;
  bool written_ = true;
};

// The type-erased part of a record: its texts and fields (at most 64 read).
class RecordBase {
public:
  const std::string &name() const { return name_; }
  // "struct X" and "struct X with N elements" (N counts the fields read).
  const std::string &type_text() const { return type_text_; }
  const std::string &length_text() const { return length_text_; }
  // Every field in declared order (the order of writing).
  const std::vector<std::unique_ptr<FieldBase>> &fields() const { return fields_; }
  // The fields read, in position order.
  const std::vector<const FieldBase *> &read_fields() const { return read_fields_; }
  // The position of a key among the fields read, or -1.
  int find(std::string_view key) const;

protected:
  RecordBase(std::string_view name, std::vector<std::unique_ptr<FieldBase>> fields);

private:
  std::string name_;
  std::string type_text_;
  std::string length_text_;
  std::vector<std::unique_ptr<FieldBase>> fields_;
  std::vector<const FieldBase *> read_fields_;
  std::vector<std::string_view> keys_;
};

template <class T> class Record final : public RecordBase {
public:
  template <class... Fields>
  explicit Record(std::string_view name, Fields... fields)
      : RecordBase(name, make_fields(std::move(fields)...)) {}

private:
  template <class... Fields>
  static std::vector<std::unique_ptr<FieldBase>> make_fields(Fields... fields) {
    std::vector<std::unique_ptr<FieldBase>> out;
    out.reserve(sizeof...(Fields));
    (out.push_back(fields.clone()), ...);
    return out;
  }
};

// Reads a record in object or array form into `*record`, which holds the
// defaults of its defaulted fields.
void read_record(Input &in, const RecordBase &record, void *out);
void write_record(Output &out, const RecordBase &record, const void *value);
// {"record": name}, adding `record` to `records` unless it is there.
Json record_wire_type(const RecordBase &record, std::vector<const RecordBase *> &records);
// The fields written, each {"key", "type"}, with "omitted": "when_absent" or
// "when_empty" where writing leaves it out.
Json record_fields(const RecordBase &record, std::vector<const RecordBase *> &records);

template <class T>
concept HasRecord = requires {
  json_record(Tag<T>{});
};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// How a C++ type is read and written. Specialise it for types of your own.
template <class T> struct Codec;

template <class T> void read_value(Input &in, T &out) { Codec<T>::read(in, out); }
template <class T> void write_value(Output &out, const T &value) { Codec<T>::write(out, value); }
template <class T> Json wire_type(std::vector<const RecordBase *> &records) {
  return Codec<T>::wire_type(records);
}

template <> struct Codec<std::string> {
  static void read(Input &in, std::string &out) {
    if (in.peek() != Kind::string) {
      in.fail_type("a string");
    }
    out.assign(in.read_string());
  }
  static void write(Output &out, const std::string &value) { out.string(value); }
  static Json wire_type(std::vector<const RecordBase *> &) { return "string"; }
};

template <> struct Codec<bool> {
  static void read(Input &in, bool &out) {
    if (in.peek() != Kind::boolean) {
      in.fail_type("a boolean");
    }
    out = in.read_bool();
  }
  static void write(Output &out, bool value) { out.boolean(value); }
  static Json wire_type(std::vector<const RecordBase *> &) { return "boolean"; }
};

// "u8", "u16", "u32", "u64", "i8", ... as the expectation of an integer type.
template <std::integral T> constexpr std::string_view integer_text() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
  case 1:
    return is_signed ? "i8" : "u8";
  case 2:
    return is_signed ? "i16" : "u16";
  case 4:
    return is_signed ? "i32" : "u32";
  default:
    return is_signed ? "i64" : "u64";
  }
}

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) struct Codec<T> {
  static void read(Input &in, T &out) {
    constexpr auto expected = integer_text<T>();
    if (in.peek() != Kind::number) {
      in.fail_type(expected);
    }
    Number n = in.read_number();
    switch (n.type) {
    case Number::Type::unsigned_integer:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        in.fail_value(n, expected);
      }
      out = static_cast<T>(n.u);
      return;
    case Number::Type::signed_integer:
      if constexpr (std::is_unsigned_v<T>) {
        in.fail_value(n, expected);
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          in.fail_value(n, expected);
        }
        out = static_cast<T>(n.i);
      }
      return;
    case Number::Type::floating:
      break;
    }
    in.fail(fmt::format("invalid type: {}, expected {}", describe_number(n), expected));
  }
  static void write(Output &out, T value) {
    if constexpr (std::is_unsigned_v<T>) {
      out.unsigned_integer(value);
    } else {
      out.signed_integer(value);
    }
  }
  static Json wire_type(std::vector<const RecordBase *> &) { return "integer"; }
};

template <> struct Codec<double> {
  static void read(Input &in, double &out) {
    if (in.peek() != Kind::number) {
      in.fail_type("f64");
    }
    Number n = in.read_number();
    out = n.type == Number::Type::floating         ? n.f
          : n.type == Number::Type::signed_integer ? static_cast<double>(n.i)
                                                   : static_cast<double>(n.u);
  }
  static void write(Output &out, double value) { out.floating(value); }
  static Json wire_type(std::vector<const RecordBase *> &) { return "number"; }
};

template <> struct Codec<std::filesystem::path> {
  static void read(Input &in, std::filesystem::path &out);
  static void write(Output &out, const std::filesystem::path &value);
  static Json wire_type(std::vector<const RecordBase *> &) { return "string"; }
};

template <> struct Codec<Json> {
  static void read(Input &in, Json &out) { in.read_raw(out); }
  static void write(Output &out, const Json &value) { out.raw(value); }
  static Json wire_type(std::vector<const RecordBase *> &) { return "json"; }
};

template <class T> struct Codec<std::optional<T>> {
  static void read(Input &in, std::optional<T> &out) {
    if (in.peek() == Kind::null) {
      in.read_null();
      out.reset();
      return;
    }
    out.emplace();
    Codec<T>::read(in, *out);
  }
  static void write(Output &out, const std::optional<T> &value) {
    if (value) {
      Codec<T>::write(out, *value);
    } else {
      out.null();
    }
  }
  static Json wire_type(std::vector<const RecordBase *> &records) {
    return Json{{"nullable", Codec<T>::wire_type(records)}};
  }
};

template <class T> struct Codec<std::vector<T>> {
  static void read(Input &in, std::vector<T> &out) {
    if (in.peek() != Kind::array) {
      in.fail_type("a sequence");
    }
    out.clear();
    in.begin_array();
    while (in.next_element()) {
      Codec<T>::read(in, out.emplace_back());
    }
    in.end_array();
  }
  static void write(Output &out, const std::vector<T> &value) {
    out.begin_array();
    for (const auto &item : value) {
      Codec<T>::write(out, item);
    }
    out.end_array();
  }
  static Json wire_type(std::vector<const RecordBase *> &records) {
    return Json{{"list", Codec<T>::wire_type(records)}};
  }
};

template <class Map> struct MapCodec {
  using Value = typename Map::mapped_type;
  static void read(Input &in, Map &out) {
    if (in.peek() != Kind::object) {
      in.fail_type("a map");
    }
    out.clear();
    in.begin_object();
    for (;;) {
      const auto key = in.next_key();
      if (!key) {
        break;
      }
      std::string name(*key);
      Value value{};
      Codec<Value>::read(in, value);
      out.insert_or_assign(std::move(name), std::move(value));
    }
    in.end_object();
  }
  static void write(Output &out, const Map &value) {
    out.begin_object();
    for (const auto &[name, item] : value) {
      out.key(name);
      Codec<Value>::write(out, item);
    }
    out.end_object();
  }
  static Json wire_type(std::vector<const RecordBase *> &records) {
    return Json{{"map", Codec<Value>::wire_type(records)}};
  }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> : MapCodec<std::map<std::string, T, C, A>> {};
template <class T, class H, class E, class A>
struct Codec<std::unordered_map<std::string, T, H, E, A>>
    : MapCodec<std::unordered_map<std::string, T, H, E, A>> {};

template <HasRecord T> struct Codec<T> {
  static void read(Input &in, T &out) { read_record(in, json_record(Tag<T>{}), &out); }
  static void write(Output &out, const T &value) {
    write_record(out, json_record(Tag<T>{}), &value);
  }
  static Json wire_type(std::vector<const RecordBase *> &records) {
    return record_wire_type(json_record(Tag<T>{}), records);
  }
};

template <class T, class M> class Field final : public FieldBase {
public:
  using Reader = void (*)(Input &, M &);
  using Writer = void (*)(Output &, const M &);

  Field(std::string_view key, Presence presence, M T::*member)
      : FieldBase(key, presence), member_(member) {}

  // Written not as null but not at all when the optional member holds none.
  Field omit_if_absent() const {
    static_assert(IsOptional<M>::value, "only an optional member can be absent");
    Field copy = *this;
    copy.omit_if_absent_ = true;
    return copy;
  }
  // Written not at all when the member (a list, a map, a text) is empty.
  Field omit_if_empty() const {
    static_assert(
        requires(const M &m) { m.empty(); }, "only a container member can be empty");
    Field copy = *this;
    copy.omit_if_empty_ = true;
    return copy;
  }
  Field read_with(Reader reader) const {
    Field copy = *this;
    copy.reader_ = reader;
    return copy;
  }
  Field write_with(Writer writer) const {
    Field copy = *this;
    copy.writer_ = writer;
    return copy;
  }
  // Written but never read (a value the launcher derives): its key is unknown
  // to the reader and it takes no place in the array form.
  Field write_only() const {
    Field copy = *this;
    copy.read_ = false;
    return copy;
  }
  // Read but never written.
  Field read_only() const {
    Field copy = *this;
    copy.written_ = false;
    return copy;
  }

  void read(Input &in, void *record) const override {
    M &target = static_cast<T *>(record)->*member_;
    if (reader_) {
      reader_(in, target);
    } else {
      Codec<M>::read(in, target);
    }
  }
  void write(Output &out, const void *record) const override {
    const M &value = static_cast<const T *>(record)->*member_;
    if (writer_) {
      writer_(out, value);
    } else {
      Codec<M>::write(out, value);
    }
  }
  bool absent(const void *record) const override {
    if constexpr (IsOptional<M>::value) {
      return !(static_cast<const T *>(record)->*member_).has_value();
    } else {
      return false;
    }
  }
  bool empty(const void *record) const override {
    if constexpr (requires(const M &m) { m.empty(); }) {
      return (static_cast<const T *>(record)->*member_).empty();
    } else {
      return false;
    }
  }
  void reset(void *record) const override {
    if constexpr (IsOptional<M>::value) {
      (static_cast<T *>(record)->*member_).reset();
    }
  }
  std::unique_ptr<FieldBase> clone() const override { return std::make_unique<Field>(*this); }
  Json wire_type(std::vector<const RecordBase *> &records) const override {
    return Codec<M>::wire_type(records);
  }

private:
  M T::*member_;
  Reader reader_ = nullptr;
  Writer writer_ = nullptr;
};

template <class T, class M> Field<T, M> required(std::string_view key, M T::*member) {
  return Field<T, M>(key, Presence::required, member);
}

template <class T, class M> Field<T, M> optional(std::string_view key, M T::*member) {
  static_assert(IsOptional<M>::value, "an optional field is a std::optional member");
  return Field<T, M>(key, Presence::optional, member);
}

template <class T, class M> Field<T, M> defaulted(std::string_view key, M T::*member) {
  return Field<T, M>(key, Presence::defaulted, member);
}

// ------------------------------------------------------------------ reading

// One whole document from bytes: whitespace may stand around the value,
// nothing else. `initial` supplies the defaults of the top-level record's
// defaulted fields (for one computed at run time); nested records and list
// elements start from their struct's own defaults.
template <class T> T read(std::string_view document, T initial = T{}) {
  TextInput in(document);
  Codec<T>::read(in, initial);
  in.finish();
  return initial;
}

// The same from a stream, consumed to its end while it is being read.
template <class T> T read_stream(Pull pull, T initial = T{}) {
  TextInput in(std::move(pull));
  Codec<T>::read(in, initial);
  in.finish();
  return initial;
}

// The same rules over a parsed value (a command argument); messages carry no
// position.
template <class T> T from_json(const Json &value, T initial = T{}) {
  ValueInput in(value);
  Codec<T>::read(in, initial);
  return initial;
}

// ------------------------------------------------------------------ writing

template <class T> std::string write(const T &value, Layout layout = Layout::compact) {
  std::string out;
  TextOutput writer(out, layout);
  Codec<T>::write(writer, value);
  return out;
}

template <class T> Json to_json(const T &value) {
  Json out;
  ValueOutput writer(out);
  Codec<T>::write(writer, value);
  return out;
}

} // namespace tolva::json
