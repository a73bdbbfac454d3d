// The Modrinth modpack archive (.mrpack) as the launcher accepts it: the
// records of `modrinth.index.json`, the relative-path rule every archive and
// manifest path must pass, the download-URL rule and the archive name rule.
#pragma once

#include "core/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::modpacks {

struct FileHashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
};
const json::Record<FileHashes> &json_record(json::Tag<FileHashes>);

// Only `client` matters to a launcher; `server` is read and not used.
struct FileEnvironment {
  std::optional<std::string> client;
  std::optional<std::string> server;
};
const json::Record<FileEnvironment> &json_record(json::Tag<FileEnvironment>);

struct ManifestFile {
  std::string path; // relative to the instance folder, as written
  FileHashes hashes;
  std::vector<std::string> downloads; // in the order they are tried
  std::optional<std::uint64_t> fileSize;
  std::optional<FileEnvironment> env;
};
const json::Record<ManifestFile> &json_record(json::Tag<ManifestFile>);

struct Manifest {
  std::uint32_t formatVersion = 0;
  std::string game;
  std::string versionId;
  std::string name;
  std::optional<std::string> summary;
  std::vector<ManifestFile> files;
  std::map<std::string, std::string> dependencies; // sorted by key
};
const json::Record<Manifest> &json_record(json::Tag<Manifest>);

// Reads the manifest's presence and type rules only; the content rules are
// the import's. Throws the JSON reader's error.
Manifest read_manifest(std::string_view bytes);

// How a file relates to the client side of the pack.
enum class ClientSide { required, optional, unsupported };
ClientSide client_side(const ManifestFile &file);

// Validates a relative path from an archive or a manifest and returns it
// normalised (segments joined with "/", empty and inner "." segments
// dropped). Refuses empty paths, backslashes, NUL, absolute and
// drive-qualified paths, ".." anywhere, a leading ".", segments ending in a
// dot or a space, Windows device names and text that is not UTF-8.
std::string normalize_modpack_path(std::string_view path);

// True when the name ends in ".mrpack", ASCII case ignored.
bool is_mrpack_name(std::string_view name);

// The hosts a pack file may be downloaded from (Modrinth's file host,
// GitHub, GitHub's raw file host, GitLab), from the build settings.
std::vector<std::string> allowed_download_hosts();

// An absolute URL as the parser reads it: scheme and host in lower case,
// the port only when written, the path with its dot segments resolved.
// A URL that does not parse fails with the parser's message.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string path;
  bool query_or_fragment = false; // a "?" or "#" anywhere, even an empty one
};
ParsedUrl parse_url(std::string_view url);

// Refuses a download URL that does not parse ("invalid download URL for
// {path}" over the parser's message), is not https, or names a host outside
// the allowed ones ("download host is not allowed for {path}: {url}").
void check_download_url(std::string_view file_path, std::string_view url);

} // namespace tolva::modpacks
