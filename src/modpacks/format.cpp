/*
 * Maps the pack index's JSON onto the manifest structs and holds the rules for paths, archive
 * names and download URLs. The JSON records settle only presence and type; the value rules are
 * separate functions that a caller applies to each path or URL. A path is first confined by a
 * policy and then walked part by part for the names Windows treats specially. A URL is parsed
 * first, and its scheme and host are then held against the configured hosts.
 */
#include "modpacks/format.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace tolva::modpacks {

// Both hashes are optional here, so an index that lacks one still parses and the import can name
// the file it refuses. The static record is built once, on first use, as in the functions below.
const json::Record<FileHashes> &json_record(json::Tag<FileHashes>) {
  static const json::Record<FileHashes> record{"FileHashes",
                                               json::optional("sha1", &FileHashes::sha1),
                                               json::optional("sha512", &FileHashes::sha512)};
  return record;
}

const json::Record<FileEnvironment> &json_record(json::Tag<FileEnvironment>) {
  static const json::Record<FileEnvironment> record{
      "FileEnvironment", json::optional("client", &FileEnvironment::client),
      json::optional("server", &FileEnvironment::server)};
  return record;
}

const json::Record<ManifestFile> &json_record(json::Tag<ManifestFile>) {
  static const json::Record<ManifestFile> record{
      "ManifestFile",
      json::required("path", &ManifestFile::path),
      json::required("hashes", &ManifestFile::hashes),
      json::required("downloads", &ManifestFile::downloads),
      json::optional("fileSize", &ManifestFile::fileSize),
      json::optional("env", &ManifestFile::env)};
  return record;
}

const json::Record<Manifest> &json_record(json::Tag<Manifest>) {
  static const json::Record<Manifest> record{
      "Manifest",
      json::required("formatVersion", &Manifest::formatVersion),
      json::required("game", &Manifest::game),
      json::required("versionId", &Manifest::versionId),
      json::required("name", &Manifest::name),
      json::optional("summary", &Manifest::summary),
      json::required("files", &Manifest::files),
      json::required("dependencies", &Manifest::dependencies)};
  return record;
}

Manifest read_manifest(std::string_view bytes) { return json::read<Manifest>(bytes); }

// Anything but the two known words means required, a missing `env` or an unfamiliar value such as
// "maybe" included, so a file is left out only when the pack says so outright.
ClientSide client_side(const ManifestFile &file) {
  if (file.env && file.env->client) {
    if (*file.env->client == "unsupported") {
      return ClientSide::unsupported;
    }
    if (*file.env->client == "optional") {
      return ClientSide::optional;
    }
  }
  return ClientSide::required;
}

namespace {

// Windows refuses these as file names whatever follows the first dot.
bool is_device_stem(std::string_view segment) {
  // Cut at the first dot, not the last: "con.tar.gz" gives "CON" and is refused, while ".config"
  // gives an empty stem and passes.
  const auto dot = segment.find('.');
  const std::string stem = core::ascii_upper(segment.substr(0, dot));
  if (stem.empty()) {
    return false;
  }
  static constexpr std::array<std::string_view, 4> three{"CON", "PRN", "AUX", "NUL"};
  if (std::ranges::find(three, stem) != three.end()) {
    return true;
  }
  // Refuses COM1 to COM9 and LPT1 to LPT9; "COM0" and "COM10" pass. The length is tested first, so
  // `stem[3]` exists.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// A path inside the pack: "/" separates, a root, "..", a backslash or nothing
// refuse it, a leading "." part too; later "." parts and empty ones are
// passed over. A drive prefix is judged by its own rule (any first character).
constexpr core::PathPolicy modpack_path{
    .parent = core::PathPolicy::Parent::refuse,
    .root = core::PathPolicy::Root::refuse,
    .drive = core::PathPolicy::Drive::keep,
    .backslash = core::PathPolicy::Backslash::refuse,
    .dot = core::PathPolicy::Segment::drop_after_first,
    .empty_segment = core::PathPolicy::Segment::drop,
    .empty = core::PathPolicy::Empty::refuse,
    .links = core::PathPolicy::Links::follow,
};

// Bytes of the first character (a UTF-8 lead byte tells its length).
std::size_t first_char_length(std::string_view text) {
  // Needs a text that is not empty; the caller gets here only after the path policy has refused
  // empty ones.
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    return 4;
  }
  return 1;
}

} // namespace

std::string normalize_modpack_path(std::string_view path) {
  const std::optional<std::filesystem::path> cleaned = core::try_confine(path, modpack_path);
  if (!cleaned) {
    throw failures::modpack_unsafe_path(path);
  }
  // "C:/x" has a one-byte first character and a colon at index 1, so it is refused. "é:/x" starts
  // with a two-byte character and is caught at index 2. The size test keeps the index inside the
  // text.
  if (const std::size_t first = first_char_length(path);
      path.size() > first && path[first] == ':') {
    throw failures::modpack_drive_path(path);
  }
  std::string out;
  for (const auto &part : *cleaned) {
    const std::string segment = part.string();
    if (!core::is_valid_utf8(segment)) {
      throw failures::modpack_path_not_utf8();
    }
    // `back()` relies on the policy having dropped empty segments. Windows strips trailing dots
    // and spaces, so "a.txt." would land on the same file as "a.txt".
    if (segment.back() == '.' || segment.back() == ' ' || is_device_stem(segment)) {
      throw failures::modpack_unsafe_path(path);
    }
    // The parts are joined again with single slashes: "config//a/./b.txt" comes out as
    // "config/a/b.txt".
    out += (out.empty() ? "" : "/") + segment;
  }
  return out;
}

bool is_mrpack_name(std::string_view name) { return core::ascii_lower(name).ends_with(".mrpack"); }

std::vector<std::string> allowed_download_hosts() {
  return {core::setting("modrinth_cdn_host"), core::setting("github_host"),
          core::setting("github_raw_host"), core::setting("gitlab_host")};
}

ParsedUrl parse_url(std::string_view url) {
  // Every scheme is accepted at this point; the https rule belongs to `check_download_url`.
  const net::UrlParts parts = net::read_url(url, net::UrlSchemes::any);
  ParsedUrl out;
  out.scheme = core::ascii_lower(parts.scheme);
  out.host = core::ascii_lower(parts.host);
  out.port = parts.port.value_or("");
  out.user = parts.user;
  out.password = parts.password;
  out.path = parts.path;
  // The parser forgets an empty "?" or "#"; either still counts as given.
  out.query_or_fragment = url.find_first_of("?#") != std::string_view::npos;
  return out;
}

void check_download_url(std::string_view file_path, std::string_view url) {
  const ParsedUrl parsed = with_context(fmt::format("invalid download URL for {}", file_path),
                                        [&] { return parse_url(url); });
  const auto hosts = allowed_download_hosts();
  // Hosts are compared whole, so a subdomain of an allowed host is refused. `parse_url` has
  // lowered the host, so the configured names must be in lower case to match.
  if (parsed.scheme != "https" || std::ranges::find(hosts, parsed.host) == hosts.end()) {
    throw failures::modpack_host_not_allowed(file_path, url);
  }
}

} // namespace tolva::modpacks
