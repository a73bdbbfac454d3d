// Built on nlohmann's SAX interface, which reports every key as it is read,
// so a repeated key is refused instead of silently overwriting the first.
#include "store/settings_reader.hpp"

#include "core/error.hpp"

#include <array>
#include <bitset>
#include <fmt/format.h>
#include <limits>

namespace tolva::store {

namespace {

enum Field : int {
  fullscreen,
  width,
  height,
  memory_mb,
  java_args,
  env_vars,
  java_paths,
  analytics,
  close_game_on_exit,
  field_count,
  unknown_field = -1,
};

constexpr std::array<std::string_view, field_count> field_names = {
    "fullscreen", "width",     "height",    "memoryMb",        "javaArgs",
    "envVars",    "javaPaths", "analytics", "closeGameOnExit",
};

int field_of(std::string_view key) {
  for (int i = 0; i < field_count; ++i) {
    if (field_names[static_cast<std::size_t>(i)] == key) {
      return i;
    }
  }
  return unknown_field;
}

const char *expected_of(int field) {
  switch (field) {
  case fullscreen:
  case analytics:
  case close_game_on_exit:
    return "a boolean";
  case width:
  case height:
  case memory_mb:
    return "u32";
  case java_paths:
    return "a map";
  default:
    return "a string";
  }
}

// Receives the SAX events of one settings value. The first rule broken stops
// the parse with `message` set.
class SettingsSax {
public:
  using Sax = nlohmann::json_sax<Json>;

  bool null() {
    return scalar("null", [] { return Fit::wrong_type; });
  }

  bool boolean(bool value) {
    return scalar(value ? "boolean `true`" : "boolean `false`", [&] {
      switch (field_) {
      case fullscreen:
        out_.fullscreen = value;
        return Fit::ok;
      case analytics:
        out_.analytics = value;
        return Fit::ok;
      case close_game_on_exit:
        out_.closeGameOnExit = value;
        return Fit::ok;
      default:
        return Fit::wrong_type;
      }
    });
  }

  // Only numbers written with a minus sign arrive here, "-0" included.
  bool number_integer(Sax::number_integer_t value) {
    return scalar(fmt::format("integer `{}`", value),
                  [&] { return is_integer_field() ? Fit::out_of_range : Fit::wrong_type; });
  }

  bool number_unsigned(Sax::number_unsigned_t value) {
    return scalar(fmt::format("integer `{}`", value), [&] {
      if (!is_integer_field()) {
        return Fit::wrong_type;
      }
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        return Fit::out_of_range;
      }
      auto narrow = static_cast<std::uint32_t>(value);
      if (field_ == width) {
        out_.width = narrow;
      } else if (field_ == height) {
        out_.height = narrow;
      } else {
        out_.memoryMb = narrow;
      }
      return Fit::ok;
    });
  }

  bool number_float(Sax::number_float_t, const Sax::string_t &text) {
    return scalar(fmt::format("floating point `{}`", text), [] { return Fit::wrong_type; });
  }

  bool string(Sax::string_t &value) {
    if (skip_ == 0 && in_java_paths_) {
      out_.javaPaths[java_key_] = value; // a repeated key: the last one counts
      return true;
    }
    return scalar(fmt::format("string \"{}\"", value), [&] {
      switch (field_) {
      case java_args:
        out_.javaArgs = value;
        return Fit::ok;
      case env_vars:
        out_.envVars = value;
        return Fit::ok;
      default:
        return Fit::wrong_type;
      }
    });
  }

  bool binary(Sax::binary_t &) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (in_java_paths_) {
      return fail(
          fmt::format("invalid type: map, expected a string for javaPaths key `{}`", java_key_));
    }
    if (top_ == Top::none) {
      top_ = Top::object;
      return true;
    }
    if (!next_slot()) {
      return false;
    }
    if (field_ == unknown_field) {
      skip_ = 1;
      return true;
    }
    if (field_ == java_paths) {
      in_java_paths_ = true;
      out_.javaPaths.clear();
      return true;
    }
    return refuse("map", expected_of(field_), false);
  }

  bool key(Sax::string_t &key) {
    if (skip_ > 0) {
      return true;
    }
    if (in_java_paths_) {
      java_key_ = key;
      return true;
    }
    field_ = field_of(key);
    if (field_ != unknown_field) {
      if (seen_.test(static_cast<std::size_t>(field_))) {
        return fail(fmt::format("duplicate field `{}`", key));
      }
      seen_.set(static_cast<std::size_t>(field_));
    }
    return true;
  }

  bool end_object() {
    if (skip_ > 0) {
      --skip_;
    } else if (in_java_paths_) {
      in_java_paths_ = false;
    } else {
      top_ = Top::done;
    }
    return true;
  }

  bool start_array(std::size_t) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (in_java_paths_) {
      return fail(fmt::format("invalid type: sequence, expected a string for javaPaths key `{}`",
                              java_key_));
    }
    if (top_ == Top::none) {
      top_ = Top::array;
      return true;
    }
    if (!next_slot()) {
      return false;
    }
    if (field_ == unknown_field) {
      skip_ = 1;
      return true;
    }
    return refuse("sequence", expected_of(field_), false);
  }

  bool end_array() {
    if (skip_ > 0) {
      --skip_;
    } else {
      top_ = Top::done;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) {
    if (message_.empty()) {
      message_ = error.what();
    }
    return false;
  }

  // Fills every key that did not appear from the defaults.
  Settings finish() {
    if (seen_.all()) {
      return out_;
    }
    Settings defaults = default_settings();
    auto take = [&](int field, auto member) {
      if (!seen_.test(static_cast<std::size_t>(field))) {
        out_.*member = defaults.*member;
      }
    };
    take(fullscreen, &Settings::fullscreen);
    take(width, &Settings::width);
    take(height, &Settings::height);
    take(memory_mb, &Settings::memoryMb);
    take(java_args, &Settings::javaArgs);
    take(env_vars, &Settings::envVars);
    take(java_paths, &Settings::javaPaths);
    take(analytics, &Settings::analytics);
    take(close_game_on_exit, &Settings::closeGameOnExit);
    return out_;
  }

  const std::string &message() const { return message_; }

private:
  enum class Top { none, object, array, done };
  enum class Fit { ok, wrong_type, out_of_range };

  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  // Claims the next slot for a value inside the top-level container.
  bool next_slot() {
    if (top_ == Top::array) {
      if (array_index_ >= field_count) {
        return fail(fmt::format("invalid length {}, expected at most {} elements", array_index_ + 1,
                                static_cast<int>(field_count)));
      }
      field_ = array_index_++;
      seen_.set(static_cast<std::size_t>(field_));
    }
    return true;
  }

  bool is_integer_field() const {
    return field_ == width || field_ == height || field_ == memory_mb;
  }

  bool refuse(const std::string &what, const char *expected, bool value_error) {
    return fail(fmt::format("invalid {}: {}, expected {} for key `{}`",
                            value_error ? "value" : "type", what, expected,
                            field_names[static_cast<std::size_t>(field_)]));
  }

  template <typename Assign> bool scalar(const std::string &what, Assign &&assign) {
    if (skip_ > 0) {
      return true;
    }
    if (in_java_paths_) {
      return fail(fmt::format("invalid type: {}, expected a string for javaPaths key `{}`", what,
                              java_key_));
    }
    if (top_ == Top::none) {
      return fail(fmt::format("invalid type: {}, expected a settings map", what));
    }
    if (!next_slot()) {
      return false;
    }
    if (field_ == unknown_field) {
      return true;
    }
    switch (assign()) {
    case Fit::ok:
      return true;
    case Fit::out_of_range:
      return refuse(what, expected_of(field_), true);
    default:
      return refuse(what, expected_of(field_), false);
    }
  }

  Settings out_;
  std::bitset<field_count> seen_;
  Top top_ = Top::none;
  int field_ = unknown_field;
  int array_index_ = 0;
  int skip_ = 0; // nesting depth inside a skipped value
  bool in_java_paths_ = false;
  std::string java_key_;
  std::string message_;
};

// Replays a parsed value as SAX events, so both entry points share one set
// of rules.
bool replay(const Json &value, SettingsSax &sax) {
  switch (value.type()) {
  case Json::value_t::null:
    return sax.null();
  case Json::value_t::boolean:
    return sax.boolean(value.get<bool>());
  case Json::value_t::number_integer:
    return sax.number_integer(value.get<Json::number_integer_t>());
  case Json::value_t::number_unsigned:
    return sax.number_unsigned(value.get<Json::number_unsigned_t>());
  case Json::value_t::number_float:
    return sax.number_float(value.get<Json::number_float_t>(), value.dump());
  case Json::value_t::string: {
    auto text = value.get<std::string>();
    return sax.string(text);
  }
  case Json::value_t::object:
    if (!sax.start_object(value.size())) {
      return false;
    }
    for (const auto &[key, element] : value.items()) {
      auto name = key;
      if (!sax.key(name) || !replay(element, sax)) {
        return false;
      }
    }
    return sax.end_object();
  case Json::value_t::array:
    if (!sax.start_array(value.size())) {
      return false;
    }
    for (const auto &element : value) {
      if (!replay(element, sax)) {
        return false;
      }
    }
    return sax.end_array();
  default: {
    Json::binary_t bytes;
    return sax.binary(bytes);
  }
  }
}

} // namespace

Settings read_settings_document(std::string_view text) {
  // The JSON library would skip a byte-order mark; the format has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw Error("expected value at line 1 column 1");
  }
  SettingsSax sax;
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                       /*strict=*/true)) {
    throw Error(sax.message().empty() ? "malformed settings" : sax.message());
  }
  return sax.finish();
}

Settings read_settings_value(const Json &value) {
  SettingsSax sax;
  if (!replay(value, sax)) {
    throw Error(sax.message());
  }
  return sax.finish();
}

Json settings_to_json(const Settings &settings) {
  Json paths = Json::object();
  for (const auto &[major, program] : settings.javaPaths) {
    paths[major] = program;
  }
  return Json{
      {"fullscreen", settings.fullscreen},
      {"width", settings.width},
      {"height", settings.height},
      {"memoryMb", settings.memoryMb},
      {"javaArgs", settings.javaArgs},
      {"envVars", settings.envVars},
      {"javaPaths", std::move(paths)},
      {"analytics", settings.analytics},
      {"closeGameOnExit", settings.closeGameOnExit},
  };
}

} // namespace tolva::store
