/*
 * Holds the JSON shape of the hosted-server records and the rules that turn the service's answers
 * into the values shown. Nothing here makes a request: the reads pass in bodies or parsed records
 * and get plain values back. The `json_record` overloads give a type's field table by its tag, and
 * the reading and writing functions rest on them. The rules leave doubtful input out by giving no
 * value, which lets the detail try its next source, while a malformed allocation list throws.
 */
#include "servers/hosted/records.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"

namespace tolva::servers::hosted {

// ---- the server list ----------------------------------------------------------------

// Optional fields are `defaulted` over std::optional members: an array form
// may end early (the rest stays absent), and null still gives none.

const json::Record<GameSummary> &json_record(json::Tag<GameSummary>) {
  using G = GameSummary;
  // Built on the first call and then shared by reference; the language makes that first call sound
  // even when several reads run on threads at once. As an array form is read by position, the
  // order of the fields is part of the format.
  static const json::Record<G> record{"GameSummary",
                                      json::defaulted("name", &G::name),
                                      json::defaulted("modLoader", &G::modLoader),
                                      json::defaulted("mapEdition", &G::mapEdition),
                                      json::defaulted("image", &G::image),
                                      json::defaulted("tag", &G::tag)};
  return record;
}

const json::Record<PlanSummary> &json_record(json::Tag<PlanSummary>) {
  using P = PlanSummary;
  static const json::Record<P> record{
      "PlanSummary", json::defaulted("title", &P::title), json::defaulted("memory", &P::memory),
      json::defaulted("disk", &P::disk), json::defaulted("cpu", &P::cpu)};
  return record;
}

const json::Record<Server> &json_record(json::Tag<Server>) {
  using S = Server;
  // Only `id` must be present. `modLoader` is taken from the answer but not written out; `loader`,
  // `joinable` and `image` go the other way and hold what `derive_server_fields` works out, so a
  // key of those names in the answer does not set them.
  static const json::Record<S> record{"Server",
                                      json::required("id", &S::id),
                                      json::defaulted("name", &S::name),
                                      json::defaulted("status", &S::status),
                                      json::defaulted("pelicanIdentifier", &S::pelicanIdentifier),
                                      json::defaulted("modLoader", &S::modLoader).read_only(),
                                      json::defaulted("loader", &S::loader).write_only(),
                                      json::defaulted("joinable", &S::joinable).write_only(),
                                      json::defaulted("image", &S::image).write_only(),
                                      json::defaulted("game", &S::game),
                                      json::defaulted("plan", &S::plan)};
  return record;
}

// The servers come back as received, with the write-only fields not yet worked out;
// `fetch_servers` runs `derive_server_fields` on each before passing them on.
std::vector<Server> read_server_list(std::string_view body) {
  return json::read<std::vector<Server>>(body);
}

// Fills the write-only fields from the ones that were read. Each is assigned or cleared anew and
// the sources are left alone, so a second run gives the same result.
void derive_server_fields(Server &server) {
  server.loader = server.modLoader;
  // Only an absent loader falls back to the game's; a loader that is present stays, even if its
  // text is empty.
  if (!server.loader && server.game) {
    server.loader = server.game->modLoader;
  }
  // Needs a game whose edition is exactly "java" or which names a mod loader. An edition of
  // "bedrock" with no loader gives false, and so does a server without a game. The game's own
  // loader is asked here, not the `loader` set above.
  server.joinable =
      server.game && ((server.game->mapEdition && *server.game->mapEdition == "java") ||
                      server.game->modLoader.has_value());
  // Cleared first, so that an image which fails the test below leaves none behind.
  server.image.reset();
  if (server.game && server.game->image) {
    const std::string_view trimmed = core::trim_view(*server.game->image);
    // Checked after trimming, so leading spaces do not hide the scheme. The test is
    // case-sensitive, and any other scheme, plain http included, yields no image.
    if (trimmed.starts_with("https://")) {
      server.image = std::string(trimmed);
    }
  }
}

// Expects servers that `derive_server_fields` has been through, since `loader`, `joinable` and
// `image` are written from what it set.
Json write_hosted_server_list(const std::vector<Server> &servers) { return json::to_json(servers); }

// ---- network --------------------------------------------------------------------------

const json::Record<Allocation> &json_record(json::Tag<Allocation>) {
  // `ip` and `port` must stay required: a wrapped element has neither at its top level, and that
  // failure is what sends `read_allocations` on to the `attributes` form. If both were defaulted,
  // a wrapped element would pass as a bare one with no address in it.
  static const json::Record<Allocation> record{
      "Allocation", json::required("ip", &Allocation::ip),
      json::optional("ip_alias", &Allocation::ip_alias), json::required("port", &Allocation::port),
      json::defaulted("is_default", &Allocation::is_default)};
  return record;
}

// Reads the list element by element, since each may take either of two forms and one list may mix
// them. An empty array gives an empty vector, which `pick_server_address` turns into no address.
std::vector<Allocation> read_allocations(std::string_view body) {
  // Parsed to a plain document first, so that an element can be tried twice without parsing the
  // body again.
  const Json document = json::read<Json>(body);
  if (!document.is_array()) {
    fail("invalid type: {}, expected a sequence", document.is_object() ? "map" : "a value");
  }
  std::vector<Allocation> out;
  for (const Json &element : document) {
    // The bare allocation first, then the form wrapped under `attributes`.
    try {
      // The conversion ends before the push, so an element that throws here has added nothing to
      // `out`.
      out.push_back(json::from_json<Allocation>(element));
      continue;
    } catch (const std::exception &) {
      // Not the bare form; the wrapped one is tried next.
    }
    try {
      // Both checks come before the lookup, because an element may be a number or text, or an
      // object without that key; these go straight to the failure below.
      if (element.is_object() && element.contains("attributes")) {
        out.push_back(json::from_json<Allocation>(element["attributes"]));
        continue;
      }
    } catch (const std::exception &) {
      // Neither form: the failure below names both.
    }
    // One element that fits neither form fails the whole read; the allocations gathered so far are
    // dropped with `out`.
    fail("data did not match any variant of untagged enum AllocationEnvelope");
  }
  return out;
}

// Joins host and port: "::1" with 25565 gives "[::1]:25565", while a name such as "play" gives
// "play:25565". A host that already starts with a bracket is not wrapped a second time.
std::string host_port(std::string_view host, std::uint16_t port) {
  // An IPv6 literal in brackets, so the port parses back as the port.
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    return fmt::format("[{}]:{}", host, port);
  }
  return fmt::format("{}:{}", host, port);
}

// The first allocation marked default wins; with none marked, the first of the list stands in. An
// empty list gives no address, and that check must come first because `front()` needs an element.
std::optional<std::string> pick_server_address(const std::vector<Allocation> &allocations) {
  if (allocations.empty()) {
    return std::nullopt;
  }
  // Points into the caller's vector, so no allocation is copied; it is never null past the check
  // above.
  const Allocation *chosen = &allocations.front();
  for (const Allocation &allocation : allocations) {
    if (allocation.is_default) {
      chosen = &allocation;
      break;
    }
  }
  // An alias of nothing but white space counts as absent, and the allocation's `ip` is used in its
  // place.
  const bool alias_usable = chosen->ip_alias && !core::trim_view(*chosen->ip_alias).empty();
  return host_port(alias_usable ? *chosen->ip_alias : chosen->ip, chosen->port);
}

// ---- power and resources -------------------------------------------------------------

const json::Record<UsageWire> &json_record(json::Tag<UsageWire>) {
  using U = UsageWire;
  // Every figure is defaulted, so an answer that lacks some counters still reads and does not fail
  // the whole resources read.
  static const json::Record<U> record{"UsageWire",
                                      json::defaulted("memory_bytes", &U::memory_bytes),
                                      json::defaulted("memory_limit_bytes", &U::memory_limit_bytes),
                                      json::defaulted("cpu_absolute", &U::cpu_absolute),
                                      json::defaulted("disk_bytes", &U::disk_bytes),
                                      json::defaulted("uptime", &U::uptime)};
  return record;
}

const json::Record<ResourcesWire> &json_record(json::Tag<ResourcesWire>) {
  using R = ResourcesWire;
  // `resources` is a plain member and not an optional one, so when the key is missing
  // `server_resources_from_wire` can still reach through it without a check.
  static const json::Record<R> record{"ResourcesWire",
                                      json::defaulted("current_state", &R::current_state),
                                      json::defaulted("is_suspended", &R::is_suspended),
                                      json::defaulted("resources", &R::resources)};
  return record;
}

const json::Record<ServerResources> &json_record(json::Tag<ServerResources>) {
  using R = ServerResources;
  static const json::Record<R> record{"ServerResources",
                                      json::required("state", &R::state),
                                      json::required("is_suspended", &R::is_suspended),
                                      json::required("memory_bytes", &R::memory_bytes),
                                      json::required("memory_limit_bytes", &R::memory_limit_bytes),
                                      json::required("cpu_absolute", &R::cpu_absolute),
                                      json::required("disk_bytes", &R::disk_bytes),
                                      json::required("uptime", &R::uptime)};
  return record;
}

ServerResources server_resources_from_wire(const ResourcesWire &wire) {
  // The values are matched to the members by position, so this order must follow the order of
  // declaration in `ServerResources`. Two neighbours of the same type could be swapped without the
  // compiler noticing.
  return ServerResources{wire.current_state,          wire.is_suspended,
                         wire.resources.memory_bytes, wire.resources.memory_limit_bytes,
                         wire.resources.cpu_absolute, wire.resources.disk_bytes,
                         wire.resources.uptime};
}

// The whole set of signals `send_power_signal` lets through; it asks before it builds a request.
// The match is exact, so "Restart" is refused. A new signal has to be added here before it can be
// sent.
bool is_power_signal(std::string_view signal) {
  return signal == "start" || signal == "stop" || signal == "restart" || signal == "kill";
}

// ---- the client modpack requirement ---------------------------------------------------

namespace {

using C = ClientPackRequirement;

// Every field in table order under the keys given; `status` is the only one
// that is not optional (missing: empty text; null: a type error).
json::Record<C> client_pack_record(const std::array<std::string_view, 27> &k) {
  // Pairs keys with members by position: `k[9]` is the key of `archiveSha1`, spelled "archiveSha1"
  // in the read table and "archive_sha1" in the write table. Both tables must therefore list their
  // keys in this order, and two swapped keys would compile and cross their values. A list of more
  // than 27 does not compile, but a shorter one does and leaves the last keys empty, so a new
  // field means changing the count, this list and both tables.
  return json::Record<C>{"ClientPackRequirement",
                         json::defaulted(k[0], &C::provider),
                         json::defaulted(k[1], &C::tolvaReleaseId),
                         json::defaulted(k[2], &C::status),
                         json::defaulted(k[3], &C::setupId),
                         json::defaulted(k[4], &C::projectId),
                         json::defaulted(k[5], &C::versionId),
                         json::defaulted(k[6], &C::downloadUrl),
                         json::defaulted(k[7], &C::archiveUrl),
                         json::defaulted(k[8], &C::archiveFilename),
                         json::defaulted(k[9], &C::archiveSha1),
                         json::defaulted(k[10], &C::archiveSize),
                         json::defaulted(k[11], &C::installedSetupId),
                         json::defaulted(k[12], &C::installedProjectId),
                         json::defaulted(k[13], &C::installedVersionId),
                         json::defaulted(k[14], &C::pendingSetupId),
                         json::defaulted(k[15], &C::pendingProjectId),
                         json::defaulted(k[16], &C::pendingVersionId),
                         json::defaulted(k[17], &C::errorCode),
                         json::defaulted(k[18], &C::errorMessage),
                         json::defaulted(k[19], &C::installExpiresAt),
                         json::defaulted(k[20], &C::name),
                         json::defaulted(k[21], &C::versionLabel),
                         json::defaulted(k[22], &C::minecraftVersion),
                         json::defaulted(k[23], &C::loader),
                         json::defaulted(k[24], &C::minimumMemory),
                         json::defaulted(k[25], &C::minimumDisk),
                         json::defaulted(k[26], &C::minimumCpu)};
}

} // namespace

// The camel-case keys of the reading side. Only `provider`, `status`, `name` and `loader` are
// spelled the same in the writing table, so text written with that one does not read back whole
// with this one.
const json::Record<ClientPackRequirement> &client_pack_read_record() {
  static const json::Record<C> record = client_pack_record({"provider",
                                                            "tolvaReleaseId",
                                                            "status",
                                                            "setupId",
                                                            "projectId",
                                                            "versionId",
                                                            "downloadUrl",
                                                            "archiveUrl",
                                                            "archiveFilename",
                                                            "archiveSha1",
                                                            "archiveSize",
                                                            "installedSetupId",
                                                            "installedProjectId",
                                                            "installedVersionId",
                                                            "pendingSetupId",
                                                            "pendingProjectId",
                                                            "pendingVersionId",
                                                            "errorCode",
                                                            "errorMessage",
                                                            "installExpiresAt",
                                                            "name",
                                                            "versionLabel",
                                                            "minecraftVersion",
                                                            "loader",
                                                            "minimumMemory",
                                                            "minimumDisk",
                                                            "minimumCpu"});
  return record;
}

// The same fields in the same order under snake-case keys, for the writing side. Renaming a key
// here changes what the receivers of the JSON see and leaves the reading of the service's answer
// as it was.
const json::Record<ClientPackRequirement> &client_pack_write_record() {
  static const json::Record<C> record = client_pack_record({"provider",
                                                            "tolva_release_id",
                                                            "status",
                                                            "setup_id",
                                                            "project_id",
                                                            "version_id",
                                                            "download_url",
                                                            "archive_url",
                                                            "archive_filename",
                                                            "archive_sha1",
                                                            "archive_size",
                                                            "installed_setup_id",
                                                            "installed_project_id",
                                                            "installed_version_id",
                                                            "pending_setup_id",
                                                            "pending_project_id",
                                                            "pending_version_id",
                                                            "error_code",
                                                            "error_message",
                                                            "install_expires_at",
                                                            "name",
                                                            "version_label",
                                                            "minecraft_version",
                                                            "loader",
                                                            "minimum_memory",
                                                            "minimum_disk",
                                                            "minimum_cpu"});
  return record;
}

// The status is passed on as it came. It is `gather_detail` that takes "none" to mean no client
// pack, so other callers see that value.
ClientPackRequirement read_client_pack_requirement(std::string_view body) {
  return json::read<ClientPackRequirement>(body);
}

// ---- detail ---------------------------------------------------------------------------

const json::Record<Subdomain> &json_record(json::Tag<Subdomain>) {
  using S = Subdomain;
  // An answer without a hostname or port is still a valid record; `connect_address_from_subdomain`
  // decides whether it is enough to connect with.
  static const json::Record<S> record{"Subdomain", json::defaulted("hostname", &S::hostname),
                                      json::defaulted("port", &S::port),
                                      json::defaulted("bareHostnameWorks", &S::bareHostnameWorks)};
  return record;
}

const json::Record<Players> &json_record(json::Tag<Players>) {
  static const json::Record<Players> record{"Players", json::defaulted("online", &Players::online),
                                            json::defaulted("max", &Players::max)};
  return record;
}

const json::Record<Query> &json_record(json::Tag<Query>) {
  // All defaulted, so an answer with little in it still reads. `gather_detail` keeps the query
  // only when `online` is set, but may take the game version from `version` even when it is not.
  static const json::Record<Query> record{"Query", json::defaulted("online", &Query::online),
                                          json::defaulted("version", &Query::version),
                                          json::defaulted("motd", &Query::motd),
                                          json::defaulted("players", &Query::players)};
  return record;
}

const json::Record<StartupVariable> &json_record(json::Tag<StartupVariable>) {
  using V = StartupVariable;
  // `env_variable` is required because `game_version_from_startup` finds its variable by it. The
  // two values may both be missing, which that function takes as no version.
  static const json::Record<V> record{"StartupVariable",
                                      json::required("env_variable", &V::env_variable),
                                      json::defaulted("default_value", &V::default_value),
                                      json::defaulted("server_value", &V::server_value)};
  return record;
}

const json::Record<ServerDetail> &json_record(json::Tag<ServerDetail>) {
  using D = ServerDetail;
  // `client_content` alone is required: `gather_detail` sets it in every case, with the empty
  // content when the read failed. The optional fields stay absent when their read failed or had
  // nothing to give.
  static const json::Record<D> record{"ServerDetail",
                                      json::optional("res", &D::res),
                                      json::optional("address", &D::address),
                                      json::optional("connect_address", &D::connect_address),
                                      json::optional("game", &D::game),
                                      json::optional("query", &D::query),
                                      json::optional("client_pack", &D::client_pack),
                                      json::optional("client_pack_error", &D::client_pack_error),
                                      json::required("client_content", &D::client_content),
                                      json::optional("client_profile", &D::client_profile),
                                      json::optional("error", &D::error),
                                      json::optional("failure", &D::failure)};
  return record;
}

// Gives the address a player types, with `fallback` (the detail's direct address, perhaps none)
// wherever the subdomain is not enough. Host "play" with `bareHostnameWorks` gives "play"; without
// it, port 25570 gives "play:25570"; with neither, the fallback is returned.
std::optional<std::string> connect_address_from_subdomain(const Subdomain &subdomain,
                                                          std::optional<std::string> fallback) {
  if (!subdomain.hostname) {
    return fallback;
  }
  const std::string_view host = core::trim_view(*subdomain.hostname);
  // A hostname of only white space would otherwise give an empty address, or one that is just a
  // port.
  if (host.empty()) {
    return fallback;
  }
  // Asked before the port, so a hostname that works alone is shown without one even if the answer
  // carries a port.
  if (subdomain.bareHostnameWorks) {
    return std::string(host);
  }
  if (subdomain.port) {
    return host_port(host, *subdomain.port);
  }
  return fallback;
}

// The first variable named `MINECRAFT_VERSION` settles the matter: if its value is unusable the
// result is none, and later variables of that name are not looked at. On none, `gather_detail`
// turns to the query's version text.
std::optional<std::string>
game_version_from_startup(const std::vector<StartupVariable> &variables) {
  for (const StartupVariable &variable : variables) {
    if (variable.env_variable != "MINECRAFT_VERSION") {
      continue;
    }
    // The server's own value hides the default whenever it is present, even if blank: a blank one
    // over a default of "1.20.1" gives no version. Both sides are members of `variable`, so the
    // reference binds to one of them without a copy.
    const std::optional<std::string> &value =
        variable.server_value ? variable.server_value : variable.default_value;
    if (!value) {
      return std::nullopt;
    }
    const std::string_view trimmed = core::trim_view(*value);
    // "latest" does not say which version runs, so it is treated like a blank value and the query
    // gets its chance to tell.
    if (trimmed.empty() || trimmed == "latest") {
      return std::nullopt;
    }
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Looks for runs of digits and dots and keeps the last that looks like a version, since each match
// overwrites `found`. "Paper 1.20.4" gives "1.20.4"; "1.8.x-1.21" first finds "1.8." and trims it
// to "1.8", then ends with "1.21". Text without such a run gives none.
std::optional<std::string> game_version_from_text(std::string_view text) {
  // A plain range test takes any `char`; `std::isdigit` is undefined for the negative values that
  // bytes of non-ASCII text may have.
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    std::size_t dots = 0;
    // `text[i]` is a digit here, so the run holds at least one character and the outer loop is
    // sure to move on.
    while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) {
      dots += text[end] == '.' ? 1 : 0;
      ++end;
    }
    std::string_view run = text.substr(i, end - i);
    // Drops the full stop of a sentence or the dot before an "x". The run starts with a digit, so
    // it cannot become empty.
    while (run.ends_with('.')) {
      run.remove_suffix(1);
    }
    // A number without a dot, such as the 20 in "20 slots", is not taken for a version, and
    // neither is a run with two dots together, such as "1..2".
    if (dots > 0 && run.find("..") == std::string_view::npos) {
      found = std::string(run);
    }
    // Goes on after the whole run, so the tail of a rejected run is not tried again as a version
    // of its own.
    i = end;
  }
  return found;
}

// Strips formatting codes, each a section sign and the character after it, and folds white space
// to single spaces. "§aHello  §lWorld" followed by a line break gives "Hello World".
std::string plain_motd(std::string_view text) {
  std::string out;
  bool skip_next = false;
  // Walks whole characters and not bytes, because the section sign takes two bytes in UTF-8 and
  // the character after it may take several.
  for (const char32_t c : core::utf8_scalars(text)) {
    // Tested before anything else, so whatever follows a section sign is dropped, be it white
    // space or a second section sign, which then starts no code of its own. A sign at the very end
    // simply vanishes.
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (c == U'\u00A7') {
      skip_next = true;
      continue;
    }
    if (core::is_white_space(c)) {
      // Compares with what has been written, not with the previous input, so spaces on both sides
      // of a removed code also fold into one: "A §l B" gives "A B". The `empty()` check must come
      // first, as `back()` needs a character.
      if (out.empty() || out.back() != ' ') {
        out.push_back(' ');
      }
      continue;
    }
    core::append_utf8(out, c);
  }
  // The folding leaves at most one space at each end, and those go here.
  return core::trim(out);
}

} // namespace tolva::servers::hosted
