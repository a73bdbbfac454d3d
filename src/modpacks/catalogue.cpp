/*
 * Fetches the modpack catalogue, reads it into packs and writes packs out again as JSON. Four
 * records tie JSON keys to struct members, nested from the envelope through packs to releases and
 * upstreams. The fetch goes through the manifest cache with a check that parses the body, and the
 * text it returns is then parsed again for the packs.
 */
#include "modpacks/catalogue.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "failure_catalogue.hpp"
#include "fetch/manifest_cache.hpp"
#include "store/store.hpp"

namespace tolva::modpacks {

// The tag argument only selects the overload for a type. The record is a function-local static,
// built once on the first call, so the returned reference stays valid.
const json::Record<Upstream> &json_record(json::Tag<Upstream>) {
  static const json::Record<Upstream> record{
      "Upstream", json::required("provider", &Upstream::provider),
      json::required("projectId", &Upstream::projectId), json::required("url", &Upstream::url)};
  return record;
}

// A new member needs an entry here as well as in the struct, or it is neither read nor written.
// Those that may be absent are std::optional in the struct.
const json::Record<Release> &json_record(json::Tag<Release>) {
  static const json::Record<Release> record{
      "Release",
      json::required("id", &Release::id),
      json::required("version", &Release::version),
      json::optional("changelog", &Release::changelog),
      json::required("archiveUrl", &Release::archiveUrl),
      json::required("archiveFilename", &Release::archiveFilename),
      json::required("archiveSha1", &Release::archiveSha1),
      json::required("archiveSize", &Release::archiveSize),
      json::required("minecraftVersion", &Release::minecraftVersion),
      json::required("loader", &Release::loader),
      json::optional("loaderVersion", &Release::loaderVersion),
      json::required("embeddedFiles", &Release::embeddedFiles),
      json::required("unpackedSize", &Release::unpackedSize),
      json::required("minimumMemory", &Release::minimumMemory)};
  return record;
}

// Authors and categories are plain vectors, so a pack without the key cannot be told from one with
// an empty list, unlike the optional members.
const json::Record<Pack> &json_record(json::Tag<Pack>) {
  static const json::Record<Pack> record{"Pack",
                                         json::required("id", &Pack::id),
                                         json::required("slug", &Pack::slug),
                                         json::required("name", &Pack::name),
                                         json::optional("summary", &Pack::summary),
                                         json::optional("description", &Pack::description),
                                         json::optional("iconUrl", &Pack::iconUrl),
                                         json::optional("coverUrl", &Pack::coverUrl),
                                         json::defaulted("authors", &Pack::authors),
                                         json::defaulted("categories", &Pack::categories),
                                         json::optional("upstream", &Pack::upstream),
                                         json::required("releases", &Pack::releases)};
  return record;
}

// The packs sit under "data"; a bare array of packs is not a catalogue.
const json::Record<Envelope> &json_record(json::Tag<Envelope>) {
  static const json::Record<Envelope> record{"Envelope", json::required("data", &Envelope::data)};
  return record;
}

std::string modpack_catalogue_url() {
  return core::game_server_list_base_url() + "/launcher/modpacks";
}

std::vector<Pack> read_modpack_catalogue(std::string_view body) {
  return with_context(failures::tolva_packs_failed(),
                      [&] { return json::read<Envelope>(body).data; });
}

std::vector<Pack> fetch_modpack_catalogue(const store::Store &store) {
  const std::string url = modpack_catalogue_url();
  // Only a body that reads as the catalogue is cached: a captive portal's
  // page never becomes the offline copy.
  fetch::DocumentKind kind;
  kind.name = "the Tolva modpack catalog";
  kind.names_url = false;
  // The parsed value is dropped; what counts is that reading throws on a body that is not a
  // catalogue.
  kind.check = [](const std::string &fetched) { json::read<Envelope>(fetched); };
  // A catalogue that could not be fetched reads under the same context as one
  // that could not be read.
  const std::string body = with_context(failures::tolva_packs_failed(), [&] {
    // With a maximum age of 60 seconds, a copy stored 30 seconds ago answers without a request,
    // while one stored 90 seconds ago does not.
    return fetch::fetch_manifest_cached(store, url, catalogue_max_age, true, nullptr, kind);
  });
  // Kept outside the block above because this function adds the same context itself; inside, a
  // read failure would carry it twice.
  return read_modpack_catalogue(body);
}

Json write_modpack_catalogue(const std::vector<Pack> &packs) { return json::to_json(packs); }

} // namespace tolva::modpacks
