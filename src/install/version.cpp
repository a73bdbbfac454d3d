/*
 * Reads version files into records and extracts the client's logging setup from them. Bytes, a
 * pull function and a zip entry all end in the same `Version` field table, which leads on to the
 * tables of the nested records. The `logging` value stays raw JSON during that read, and
 * `client_logging` examines it by hand afterwards. An oddly shaped logging entry therefore gives
 * no result there, instead of making the whole version file unreadable.
 */
#include "install/version.hpp"

#include "core/zip.hpp"

#include <utility>

namespace tolva::install {

const json::Record<Downloads> &json_record(json::Tag<Downloads>) {
  static const json::Record<Downloads> record{
      "Downloads", json::optional("client", &Downloads::client),
      json::optional("client_mappings", &Downloads::client_mappings),
      json::optional("server", &Downloads::server),
      json::optional("server_mappings", &Downloads::server_mappings)};
  return record;
}

const json::Record<AssetIndexRef> &json_record(json::Tag<AssetIndexRef>) {
  // Only the id and the address are required; an index without digest or size still reads.
  static const json::Record<AssetIndexRef> record{
      "AssetIndexRef",
      json::required("id", &AssetIndexRef::id),
      json::optional("sha1", &AssetIndexRef::sha1),
      json::optional("size", &AssetIndexRef::size),
      json::optional("totalSize", &AssetIndexRef::totalSize),
      json::required("url", &AssetIndexRef::url)};
  return record;
}

const json::Record<JavaVersion> &json_record(json::Tag<JavaVersion>) {
  static const json::Record<JavaVersion> record{
      "JavaVersion", json::optional("component", &JavaVersion::component),
      json::optional("majorVersion", &JavaVersion::majorVersion)};
  return record;
}

const json::Record<Arguments> &json_record(json::Tag<Arguments>) {
  static const json::Record<Arguments> record{"Arguments",
                                              json::defaulted("game", &Arguments::game),
                                              json::defaulted("jvm", &Arguments::jvm)};
  return record;
}

const json::Record<Version> &json_record(json::Tag<Version>) {
  // Only `id` must be present, so a file that names a parent in `inheritsFrom` still reads when it
  // leaves out everything else.
  static const json::Record<Version> record{
      "Version",
      json::required("id", &Version::id),
      json::optional("inheritsFrom", &Version::inheritsFrom),
      json::optional("mainClass", &Version::mainClass),
      json::optional("minecraftArguments", &Version::minecraftArguments),
      json::optional("arguments", &Version::arguments),
      json::defaulted("libraries", &Version::libraries),
      json::optional("assetIndex", &Version::assetIndex),
      json::optional("assets", &Version::assets),
      json::defaulted("downloads", &Version::downloads),
      json::optional("javaVersion", &Version::javaVersion),
      json::optional("type", &Version::type),
      json::optional("logging", &Version::logging)};
  return record;
}

namespace {

// A member of `object`; nothing when it is absent or null.
const Json *member(const Json &object, std::string_view key) {
  const auto found = object.find(key);
  // Treating null as absent leaves callers a single case to test. The pointer leads into `object`
  // itself, so it is valid only while that value lives unchanged.
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

} // namespace

std::optional<ClientLogging> client_logging(const Version &version) {
  // Each level is confirmed to be an object before its members are looked up, and the first level
  // that fails ends the search with no result.
  if (!version.logging || !version.logging->is_object()) {
    return std::nullopt;
  }
  const Json *client = member(*version.logging, "client");
  if (!client || !client->is_object()) {
    return std::nullopt;
  }
  const Json *argument = member(*client, "argument");
  const Json *file = member(*client, "file");
  // The argument and the file are needed together, so one without the other counts as no logging
  // setup.
  if (!argument || !argument->is_string() || !file || !file->is_object()) {
    return std::nullopt;
  }
  const Json *url = member(*file, "url");
  const Json *id = member(*file, "id");
  const Json *sha1 = member(*file, "sha1");
  // An absent or null size is accepted and leaves `out.size` unset. A size of -1, 12.5 or "1024"
  // is present but not an unsigned number, so the whole entry is refused.
  const Json *size = member(*file, "size");
  // Taken without a digest or size of another kind, the file would go
  // unchecked; such an entry is not used.
  if (!url || !url->is_string() || (id && !id->is_string()) || (sha1 && !sha1->is_string()) ||
      (size && !size->is_number_unsigned())) {
    return std::nullopt;
  }
  // The texts are copied out, so the result does not depend on `version` staying alive.
  ClientLogging out;
  out.argument = argument->get<std::string>();
  out.url = url->get<std::string>();
  if (id) {
    out.id = id->get<std::string>();
  }
  if (sha1) {
    out.sha1 = sha1->get<std::string>();
  }
  if (size) {
    out.size = size->get<std::uint64_t>();
  }
  return out;
}

Version read_version_bytes(std::string_view bytes) { return json::read<Version>(bytes); }

Version read_version_stream(json::Pull pull) { return json::read_stream<Version>(std::move(pull)); }

Version read_version_stream(core::ZipEntryStream &entry) {
  // Adapts the zip entry to the pull form, so the file is parsed block by block without first
  // being unpacked into one buffer. The lambda borrows `entry`, which must outlive this call and
  // has been read from when it returns.
  return read_version_stream(
      [&entry](char *buffer, std::size_t capacity) { return entry.read(buffer, capacity); });
}

} // namespace tolva::install
