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

Version read_version_bytes(std::string_view bytes) { return json::read<Version>(bytes); }

Version read_version_stream(json::Pull pull) { return json::read_stream<Version>(std::move(pull)); }

Version read_version_stream(core::ZipEntryStream &entry) {
  return read_version_stream(
      [&entry](char *buffer, std::size_t capacity) { return entry.read(buffer, capacity); });
}

} // namespace tolva::install
