// A server's client profile: the dedicated instance a server prescribes (game
// version, loader, memory, JVM arguments) and the files it must hold at fixed
// paths. The records mirror the game-server API's JSON; they are read by the
// strict rules of core/record.hpp (unknown keys skipped, a repeated key, a
// wrong kind or a missing required key fail the whole read) and always
// written with every key, in table order, none as null.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::client_profile {

struct ClientProfileFile {
  std::int64_t id = 0;
  std::string kind; // "mod", "config", "override", "resourcepack", "shaderpack"
  std::string source;
  std::string targetPath;
  std::string displayName;
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  std::string syncPolicy; // exactly "default_once" creates once; anything else keeps equal
  bool required = true;
  std::optional<std::string> modrinthProjectId;
  std::optional<std::string> modrinthVersionId;

  bool operator==(const ClientProfileFile &) const = default;
};

struct ClientProfile {
  std::int64_t id = 0;
  bool enabled = true;
  std::string isolationMode = "dedicated";
  std::optional<std::string> instanceName;
  std::optional<std::string> iconUrl;
  std::string gameVersion;
  std::string loader;
  std::optional<std::string> loaderVersion;
  std::optional<std::uint32_t> minMemoryMb;
  std::optional<std::uint32_t> recommendedMemoryMb;
  std::vector<std::string> jvmArgs;
  bool strictMods = false;
  std::string revision;
  std::vector<ClientProfileFile> files;
  std::optional<std::string> updatedAt;

  bool operator==(const ClientProfile &) const = default;
};

// The reply of the profile endpoints: no profile when `profile` is absent or
// null.
struct ClientProfileEnvelope {
  std::optional<ClientProfile> profile;

  bool operator==(const ClientProfileEnvelope &) const = default;
};

// Field tables in position order (the order of the array form and of
// writing): "struct ClientProfileFile with 12 elements", "struct
// ClientProfile with 15 elements", "struct ClientProfileEnvelope with 1
// element".
const json::Record<ClientProfileFile> &json_record(json::Tag<ClientProfileFile>);
const json::Record<ClientProfile> &json_record(json::Tag<ClientProfile>);
const json::Record<ClientProfileEnvelope> &json_record(json::Tag<ClientProfileEnvelope>);

// A reply body of the game-server API; json::ReadError "{} at line {} column
// {}" on failure.
ClientProfileEnvelope read_client_profile_envelope(std::string_view body);
ClientProfile read_client_profile(std::string_view body);
// A command argument; the same messages without a position.
ClientProfile client_profile_from_json(const Json &value);

} // namespace tolva::client_profile
