// A server's client content: the client mods it requires at a content
// revision, and the projects it could not supply. Read by the strict rules of
// core/record.hpp and always written with every key, in table order.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::client_content {

struct ClientContentFile {
  std::string projectId;
  std::string versionId;
  std::string filename;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  std::string loader; // carried, not interpreted
  std::string kind;   // carried, not interpreted

  bool operator==(const ClientContentFile &) const = default;
};

struct ClientContentGap {
  std::string projectId;
  std::string name;
  std::string reason;

  bool operator==(const ClientContentGap &) const = default;
};

struct ClientContent {
  std::string revision = "none"; // "none" or 64 hexadecimal digits
  std::string status = "none";
  std::optional<std::string> loader;
  std::vector<ClientContentFile> files;
  std::vector<ClientContentGap> gaps;

  bool operator==(const ClientContent &) const = default;
};

// One requested file of `apply_server_content`: the first six fields of a
// `ClientContentFile`, so the front end hands a content's files back as they
// came (`loader` and `kind` are skipped as unknown keys).
struct ApplyFile {
  std::string projectId;
  std::string versionId;
  std::string filename;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;

  bool operator==(const ApplyFile &) const = default;
};

// "struct ClientContentFile with 8 elements", "struct ClientContentGap with
// 3 elements", "struct ClientContent with 5 elements", "struct ApplyFile with
// 6 elements".
const json::Record<ClientContentFile> &json_record(json::Tag<ClientContentFile>);
const json::Record<ClientContentGap> &json_record(json::Tag<ClientContentGap>);
const json::Record<ClientContent> &json_record(json::Tag<ClientContent>);
const json::Record<ApplyFile> &json_record(json::Tag<ApplyFile>);

// A reply body of the game-server API; json::ReadError with the position.
ClientContent read_client_content(std::string_view body);
// The `files` argument of `apply_server_content`; messages without position.
std::vector<ApplyFile> apply_files_from_json(const Json &value);

// The content of a server that has none: revision and status "none", no
// loader, no files, no gaps.
ClientContent empty_client_content();

} // namespace tolva::client_content
