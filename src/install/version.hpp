// The game version file: one shape for the publisher's version files, Fabric
// and Quilt profiles, the version file inside a Forge or NeoForge installer
// and the record built for OptiFine. A child names its parent in
// `inheritsFrom` and is merged over it (install/merge.hpp).
//
// Reading is lenient about keys a record does not list (skipped, though their
// syntax and depth are still checked) and strict about the ones it does: a
// repeated key, a wrong kind, a missing required key and anything but
// whitespace after the document fail the whole read. Nothing is validated for
// form or meaning. Records are only read, never written back.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"
#include "install/library.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {
class ZipEntryStream;
} // namespace tolva::core

namespace tolva::install {

// The four files of a version; the wire keys use underscores.
struct Downloads {
  std::optional<Artifact> client;
  std::optional<Artifact> client_mappings;
  std::optional<Artifact> server;
  std::optional<Artifact> server_mappings;

  bool operator==(const Downloads &) const = default;
};

struct AssetIndexRef {
  std::string id;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> totalSize;
  std::string url;

  bool operator==(const AssetIndexRef &) const = default;
};

struct JavaVersion {
  std::optional<std::string> component;
  std::optional<std::uint32_t> majorVersion;

  bool operator==(const JavaVersion &) const = default;
};

// Launch argument templates as the file has them, whatever their kind: a text
// is one argument; an object carries `rules` and `value`; anything else gives
// nothing. The launch gives them meaning.
struct Arguments {
  std::vector<Json> game;
  std::vector<Json> jvm;

  bool operator==(const Arguments &) const = default;
};

struct Version {
  std::string id; // may be empty
  std::optional<std::string> inheritsFrom;
  std::optional<std::string> mainClass;
  std::optional<std::string> minecraftArguments;
  std::optional<Arguments> arguments;
  std::vector<Library> libraries;
  std::optional<AssetIndexRef> assetIndex;
  std::optional<std::string> assets;
  Downloads downloads;
  std::optional<JavaVersion> javaVersion;
  std::optional<std::string> type;
  std::optional<Json> logging; // any value but null

  bool operator==(const Version &) const = default;
};

// The logging configuration a version has the game start with (its
// `logging`.`client`): the publisher's log4j configuration file, fetched and
// checked like every other file of the version, and the JVM argument that
// names it, "${path}" standing for the file's place. Older versions need it:
// without it their log4j resolves lookups in logged text, chat included.
struct ClientLogging {
  std::string argument;
  std::string id;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::string url;

  bool operator==(const ClientLogging &) const = default;
};

// `logging`.`client` when it holds a text `argument` and a `file` with a
// text `url` (its `id` and `sha1` texts and its `size` an unsigned integer
// when given; null counts as absent); nothing otherwise, as for a version
// without `logging`.
std::optional<ClientLogging> client_logging(const Version &version);

// Field tables, in position order (also the order of the array form):
// "struct Downloads" [client, client_mappings, server, server_mappings],
// "struct AssetIndexRef" [id, sha1, size, totalSize, url],
// "struct JavaVersion" [component, majorVersion], "struct Arguments" [game,
// jvm] (both defaulted), "struct Version" [id, inheritsFrom, mainClass,
// minecraftArguments, arguments, libraries (defaulted), assetIndex, assets,
// downloads (defaulted), javaVersion, type, logging].
const json::Record<Downloads> &json_record(json::Tag<Downloads>);
const json::Record<AssetIndexRef> &json_record(json::Tag<AssetIndexRef>);
const json::Record<JavaVersion> &json_record(json::Tag<JavaVersion>);
const json::Record<Arguments> &json_record(json::Tag<Arguments>);
const json::Record<Version> &json_record(json::Tag<Version>);

// One document that fills the buffer (whitespace around it allowed). Throws
// json::ReadError with the position. Callers that turn a version file's bytes
// into a `Version` use parse_version_json, which adds the context.
Version read_version_bytes(std::string_view bytes);

// The same rules over a stream consumed to its end while it is read (a
// version file straight out of an archive entry). A failure of the stream
// reaches the caller unchanged.
Version read_version_stream(json::Pull pull);
// The same straight from an archive entry while it is being decompressed.
Version read_version_stream(core::ZipEntryStream &entry);

} // namespace tolva::install
