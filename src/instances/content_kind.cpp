/*
 * Translates content kinds to and from their names, folders and JSON form, and checks content file
 * paths. Names and folders come from one constant table; content_kind_from_name searches it, and
 * both parse_content_kind and the JSON reader turn a miss into a failure of their own.
 * read_content_kind is the one reader of the wire form, shared by the codec and
 * content_kind_from_json. A new kind has to be added to the enum, the table, the expectation text
 * and the list in wire_type.
 */
#include "instances/content_kind.hpp"

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "install/loader_kind.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace tolva::instances {

namespace fs = std::filesystem;

namespace {

struct KindRow {
  ContentKind kind;
  std::string_view name;
  std::string_view folder;
};

// Rows must stand in the order of the enum's values, because row_of uses the value as the index:
// shader is 2, so the third row gives "shaderpacks".
constexpr std::array<KindRow, 4> kind_rows{{
    {ContentKind::mod, "mod", "mods"},
    {ContentKind::resourcepack, "resourcepack", "resourcepacks"},
    {ContentKind::shader, "shader", "shaderpacks"},
    {ContentKind::datapack, "datapack", "datapacks"},
}};

// The index is not checked, so `kind` must be one of the declared enumerators.
const KindRow &row_of(ContentKind kind) { return kind_rows[static_cast<std::size_t>(kind)]; }

// A written-out copy of the names in kind_rows, used when a name is unknown; the two must change
// together.
constexpr std::string_view unknown_kind_expectation =
    "one of `mod`, `resourcepack`, `shader`, `datapack`";

bool has(const std::vector<std::string> &list, std::initializer_list<std::string_view> names) {
  return std::any_of(list.begin(), list.end(), [&](const std::string &entry) {
    return std::find(names.begin(), names.end(), entry) != names.end();
  });
}

} // namespace

std::string_view content_kind_name(ContentKind kind) { return row_of(kind).name; }
std::string_view content_folder_name(ContentKind kind) { return row_of(kind).folder; }

fs::path content_folder(const fs::path &base, ContentKind kind) {
  return base / std::string(content_folder_name(kind));
}

std::optional<ContentKind> content_kind_from_name(std::string_view text) {
  for (const KindRow &row : kind_rows) {
    if (row.name == text) {
      return row.kind;
    }
  }
  return std::nullopt;
}

ContentKind parse_content_kind(std::string_view text) {
  if (auto kind = content_kind_from_name(text)) {
    return *kind;
  }
  fail("{} cannot be installed into an instance", text);
}

// The order of the tests settles mixed lists: "minecraft" with "datapack" gives datapack, and
// "iris" with "minecraft" gives shader.
std::optional<ContentKind> infer_content_kind(const std::vector<std::string> &loaders) {
  if (loaders.empty()) {
    return std::nullopt;
  }
  if (has(loaders, {"datapack"})) {
    return ContentKind::datapack;
  }
  // Modrinth's loader categories spell the loaders as our codes do; "iris"
  // and "minecraft" are its own words for shaders and resource packs.
  if (std::ranges::any_of(loaders, install::names_mod_loader)) {
    return ContentKind::mod;
  }
  if (has(loaders, {install::to_string(install::LoaderKind::optifine), "iris"})) {
    return ContentKind::shader;
  }
  if (has(loaders, {install::to_string(install::LoaderKind::vanilla), "minecraft"})) {
    return ContentKind::resourcepack;
  }
  return std::nullopt;
}

std::optional<ContentKind> read_content_kind(json::Input &input) {
  // Relies on input.fail not returning, since the empty optional would be dereferenced next.
  auto named = [&](std::string_view name) {
    auto kind = content_kind_from_name(name);
    if (!kind) {
      input.fail(fmt::format("unknown variant `{}`, expected {}", name, unknown_kind_expectation));
    }
    return *kind;
  };
  switch (input.peek()) {
  case json::Kind::null:
    input.read_null();
    return std::nullopt;
  case json::Kind::string:
    return named(input.read_string());
  case json::Kind::object: {
    input.begin_object();
    std::optional<std::string_view> key = input.next_key();
    if (!key) {
      input.fail("invalid type: map, expected map with a single key");
    }
    const ContentKind kind = named(*key);
    // {"mod": null} passes this check and the one for a second key; {"mod": 1} stops here, and
    // {"mod": null, "shader": null} stops at the second key.
    if (input.peek() != json::Kind::null) {
      input.fail_type("unit variant");
    }
    input.read_null();
    if (input.next_key()) {
      input.fail("invalid type: map, expected map with a single key");
    }
    input.end_object();
    return kind;
  }
  default:
    input.fail_type("string or map");
  }
}

std::optional<ContentKind> content_kind_from_json(const Json &value) {
  json::ValueInput input(value);
  return read_content_kind(input);
}

// "a.jar.disabled.disabled" gives "a.jar", and ".disabled" alone gives an empty name. The result
// is a view into the argument's text, which must outlive it.
std::string_view strip_disabled_suffixes(std::string_view name) {
  constexpr std::string_view suffix = ".disabled";
  while (name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  }
  return name;
}

void ensure_plain_filename(const fs::path &folder, const fs::path &path) {
  // Stays empty when the path has no last name, or when that name is a dot entry or invalid UTF-8.
  // The plain name check then refuses it, and the undecodable bytes stay out of the message.
  std::string name;
  if (path.has_filename()) {
    const std::string last = path.filename().string();
    if (last != "." && last != ".." && core::is_valid_utf8(last)) {
      name = last;
    }
  }
  if (!core::is_plain_name(name, core::file_name)) {
    fail("refusing a filename that is not a plain name: {}", name);
  }
  // Compares the path's elements as written, without resolving links or "..". For folder "a/mods",
  // "a/mods/x.jar" passes and "a/mods/sub/x.jar" is refused; a folder given with a trailing slash
  // would not match.
  if (!path.has_parent_path() || path.parent_path().compare(folder) != 0) {
    fail("refusing a path outside {}", folder.string());
  }
}

} // namespace tolva::instances

namespace tolva::json {

void Codec<instances::ContentKind>::read(Input &in, instances::ContentKind &out) {
  // Null was taken by the optional around the kind; what is left is a name.
  if (auto kind = instances::read_content_kind(in)) {
    out = *kind;
    return;
  }
  // Reached when the value was null, which read_content_kind has already consumed; `out` is left
  // unchanged.
  in.fail_type("string or map");
}

void Codec<instances::ContentKind>::write(Output &out, instances::ContentKind kind) {
  out.string(instances::content_kind_name(kind));
}

Json Codec<instances::ContentKind>::wire_type(std::vector<const RecordBase *> &) {
  using enum instances::ContentKind;
  Json names = Json::array();
  for (const auto kind : {mod, resourcepack, shader, datapack}) {
    names.push_back(instances::content_kind_name(kind));
  }
  return Json{{"enum", std::move(names)}};
}

} // namespace tolva::json
