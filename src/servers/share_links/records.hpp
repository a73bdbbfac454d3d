// Share links as the game-server API sends them: the owner's `ShareLink`, the
// public view `PublicShareLink` with the hosted server or modpack release it
// carries, and the body that publishes an instance.
#pragma once

#include "client_content/records.hpp"
#include "client_profile/records.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "install/loader_kind.hpp"
#include "servers/hosted/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::share_links {

// The owner's view of a link. It carries the id that revoke_share_link needs, which the public
// view leaves out.
struct ShareLink {
  std::int64_t id = 0;
  std::string kind; // "server" or "instance"
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> iconUrl;
  std::optional<std::string> instanceName;
  std::optional<std::string> projectId;
  std::optional<std::string> versionId;
  std::optional<std::string> versionNumber;
  std::optional<std::string> minecraftVersion;
  std::optional<std::string> loader;
  // Times are kept as the text the API sent; decoding does not check that they are valid dates.
  std::string expiresAt;
  // Empty when the API gives no revocation time.
  std::optional<std::string> revokedAt;
  std::string createdAt;
};

// The server part of a public link.
struct SharedServer {
  std::optional<std::int64_t> id;
  std::string name;
  std::string status;
  std::optional<std::string> address;
  std::optional<std::string> iconUrl;
  std::optional<std::string> loader;
  std::optional<servers::hosted::ClientPackRequirement> clientPack;
  std::string clientPackStatus;
  // Not optional: when the key is missing the member holds a default value, so an absent and a
  // default content look the same to a reader.
  client_content::ClientContent clientContent;
  std::optional<client_profile::ClientProfile> clientProfile;
};

// The modpack part of a public link. Project and version identify the release, and the archive
// fields describe its file.
struct SharedModpack {
  std::optional<std::string> projectId;
  std::optional<std::string> versionId;
  std::optional<std::string> versionNumber;
  std::optional<std::string> minecraftVersion;
  std::optional<std::string> loader;
  std::optional<std::string> archiveUrl;
  std::optional<std::string> archiveFilename;
  std::optional<std::string> archiveSha1;
  std::optional<std::uint64_t> archiveSize;
};

// What anyone holding the code may see. Unlike ShareLink it has no id, url, revocation or creation
// time, and version details sit in the nested modpack.
struct PublicShareLink {
  std::string kind;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> iconUrl;
  std::optional<std::string> instanceName;
  std::string expiresAt;
  std::optional<SharedServer> server;
  std::optional<SharedModpack> modpack;
};

// Filled by position in create_instance_share_link, so changing the member order here means
// changing that initializer too.
struct InstanceShareLinkRequest {
  std::string instanceName;
  std::string projectId;
  std::string versionId;
  std::string minecraftVersion;
  install::LoaderKind loader = install::LoaderKind::vanilla;
};

// The overloads differ only in their tag parameter, because C++ cannot choose between functions by
// return type alone.
const json::Record<ShareLink> &json_record(json::Tag<ShareLink>);
const json::Record<SharedServer> &json_record(json::Tag<SharedServer>);
const json::Record<SharedModpack> &json_record(json::Tag<SharedModpack>);
const json::Record<PublicShareLink> &json_record(json::Tag<PublicShareLink>);
const json::Record<InstanceShareLinkRequest> &json_record(json::Tag<InstanceShareLinkRequest>);

ShareLink read_share_link(std::string_view body);
std::vector<ShareLink> read_share_link_list(std::string_view body);
PublicShareLink read_public_share_link(std::string_view body);

} // namespace tolva::servers::share_links
