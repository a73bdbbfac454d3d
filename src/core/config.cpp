/*
 * Resolves each setting through layers, the first one holding the key winning: live
 * TestConfigScope objects from newest to oldest, then the TOLVA_TEST_CONFIG file, then the
 * compiled-in value or the caller's fallback. The two upper layers exist only with
 * TOLVA_TEST_SEAMS and sit in one Seams object, whose mutex is held while the file is loaded and
 * the layers are searched. check_overrides vets both kinds of override on entry, so the count and
 * time-limit readers convert without checking again. Overridden values are copied out before the
 * lock is released.
 */
#include "core/config.hpp"

#include "build_settings_data.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/unicode.hpp"

#ifdef TOLVA_TEST_SEAMS
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#endif

namespace tolva::core {

namespace {

// Parsed on first use, and then constant for the life of the process, so references into it stay
// valid and need no lock. If parsing throws, the static stays uninitialised and the next call
// tries again.
const Json &builtin() {
  static const Json settings = Json::parse(generated::build_settings_json);
  return settings;
}

const Json &builtin_value(std::string_view key) {
  const Json &all = builtin();
  auto it = all.find(key);
  if (it == all.end()) {
    fail("unknown build setting {}", key);
  }
  return *it;
}

#ifdef TOLVA_TEST_SEAMS

constexpr std::array<std::string_view, 3> count_keys = {"free_space_bytes", "total_memory_bytes",
                                                        "reveal_delay_ms"};

// Both tests are needed because the JSON library stores a parsed 5 as unsigned but one built from
// a C++ int as signed. 0 passes; -1 and 5.0 do not.
bool is_count(const Json &value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Refuses what a test could only have meant by mistake: a key the build does
// not know, or a value whose JSON type differs from the built-in one.
void check_overrides(const Json &overrides) {
  if (!overrides.is_object()) {
    fail("the test configuration must be a JSON object");
  }
  for (const auto &[key, value] : overrides.items()) {
    // This key and the count keys are dealt with before the look-up in builtin(), which would
    // otherwise have to contain them. The names inside timeouts_ms are not checked against any
    // list, only their values.
    if (key == "timeouts_ms") {
      if (!value.is_object()) {
        fail("timeouts_ms must be an object of milliseconds");
      }
      for (const auto &[name, limit] : value.items()) {
        if (!is_count(limit)) {
          fail("timeouts_ms.{} must be a whole number of milliseconds", name);
        }
      }
      continue;
    }
    if (std::find(count_keys.begin(), count_keys.end(), key) != count_keys.end()) {
      if (!is_count(value)) {
        fail("{} must be a non-negative whole number", key);
      }
      continue;
    }
    auto it = builtin().find(key);
    if (it == builtin().end()) {
      fail("unknown key {}", key);
    }
    // Compares the exact JSON type, so a text cannot stand in for a list, nor a list for a text.
    if (it->type() != value.type()) {
      fail("{} must be of type {}, like the built-in value", key, it->type_name());
    }
    if (value.is_array()) {
      for (const auto &element : value) {
        if (!element.is_string()) {
          fail("{} must be an array of texts", key);
        }
      }
    }
  }
}

struct Seams {
  std::mutex mutex;
  bool file_loaded = false;
  Json file = Json::object();
  // Oldest first; searches run from the back. The id lets a scope find its own entry wherever it
  // stands.
  std::vector<std::pair<std::uint64_t, Json>> scopes;
  std::uint64_t next_id = 1;
};

Seams &seams() {
  static Seams instance;
  return instance;
}

Json read_test_config_file() {
  const char *name = std::getenv("TOLVA_TEST_CONFIG");
  // An empty variable counts as unset and gives no overrides.
  if (name == nullptr || *name == '\0') {
    return Json::object();
  }
  return with_context(fmt::format("reading test configuration {}", name), [&] {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      throw_errno();
    }
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Json overrides = json::parse(text);
    // Runs with the Seams mutex held, as load_file is called under it. That mutex is not
    // recursive, so nothing reached from here may call setting() or another locking accessor.
    check_overrides(overrides);
    return overrides;
  });
}

// Caller holds the lock. A failed read is not remembered, so every access
// reports it until the file is fixed.
void load_file(Seams &s) {
  if (!s.file_loaded) {
    s.file = read_test_config_file();
    s.file_loaded = true;
  }
}

// The innermost override of a top-level key, or null when none applies.
const Json *find_override(Seams &s, std::string_view key) {
  for (auto it = s.scopes.rbegin(); it != s.scopes.rend(); ++it) {
    if (auto hit = it->second.find(key); hit != it->second.end()) {
      return &*hit;
    }
  }
  if (auto hit = s.file.find(key); hit != s.file.end()) {
    return &*hit;
  }
  return nullptr;
}

std::optional<std::uint64_t> count_override(std::string_view key) {
  auto &s = seams();
  std::lock_guard lock(s.mutex);
  load_file(s);
  if (const Json *value = find_override(s, key)) {
    // check_overrides admits only non-negative whole numbers under the count keys, so no negative
    // value can wrap here.
    return value->get<std::uint64_t>();
  }
  return std::nullopt;
}

#endif

} // namespace

const Json &build_settings() { return builtin(); }

Json setting_json(std::string_view key) {
  // Looked up even when an override exists, so a key the build does not know fails in every build,
  // with or without the test seams.
  const Json &value = builtin_value(key);
#ifdef TOLVA_TEST_SEAMS
  auto &s = seams();
  std::lock_guard lock(s.mutex);
  load_file(s);
  if (const Json *replaced = find_override(s, key)) {
    return *replaced;
  }
#endif
  return value;
}

std::string setting(std::string_view key) {
  Json value = setting_json(key);
  if (!value.is_string()) {
    fail("build setting {} is not a text", key);
  }
  return value.get<std::string>();
}

std::vector<std::string> setting_list(std::string_view key) {
  Json value = setting_json(key);
  if (!value.is_array()) {
    fail("build setting {} is not a list", key);
  }
  std::vector<std::string> out;
  for (const auto &element : value) {
    if (!element.is_string()) {
      fail("build setting {} is not a list of texts", key);
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::chrono::milliseconds timeout(std::string_view name, std::chrono::milliseconds fallback) {
#ifdef TOLVA_TEST_SEAMS
  auto &s = seams();
  std::lock_guard lock(s.mutex);
  load_file(s);
  // Finds the limit in one layer, or nothing when the layer lacks timeouts_ms or this name in it.
  // With an older scope {a: 10, b: 20} and a newer {a: 5}, a gives 5 and b still gives 20, while c
  // goes on to the file and then to the fallback.
  auto lookup = [&](const Json &layer) -> std::optional<std::chrono::milliseconds> {
    auto limits = layer.find("timeouts_ms");
    if (limits == layer.end()) {
      return std::nullopt;
    }
    auto hit = limits->find(name);
    if (hit == limits->end()) {
      return std::nullopt;
    }
    return std::chrono::milliseconds(hit->get<std::int64_t>());
  };
  for (auto it = s.scopes.rbegin(); it != s.scopes.rend(); ++it) {
    if (auto hit = lookup(it->second)) {
      return *hit;
    }
  }
  if (auto hit = lookup(s.file)) {
    return *hit;
  }
#else
  (void)name;
#endif
  return fallback;
}

std::optional<std::uint64_t> free_space_override() {
#ifdef TOLVA_TEST_SEAMS
  return count_override("free_space_bytes");
#else
  return std::nullopt;
#endif
}

std::optional<std::uint64_t> total_memory_override() {
#ifdef TOLVA_TEST_SEAMS
  return count_override("total_memory_bytes");
#else
  return std::nullopt;
#endif
}

std::chrono::milliseconds reveal_delay(std::chrono::milliseconds fallback) {
#ifdef TOLVA_TEST_SEAMS
  if (auto ms = count_override("reveal_delay_ms")) {
    return std::chrono::milliseconds(*ms);
  }
#endif
  return fallback;
}

#ifdef TOLVA_TEST_SEAMS

TestConfigScope::TestConfigScope(Json overrides) {
  // Checked before the lock is taken and before anything is stored, so refused overrides leave the
  // list as it was.
  with_context("test configuration overrides", [&] { check_overrides(overrides); });
  auto &s = seams();
  std::lock_guard lock(s.mutex);
  id_ = s.next_id++;
  s.scopes.emplace_back(id_, std::move(overrides));
}

TestConfigScope::~TestConfigScope() {
  auto &s = seams();
  std::lock_guard lock(s.mutex);
  // Removes by id rather than popping the last entry, so scopes may end in any order without
  // dropping each other's overrides.
  std::erase_if(s.scopes, [&](const auto &scope) { return scope.first == id_; });
}

void reload_test_config() {
  auto &s = seams();
  std::lock_guard lock(s.mutex);
  // The old contents go first: if the new read throws, the file layer is empty and the next access
  // reads it again. Live scopes are untouched.
  s.file_loaded = false;
  s.file = Json::object();
  load_file(s);
}

#endif

std::string game_server_base_url() {
  const char *value = std::getenv("TOLVA_GS_URL");
  if (value && is_valid_utf8(value)) {
    return value;
  }
  return setting("game_server_base");
}

std::string game_server_list_base_url() {
  std::string base = game_server_base_url();
  // Strips every trailing slash, so "a/b//" becomes "a/b". The empty test keeps back() from being
  // called on an empty string when the base was nothing but slashes.
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return base;
}

} // namespace tolva::core
