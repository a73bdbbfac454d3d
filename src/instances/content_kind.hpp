// The four kinds of instance content (mods, resource packs, shader packs,
// data packs), their names, folders and wire form, and the guard through
// which every content file operation keeps to one plain name in its folder.
//
// A "content key" is the text stored in the `kind` column of
// `instance_content`: the kind's name for instance content, "datapack:"
// followed by the world name for a world's data packs.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::instances {

enum class ContentKind : std::uint8_t { mod = 0, resourcepack = 1, shader = 2, datapack = 3 };

// "mod", "resourcepack", "shader", "datapack".
std::string_view content_kind_name(ContentKind kind);
// "mods", "resourcepacks", "shaderpacks", "datapacks".
std::string_view content_folder_name(ContentKind kind);
// The kind's folder inside a base folder (an instance or a world folder).
std::filesystem::path content_folder(const std::filesystem::path &base, ContentKind kind);

// The strict parser of command arguments: exactly one of the four names,
// else "{} cannot be installed into an instance".
ContentKind parse_content_kind(std::string_view text);
// The same comparison on a stored content key; anything else (a world's
// key included) gives none.
std::optional<ContentKind> content_kind_from_name(std::string_view text);

// The kind a Modrinth version's loader list implies: "datapack" wins, then a
// mod loader, then a shader loader, then "vanilla"/"minecraft" (resource
// pack); none for an empty list or other loaders. Exact comparisons.
std::optional<ContentKind> infer_content_kind(const std::vector<std::string> &loaders);

// Reads `Kind` from the next value: null gives none; a string must be one of
// the four names ("unknown variant `{}`, expected one of `mod`,
// `resourcepack`, `shader`, `datapack`"); an object whose only key is a name
// with the value null gives that kind; any other type fails with "invalid
// type: {found}, expected string or map".
std::optional<ContentKind> read_content_kind(json::Input &input);
// The same over a parsed value (a missing field is the caller's none).
std::optional<ContentKind> content_kind_from_json(const Json &value);

// Checks that `path` is exactly one plain name directly inside `folder`:
// "refusing a filename that is not a plain name: {}" unless its last name is
// one file name (core::file_name: not empty, ".", "..", no "\" or NUL; two
// dots inside a name are fine) in UTF-8; "refusing a path outside {}" when
// its parent is not the folder. Touches no disk.
void ensure_plain_filename(const std::filesystem::path &folder, const std::filesystem::path &path);

// `name` with every trailing ".disabled" removed.
std::string_view strip_disabled_suffixes(std::string_view name);

} // namespace tolva::instances

namespace tolva::json {

// The wire form `Kind`: the name as a JSON string (the optional form adds
// null for none); read by `read_content_kind`, also as an object whose only
// key is a name with the value null.
template <> struct Codec<instances::ContentKind> {
  static void read(Input &in, instances::ContentKind &out);
  static void write(Output &out, instances::ContentKind kind);
  static Json wire_type(std::vector<const RecordBase *> &);
};

} // namespace tolva::json
