// The records of the game-server API for the signed-in user's hosted servers:
// the server list, a server's network allocations, its resources, the client
// modpack it requires, its live query, startup variables and subdomain, and
// the detail built from them. Read by the strict rules of core/record.hpp;
// written to the front end with every key, in declared order.
#pragma once

#include "client_content/records.hpp"
#include "client_profile/records.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::hosted {

// ---- the server list ----------------------------------------------------------------

struct GameSummary {
  std::string name;
  std::optional<std::string> modLoader;
  std::optional<std::string> mapEdition;
  std::optional<std::string> image;
  std::optional<std::string> tag;
};

struct PlanSummary {
  std::string title;
  std::uint64_t memory = 0;
  std::uint64_t disk = 0;
  std::uint64_t cpu = 0;
};

struct Server {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string status;
  std::optional<std::string> pelicanIdentifier;
  std::optional<std::string> modLoader; // read, never written
  std::optional<GameSummary> game;
  std::optional<PlanSummary> plan;
  // Derived by `derive_server_fields`, never read.
  std::optional<std::string> loader;
  bool joinable = false;
  std::optional<std::string> image;
};

const json::Record<GameSummary> &json_record(json::Tag<GameSummary>);
const json::Record<PlanSummary> &json_record(json::Tag<PlanSummary>);
const json::Record<Server> &json_record(json::Tag<Server>);

// A bare JSON array of servers.
std::vector<Server> read_server_list(std::string_view body);
void derive_server_fields(Server &server);
Json write_hosted_server_list(const std::vector<Server> &servers);

// ---- network --------------------------------------------------------------------------

struct Allocation {
  std::string ip;
  std::optional<std::string> ip_alias;
  std::uint16_t port = 0;
  bool is_default = false;
};

const json::Record<Allocation> &json_record(json::Tag<Allocation>);

// Each element is the allocation or an object holding it under `attributes`.
std::vector<Allocation> read_allocations(std::string_view body);
// "{host}:{port}" of the default allocation (else the first); an IPv6 host in
// brackets. None for no allocation.
std::optional<std::string> pick_server_address(const std::vector<Allocation> &allocations);
// "host:port", "[host]:port" for a host holding a ":".
std::string host_port(std::string_view host, std::uint16_t port);

// ---- power and resources -------------------------------------------------------------

struct UsageWire {
  std::uint64_t memory_bytes = 0;
  std::uint64_t memory_limit_bytes = 0;
  double cpu_absolute = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t uptime = 0;
};

struct ResourcesWire {
  std::string current_state;
  bool is_suspended = false;
  UsageWire resources;
};

struct ServerResources {
  std::string state;
  bool is_suspended = false;
  std::uint64_t memory_bytes = 0;
  std::uint64_t memory_limit_bytes = 0;
  double cpu_absolute = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t uptime = 0;
};

const json::Record<UsageWire> &json_record(json::Tag<UsageWire>);
const json::Record<ResourcesWire> &json_record(json::Tag<ResourcesWire>);
const json::Record<ServerResources> &json_record(json::Tag<ServerResources>);

ServerResources server_resources_from_wire(const ResourcesWire &wire);

// True for "start", "stop", "restart" and "kill", byte for byte.
bool is_power_signal(std::string_view signal);

// ---- the client modpack requirement ---------------------------------------------------

struct ClientPackRequirement {
  std::optional<std::string> provider;
  std::optional<std::int64_t> tolvaReleaseId;
  std::string status;
  std::optional<std::int64_t> setupId;
  std::optional<std::string> projectId;
  std::optional<std::string> versionId;
  std::optional<std::string> downloadUrl;
  std::optional<std::string> archiveUrl;
  std::optional<std::string> archiveFilename;
  std::optional<std::string> archiveSha1;
  std::optional<std::uint64_t> archiveSize;
  std::optional<std::int64_t> installedSetupId;
  std::optional<std::string> installedProjectId;
  std::optional<std::string> installedVersionId;
  std::optional<std::int64_t> pendingSetupId;
  std::optional<std::string> pendingProjectId;
  std::optional<std::string> pendingVersionId;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
  std::optional<std::string> installExpiresAt;
  std::optional<std::string> name;
  std::optional<std::string> versionLabel;
  std::optional<std::string> minecraftVersion;
  std::optional<std::string> loader;
  std::optional<std::uint64_t> minimumMemory;
  std::optional<std::uint64_t> minimumDisk;
  std::optional<std::uint64_t> minimumCpu;
};

// Read with the service's camelCase keys, written with snake_case ones.
const json::Record<ClientPackRequirement> &client_pack_read_record();
const json::Record<ClientPackRequirement> &client_pack_write_record();

ClientPackRequirement read_client_pack_requirement(std::string_view body);

// ---- detail ---------------------------------------------------------------------------

struct Subdomain {
  std::optional<std::string> hostname;
  std::optional<std::uint16_t> port;
  bool bareHostnameWorks = false;
};

struct Players {
  std::uint32_t online = 0;
  std::uint32_t max = 0;
};

struct Query {
  bool online = false;
  std::string version;
  std::string motd;
  Players players;
};

struct StartupVariable {
  std::string env_variable;
  std::optional<std::string> default_value;
  std::optional<std::string> server_value;
};

struct ServerDetail {
  std::optional<ServerResources> res;
  std::optional<std::string> address;
  std::optional<std::string> connect_address;
  std::optional<std::string> game;
  std::optional<Query> query;
  std::optional<ClientPackRequirement> client_pack;
  std::optional<std::string> client_pack_error;
  client_content::ClientContent client_content;
  std::optional<client_profile::ClientProfile> client_profile;
  std::optional<std::string> error;
  // The failure object of `error` (its kind and entry), as a command's
  // failure travels, so the page decides by them and not by the text.
  std::optional<Json> failure;
};

const json::Record<Subdomain> &json_record(json::Tag<Subdomain>);
const json::Record<Players> &json_record(json::Tag<Players>);
const json::Record<Query> &json_record(json::Tag<Query>);
const json::Record<StartupVariable> &json_record(json::Tag<StartupVariable>);
const json::Record<ServerDetail> &json_record(json::Tag<ServerDetail>);

std::optional<std::string> connect_address_from_subdomain(const Subdomain &subdomain,
                                                          std::optional<std::string> fallback);
std::optional<std::string> game_version_from_startup(const std::vector<StartupVariable> &variables);
std::optional<std::string> game_version_from_text(std::string_view text);
std::string plain_motd(std::string_view text);

} // namespace tolva::servers::hosted

namespace tolva::json {

// The requirement's two key sets: camelCase from the service, snake_case to
// the front end, also where it is nested in another record.
template <> struct Codec<servers::hosted::ClientPackRequirement> {
  static void read(Input &in, servers::hosted::ClientPackRequirement &out) {
    read_record(in, servers::hosted::client_pack_read_record(), &out);
  }
  static void write(Output &out, const servers::hosted::ClientPackRequirement &value) {
    write_record(out, servers::hosted::client_pack_write_record(), &value);
  }
  static Json wire_type(std::vector<const RecordBase *> &records) {
    return record_wire_type(servers::hosted::client_pack_write_record(), records);
  }
};

} // namespace tolva::json
