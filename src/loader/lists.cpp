/*
 * Fetches the Forge, NeoForge and OptiFine build lists from the mirror, and derives installer
 * addresses and game versions from build names. The fetches share fetch_list, which refuses a body
 * that is not a JSON array. Listing Forge or NeoForge builds skips elements that do not read,
 * whereas looking up one Forge build or listing OptiFine reads the whole list strictly. Text from
 * the caller passes require_plain_version_text before it becomes part of an address, and new
 * addresses should keep to that order.
 */
#include "loader/lists.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "fetch/manifest_cache.hpp"
#include "loader/fabric.hpp"
#include "store/store.hpp"

#include <algorithm>

namespace tolva::loader {

namespace {

std::string mirror_base() { return core::setting("loader_mirror_base"); }

// A build list is cached only when it is a JSON array: an answer that is
// not (a portal's page, an error object) must not stand in for it.
std::string fetch_list(const store::Store &store, const std::string &url,
                       const core::CancelToken *cancel, std::string_view name) {
  const std::string document = fmt::format("the {} build list", name);
  // The check refuses a body by throwing: json::read fails on text that is not JSON, and the
  // explicit test catches JSON of another shape, such as an object.
  const fetch::DocumentKind kind{document, [](const std::string &body) {
                                   if (!json::read<Json>(body).is_array()) {
                                     fail("not a JSON array");
                                   }
                                 }};
  return fetch::fetch_manifest_cached(store, url, loader_list_max_age, true, cancel, kind);
}

// True for empty text as well, so a caller that needs a number has to test for emptiness itself.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

const json::Record<ForgeFile> &json_record(json::Tag<ForgeFile>) {
  static const json::Record<ForgeFile> record{
      "ForgeFile", json::required("format", &ForgeFile::format),
      json::required("category", &ForgeFile::category), json::optional("hash", &ForgeFile::hash)};
  return record;
}

const json::Record<ForgeBuild> &json_record(json::Tag<ForgeBuild>) {
  static const json::Record<ForgeBuild> record{
      "ForgeBuild", json::required("version", &ForgeBuild::version),
      json::optional("branch", &ForgeBuild::branch), json::defaulted("files", &ForgeBuild::files)};
  return record;
}

// Returns a pointer into the build's own list, or null when no file matches; it must not outlive
// the build.
const ForgeFile *installer_file(const ForgeBuild &build) {
  for (const ForgeFile &file : build.files) {
    if (file.category == "installer" && file.format == "jar") {
      return &file;
    }
  }
  return nullptr;
}

// Judges only the first installer jar. If that one has no hash the build is not offered, even when
// a later jar has one.
bool offers_installer_jar(const ForgeBuild &build) {
  const ForgeFile *file = installer_file(build);
  return file && file->hash;
}

// Expects an array, which fetch_loader_builds makes sure of beforehand. The try block sits inside
// the loop, so a bad element costs only itself.
std::vector<ForgeBuild> read_forge_build_list(const Json &list) {
  std::vector<ForgeBuild> out;
  for (const Json &element : list) {
    try {
      ForgeBuild build = json::from_json<ForgeBuild>(element);
      if (offers_installer_jar(build)) {
        out.push_back(std::move(build));
      }
    } catch (const std::exception &) {
      // The mirror's list mixes shapes; an element that does not read is
      // simply not offered.
    }
  }
  return out;
}

std::vector<std::string> collect_build_versions(const std::vector<ForgeBuild> &builds) {
  std::vector<std::string> out;
  out.reserve(builds.size());
  for (const ForgeBuild &build : builds) {
    out.push_back(build.version);
  }
  return out;
}

// The NeoForge counterpart of read_forge_build_list: only a text "version" is needed, and no
// installer is looked for.
std::vector<std::string> collect_version_fields(const Json &list) {
  std::vector<std::string> out;
  for (const Json &element : list) {
    if (!element.is_object()) {
      continue;
    }
    auto it = element.find("version");
    if (it != element.end() && it->is_string()) {
      out.push_back(it->get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> fetch_loader_builds(const store::Store &store, std::string_view game,
                                             bool neoforge, const core::CancelToken *cancel) {
  const std::string_view name =
      install::to_string(neoforge ? install::LoaderKind::neoforge : install::LoaderKind::forge);
  // Comes before the address is built, because the game text becomes part of its path as it is.
  require_plain_version_text(game);
  const std::string url =
      mirror_base() + (neoforge ? "/neoforge/list/" : "/forge/minecraft/") + std::string(game);
  const std::string body = with_context(fmt::format("listing {} builds for {}", name, game),
                                        [&] { return fetch_list(store, url, cancel, name); });
  const Json list = with_context(fmt::format("parsing the {} build list", name),
                                 [&] { return json::read<Json>(body); });
  if (!list.is_array()) {
    fail("the {} build list is not an array", name);
  }
  std::vector<std::string> builds =
      neoforge ? collect_version_fields(list) : collect_build_versions(read_forge_build_list(list));
  // The mirror lists oldest first, so the order is turned round after filtering to put the newest
  // build in front.
  std::reverse(builds.begin(), builds.end());
  return builds;
}

std::optional<ForgeBuild> find_installer_build(const std::vector<ForgeBuild> &builds,
                                               std::string_view build) {
  for (const ForgeBuild &candidate : builds) {
    if (candidate.version == build && offers_installer_jar(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<ForgeBuild> fetch_forge_builds(const store::Store &store, std::string_view game,
                                             std::string_view build,
                                             const core::CancelToken *cancel) {
  require_plain_version_text(game);
  const std::string url = mirror_base() + "/forge/minecraft/" + std::string(game);
  const std::string body = with_context(fmt::format("listing Forge builds for {}", game), [&] {
    return fetch_list(store, url, cancel, install::to_string(install::LoaderKind::forge));
  });
  // Unlike the listing above, this reads all elements in one go, so a single bad one fails the
  // lookup with this context.
  const std::vector<ForgeBuild> builds =
      with_context(fmt::format("parsing the Forge build list for {}", game),
                   [&] { return json::read<std::vector<ForgeBuild>>(body); });
  return find_installer_build(builds, build);
}

std::string forge_installer_url(bool neoforge, std::string_view game, std::string_view build,
                                const std::optional<std::string> &branch) {
  require_plain_version_text(game);
  require_plain_version_text(build);
  const std::string b(build);
  if (neoforge) {
    const std::string base = core::setting("neoforge_maven_base");
    // The game version followed by a dash marks the builds kept under "forge", such as
    // 1.20.1-47.1.0 for game 1.20.1. The dash matters: game 21.1 must not match build 21.1.5.
    if (build.starts_with(std::string(game) + "-")) {
      return base + "/releases/net/neoforged/forge/" + b + "/forge-" + b + "-installer.jar";
    }
    return base + "/releases/net/neoforged/neoforge/" + b + "/neoforge-" + b + "-installer.jar";
  }
  std::string suffix;
  // The branch is checked only where it is used; the NeoForge addresses above ignore it.
  if (branch && !branch->empty()) {
    require_plain_version_text(*branch);
    suffix = "-" + *branch;
  }
  const std::string full = std::string(game) + "-" + b + suffix;
  return core::setting("forge_maven_base") + "/net/minecraftforge/forge/" + full + "/forge-" +
         full + "-installer.jar";
}

std::optional<std::string> neoforge_game_version(std::string_view version) {
  // These versions carry the game version in front. By the general rule below, 1.20.1-47.1.0 would
  // be cut to 1.20.1 and come out as 1.1.20.
  if (version.starts_with("1.20.1-")) {
    return "1.20.1";
  }
  // Drops a suffix, so 21.0.10-beta becomes 21.0.10. Without a suffix find_first_of gives npos and
  // the whole text is kept.
  const std::string_view core_part = version.substr(0, version.find_first_of("+-"));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = core_part.find('.', start);
    // For the last part dot is npos, and the huge count that results is clipped by substr to the
    // end of the text.
    parts.push_back(core_part.substr(start, dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (parts.size() < 3) {
    return std::nullopt;
  }
  for (std::string_view part : parts) {
    // The emptiness test is needed beside all_digits, which accepts empty text; it is what refuses
    // "21..5".
    if (part.empty() || !all_digits(part)) {
      return std::nullopt;
    }
  }
  // Taken before the last part, the loader's own build number, is removed, since the count decides
  // both the minimum below and the "1." prefix at the end.
  const bool three = parts.size() == 3;
  parts.pop_back();
  const std::size_t minimum = three ? 1 : 2;
  while (parts.size() > minimum && parts.back() == "0") {
    parts.pop_back();
  }
  std::string joined;
  for (std::string_view part : parts) {
    if (!joined.empty()) {
      joined.push_back('.');
    }
    joined.append(part);
  }
  return three ? "1." + joined : joined;
}

const json::Record<OptiFineBuild> &json_record(json::Tag<OptiFineBuild>) {
  // All four fields are required, so under the strict read in fetch_optifine_builds one element
  // lacking any of them fails the whole list.
  static const json::Record<OptiFineBuild> record{
      "Build", json::required("mcversion", &OptiFineBuild::mcversion),
      json::required("patch", &OptiFineBuild::patch), json::required("type", &OptiFineBuild::type),
      json::required("filename", &OptiFineBuild::filename)};
  return record;
}

// Type HD_U with patch I5 gives HD_U_I5.
std::string optifine_build_name(const OptiFineBuild &build) {
  return build.type + "_" + build.patch;
}

bool is_preview_build(const OptiFineBuild &build) {
  // Either sign is enough: the file name's prefix or a patch that begins with "pre".
  return build.filename.starts_with("preview_") || build.patch.starts_with("pre");
}

void sort_optifine_builds(std::vector<OptiFineBuild> &builds) {
  // The stable sort keeps the mirror's order between builds of the same kind with equal patches,
  // even when their types differ.
  std::stable_sort(builds.begin(), builds.end(),
                   [](const OptiFineBuild &a, const OptiFineBuild &b) {
                     const bool a_preview = is_preview_build(a);
                     const bool b_preview = is_preview_build(b);
                     if (a_preview != b_preview) {
                       // When only one of the two is a preview, the other goes first, whatever
                       // their patches are.
                       return !a_preview;
                     }
                     // Compares as text, highest first, so I6 comes before I5.
                     return a.patch > b.patch;
                   });
}

std::vector<OptiFineBuild> fetch_optifine_builds(const store::Store &store, std::string_view game,
                                                 const core::CancelToken *cancel) {
  require_plain_version_text(game);
  const std::string url = mirror_base() + "/optifine/" + std::string(game);
  const std::string body = with_context(fmt::format("listing OptiFine builds for {}", game),
                                        [&] { return fetch_list(store, url, cancel, "OptiFine"); });
  std::vector<OptiFineBuild> builds =
      with_context(fmt::format("parsing the OptiFine build list for {}", game),
                   [&] { return json::read<std::vector<OptiFineBuild>>(body); });
  sort_optifine_builds(builds);
  return builds;
}

} // namespace tolva::loader
