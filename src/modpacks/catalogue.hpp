// The maker's own modpack catalogue: its packs with their releases, read
// strictly from the game-server API's answer and handed to the front end as
// read. Each release names one archive on the maker's download host; the
// rules that archive must meet belong to the remote review.
#pragma once

#include "core/json.hpp"
#include "core/record.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::store {
struct Store;
}

namespace tolva::modpacks {

struct Upstream {
  std::string provider;
  std::string projectId;
  std::string url;
};

struct Release {
  std::int64_t id = 0;
  std::string version;
  std::optional<std::string> changelog;
  std::string archiveUrl;
  std::string archiveFilename;
  std::string archiveSha1;
  std::uint64_t archiveSize = 0;
  std::string minecraftVersion;
  std::string loader;
  std::optional<std::string> loaderVersion;
  std::uint64_t embeddedFiles = 0;
  std::uint64_t unpackedSize = 0;
  std::uint64_t minimumMemory = 0;
};

struct Pack {
  std::int64_t id = 0;
  std::string slug;
  std::string name;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> iconUrl;
  std::optional<std::string> coverUrl;
  std::vector<std::string> authors;
  std::vector<std::string> categories;
  std::optional<Upstream> upstream;
  std::vector<Release> releases;
};

struct Envelope {
  std::vector<Pack> data;
};

const json::Record<Upstream> &json_record(json::Tag<Upstream>);
const json::Record<Release> &json_record(json::Tag<Release>);
const json::Record<Pack> &json_record(json::Tag<Pack>);
const json::Record<Envelope> &json_record(json::Tag<Envelope>);

// How long a stored catalogue answers without asking the service again.
inline constexpr std::chrono::seconds catalogue_max_age{60};

// "{base without trailing /}/launcher/modpacks".
std::string modpack_catalogue_url();

// The packs of one whole envelope document; any unreadable value fails it
// under "reading the Tolva modpack catalog".
std::vector<Pack> read_modpack_catalogue(std::string_view body);

// The catalogue through the answer cache: a copy younger than a minute
// answers at once; otherwise the service is asked, and a stored copy of any
// age answers when it cannot be reached. Only a body that reads as the
// catalogue is stored, so a stray page (a captive portal's, say) never
// becomes the offline copy.
std::vector<Pack> fetch_modpack_catalogue(const store::Store &store);

// Every key of every record, absent values as null.
Json write_modpack_catalogue(const std::vector<Pack> &packs);

} // namespace tolva::modpacks
