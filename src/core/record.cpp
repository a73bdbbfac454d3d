/*
 * Drives the reading, writing and describing of records from a table of type-erased fields, so one
 * routine serves every struct. The constructor checks the table once and derives the list of
 * fields to read; read_record then takes an object by key or an array by position and hands each
 * value to its field. Writing and describing walk the full table in declared order instead.
 */
#include "core/record.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <stdexcept>

namespace tolva::json {

void Codec<std::filesystem::path>::read(Input &in, std::filesystem::path &out) {
  std::string text;
  // Going through the string codec gives a path the same type error as text.
  Codec<std::string>::read(in, text);
  out = std::move(text);
}

void Codec<std::filesystem::path>::write(Output &out, const std::filesystem::path &value) {
  out.string(core::decode_utf8_lossy(value.native()));
}

RecordBase::RecordBase(std::string_view name, std::vector<std::unique_ptr<FieldBase>> fields)
    : name_(name), type_text_(fmt::format("struct {}", name)), fields_(std::move(fields)) {
  for (const auto &field : fields_) {
    // A write-only field takes no position, and its key may repeat that of a field that is read.
    if (!field->is_read()) {
      continue;
    }
    if (std::find(keys_.begin(), keys_.end(), field->key()) != keys_.end()) {
      throw std::logic_error(fmt::format("record {} lists `{}` twice", name_, field->key()));
    }
    // Both lists grow together, so an index from find() also selects the field. The keys are
    // views: their text must outlive the record.
    read_fields_.push_back(field.get());
    keys_.push_back(field->key());
  }
  // read_record marks seen fields in one 64-bit mask, so position 63 is the last with a bit of its
  // own.
  if (read_fields_.size() > 64) {
    throw std::logic_error(fmt::format("record {} reads more than 64 fields", name_));
  }
  length_text_ = fmt::format("struct {} with {} element{}", name_, read_fields_.size(),
                             read_fields_.size() == 1 ? "" : "s");
}

int RecordBase::find(std::string_view key) const {
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (keys_[k].size() == key.size() && keys_[k] == key) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

void read_record(Input &in, const RecordBase &record, void *out) {
  const auto &fields = record.read_fields();
  switch (in.peek()) {
  case Kind::object: {
    in.begin_object();
    std::uint64_t seen = 0;
    while (auto key = in.next_key()) {
      int at = record.find(*key);
      if (at < 0) {
        in.skip();
        continue;
      }
      auto bit = std::uint64_t{1} << at;
      if (seen & bit) {
        in.fail_duplicate(*key);
      }
      // Marked before the value is read, so a null counts as given too. Position 2 sets the mask's
      // bit 4.
      seen |= bit;
      fields[static_cast<std::size_t>(at)]->read(in, out);
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (seen & (std::uint64_t{1} << k)) {
        continue;
      }
      switch (fields[k]->presence()) {
      case Presence::required:
        // Reported where the object closes.
        in.end_object();
        in.fail(fmt::format("missing field `{}`", fields[k]->key()));
      // Clears even a value the caller's initial record held, whereas a defaulted field is left
      // untouched.
      case Presence::optional:
        fields[k]->reset(out);
        break;
      case Presence::defaulted:
        break;
      }
    }
    in.end_object();
    return;
  }
  case Kind::array: {
    in.begin_array();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (in.next_element()) {
        fields[k]->read(in, out);
        continue;
      }
      // Optional fields get no leniency here: with two fields, neither defaulted, a one-element
      // array stops at k = 1 and reports length 1.
      if (fields[k]->presence() == Presence::defaulted) {
        continue;
      }
      in.end_array();
      in.fail(fmt::format("invalid length {}, expected {}", k, record.length_text()));
    }
    in.end_array();
    return;
  }
  default:
    in.fail_type(record.type_text());
  }
}

void write_record(Output &out, const RecordBase &record, const void *value) {
  out.begin_object();
  for (const auto &field : record.fields()) {
    if (!field->is_written() || field->omitted(value)) {
      continue;
    }
    out.key(field->key());
    field->write(out, value);
  }
  out.end_object();
}

Json record_wire_type(const RecordBase &record, std::vector<const RecordBase *> &records) {
  // Compared by address. Only the name is returned, without descending into the fields, so a
  // record that contains itself does not recurse.
  if (std::find(records.begin(), records.end(), &record) == records.end()) {
    records.push_back(&record);
  }
  return Json{{"record", record.name()}};
}

Json record_fields(const RecordBase &record, std::vector<const RecordBase *> &records) {
  Json out = Json::array();
  for (const auto &field : record.fields()) {
    if (!field->is_written()) {
      continue;
    }
    // wire_type may append to `records`, so a caller walking that list should go by index: growth
    // can invalidate iterators.
    Json entry{{"key", field->key()}, {"type", field->wire_type(records)}};
    if (field->omitted_when_absent()) {
      entry["omitted"] = "when_absent";
    } else if (field->omitted_when_empty()) {
      entry["omitted"] = "when_empty";
    }
    out.push_back(std::move(entry));
  }
  return out;
}

} // namespace tolva::json
