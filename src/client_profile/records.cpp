/*
 * Maps the profile JSON to structs through one field table per type, which the read functions at
 * the end rely on. The tables nest: an envelope holds a profile and a profile holds files, so one
 * malformed file entry fails the read of the whole reply. Texts such as the loader, path and hash
 * are taken as they come; their rules are applied elsewhere.
 */
#include "client_profile/records.hpp"

namespace tolva::client_profile {

const json::Record<ClientProfileFile> &json_record(json::Tag<ClientProfileFile>) {
  using F = ClientProfileFile;
  // Row order is part of the format: inserting a row in the middle shifts the position of each
  // later field in the array form.
  static const json::Record<F> record{"ClientProfileFile",
                                      json::required("id", &F::id),
                                      json::required("kind", &F::kind),
                                      json::required("source", &F::source),
                                      json::required("targetPath", &F::targetPath),
                                      json::required("displayName", &F::displayName),
                                      json::required("url", &F::url),
                                      json::required("sha1", &F::sha1),
                                      json::required("size", &F::size),
                                      json::required("syncPolicy", &F::syncPolicy),
                                      json::defaulted("required", &F::required),
                                      json::optional("modrinthProjectId", &F::modrinthProjectId),
                                      json::optional("modrinthVersionId", &F::modrinthVersionId)};
  return record;
}

const json::Record<ClientProfile> &json_record(json::Tag<ClientProfile>) {
  using P = ClientProfile;
  // Adding a row also changes the element count that the header quotes for this struct.
  static const json::Record<P> record{
      "ClientProfile",
      json::required("id", &P::id),
      json::defaulted("enabled", &P::enabled),
      json::defaulted("isolationMode", &P::isolationMode),
      json::optional("instanceName", &P::instanceName),
      json::optional("iconUrl", &P::iconUrl),
      json::required("gameVersion", &P::gameVersion),
      json::required("loader", &P::loader),
      json::optional("loaderVersion", &P::loaderVersion),
      json::optional("minMemoryMb", &P::minMemoryMb),
      json::optional("recommendedMemoryMb", &P::recommendedMemoryMb),
      json::defaulted("jvmArgs", &P::jvmArgs),
      json::defaulted("strictMods", &P::strictMods),
      json::required("revision", &P::revision),
      json::defaulted("files", &P::files),
      json::optional("updatedAt", &P::updatedAt)};
  return record;
}

const json::Record<ClientProfileEnvelope> &json_record(json::Tag<ClientProfileEnvelope>) {
  static const json::Record<ClientProfileEnvelope> record{
      "ClientProfileEnvelope", json::optional("profile", &ClientProfileEnvelope::profile)};
  return record;
}

// Since unknown keys are skipped and "profile" is optional, a bare profile passed here reads as an
// envelope without a profile, not as an error.
ClientProfileEnvelope read_client_profile_envelope(std::string_view body) {
  return json::read<ClientProfileEnvelope>(body);
}

// For a body that is the profile itself; an empty object fails here because "id" is required,
// while the envelope reader accepts it.
ClientProfile read_client_profile(std::string_view body) { return json::read<ClientProfile>(body); }

ClientProfile client_profile_from_json(const Json &value) {
  return json::from_json<ClientProfile>(value);
}

} // namespace tolva::client_profile
