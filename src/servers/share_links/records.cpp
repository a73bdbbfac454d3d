/*
 * Describes the share-link types to the JSON layer and decodes API bodies with those descriptions.
 * Each type has one table pairing its JSON keys with its members, and the read functions name the
 * type they want and let json::read find the table. A public link is decoded through three of
 * them, since its server and modpack are records of their own. The tables are function-local
 * statics, built on first use and then shared by reference.
 */
#include "servers/share_links/records.hpp"

namespace tolva::servers::share_links {

// The required entries are the members that are not std::optional, so a link lacking its id, kind,
// expiry or creation time is not accepted with made-up defaults. A new member needs an entry here
// as well as in the struct, otherwise it is neither read nor written.
const json::Record<ShareLink> &json_record(json::Tag<ShareLink>) {
  using L = ShareLink;
  static const json::Record<L> record{"ShareLink",
                                      json::required("id", &L::id),
                                      json::required("kind", &L::kind),
                                      json::optional("url", &L::url),
                                      json::optional("title", &L::title),
                                      json::optional("summary", &L::summary),
                                      json::optional("iconUrl", &L::iconUrl),
                                      json::optional("instanceName", &L::instanceName),
                                      json::optional("projectId", &L::projectId),
                                      json::optional("versionId", &L::versionId),
                                      json::optional("versionNumber", &L::versionNumber),
                                      json::optional("minecraftVersion", &L::minecraftVersion),
                                      json::optional("loader", &L::loader),
                                      json::required("expiresAt", &L::expiresAt),
                                      json::optional("revokedAt", &L::revokedAt),
                                      json::required("createdAt", &L::createdAt)};
  return record;
}

// The id is optional here, unlike the one in ShareLink, so code using a shared server must cope
// without it. The address is optional too, while name, status and clientPackStatus are required.
const json::Record<SharedServer> &json_record(json::Tag<SharedServer>) {
  using S = SharedServer;
  // The array form may end after `clientPackStatus` or `clientContent`: the
  // last two are defaulted (a none profile still reads null as none).
  static const json::Record<S> record{"SharedServer",
                                      json::optional("id", &S::id),
                                      json::required("name", &S::name),
                                      json::required("status", &S::status),
                                      json::optional("address", &S::address),
                                      json::optional("iconUrl", &S::iconUrl),
                                      json::optional("loader", &S::loader),
                                      json::optional("clientPack", &S::clientPack),
                                      json::required("clientPackStatus", &S::clientPackStatus),
                                      json::defaulted("clientContent", &S::clientContent),
                                      json::defaulted("clientProfile", &S::clientProfile)};
  return record;
}

// Everything is optional, so even an object without a single known key decodes. Code that needs
// the archive must check its URL, hash and size itself.
const json::Record<SharedModpack> &json_record(json::Tag<SharedModpack>) {
  using M = SharedModpack;
  static const json::Record<M> record{"SharedModpack",
                                      json::optional("projectId", &M::projectId),
                                      json::optional("versionId", &M::versionId),
                                      json::optional("versionNumber", &M::versionNumber),
                                      json::optional("minecraftVersion", &M::minecraftVersion),
                                      json::optional("loader", &M::loader),
                                      json::optional("archiveUrl", &M::archiveUrl),
                                      json::optional("archiveFilename", &M::archiveFilename),
                                      json::optional("archiveSha1", &M::archiveSha1),
                                      json::optional("archiveSize", &M::archiveSize)};
  return record;
}

// Both server and modpack are optional and nothing here ties them to kind: a link of kind "server"
// without a server still decodes, and the reader of the record has to check.
const json::Record<PublicShareLink> &json_record(json::Tag<PublicShareLink>) {
  using P = PublicShareLink;
  static const json::Record<P> record{"PublicShareLink",
                                      json::required("kind", &P::kind),
                                      json::optional("title", &P::title),
                                      json::optional("summary", &P::summary),
                                      json::optional("iconUrl", &P::iconUrl),
                                      json::optional("instanceName", &P::instanceName),
                                      json::required("expiresAt", &P::expiresAt),
                                      json::optional("server", &P::server),
                                      json::optional("modpack", &P::modpack)};
  return record;
}

// Used for writing: create_instance_share_link serializes the request body through this table. All
// five keys are required, which fits a struct without optional members. The keys are what the API
// receives, so renaming a member must not change the string beside it.
const json::Record<InstanceShareLinkRequest> &json_record(json::Tag<InstanceShareLinkRequest>) {
  using R = InstanceShareLinkRequest;
  static const json::Record<R> record{"InstanceShareLinkRequest",
                                      json::required("instanceName", &R::instanceName),
                                      json::required("projectId", &R::projectId),
                                      json::required("versionId", &R::versionId),
                                      json::required("minecraftVersion", &R::minecraftVersion),
                                      json::required("loader", &R::loader)};
  return record;
}

// Decodes a single link, as in the reply to creating one. Decoding errors are not caught here, so
// the caller adds the context.
ShareLink read_share_link(std::string_view body) { return json::read<ShareLink>(body); }

// Expects a JSON array at the top level and decodes each element through the ShareLink table, so
// one bad link fails the whole list.
std::vector<ShareLink> read_share_link_list(std::string_view body) {
  return json::read<std::vector<ShareLink>>(body);
}

// Nested server and modpack objects are decoded in the same pass, so an error inside either one
// fails the entire link.
PublicShareLink read_public_share_link(std::string_view body) {
  return json::read<PublicShareLink>(body);
}

} // namespace tolva::servers::share_links
