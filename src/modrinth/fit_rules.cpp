/*
 * Decides which Modrinth versions suit a content kind, loader and game, and builds the matching
 * search facets. `is_hit_compatible` is the central test: the filters, the note collector and the
 * final verdict all rest on it, so a change there moves them together. Modpacks have their own
 * stricter filter and facet builder. `compatibility_message` runs the test again with the game
 * left open to find out which part of the request failed. The functions do no input or output and
 * keep no changing state.
 */
#include "modrinth/fit_rules.hpp"

#include "core/record.hpp"
#include "install/loader_kind.hpp"

#include <algorithm>

namespace tolva::modrinth {

namespace {

// Compares exactly, with upper and lower case distinct. An empty value matches only an empty
// entry, so callers that mean "any" by it must test for that before asking.
bool holds(const std::vector<std::string> &list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The values are alternatives: one of them in the list is enough, and an empty list holds none.
bool holds_any(const std::vector<std::string> &list, std::initializer_list<std::string_view> any) {
  return std::any_of(any.begin(), any.end(),
                     [&](std::string_view value) { return holds(list, value); });
}

// Modrinth's loader categories spell the loaders as our codes do.
std::string_view loader_category(install::LoaderKind kind) { return install::to_string(kind); }

// Goes through `names_loader` instead of comparing text here, so the question of what names a
// loader is settled in one place.
bool is_vanilla(std::string_view loader) {
  return install::names_loader(loader, install::LoaderKind::vanilla);
}

} // namespace

std::string percent_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // `char` may be signed, and a byte of 0x80 or more would then be negative and give a wrong
    // index into the digits. Text is encoded byte by byte, so a two-byte UTF-8 letter such as C3
    // A9 becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The high four bits come first. A slash is 0x2F, so its digits are 2 and F and the result
      // is "%2F".
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0f]);
    }
  }
  return out;
}

// Looks at the loaders and nothing else; the rule itself lives with the instances, so installed
// content and catalogue versions are judged alike.
std::optional<ContentKind> infer_content_kind(const ModrinthVersion &version) {
  return instances::infer_content_kind(version.loaders);
}

bool is_hit_compatible(const ModrinthVersion &version, ContentKind kind, std::string_view loader,
                       std::string_view game) {
  // The game is tested ahead of the kind, so it binds resource packs, shaders and data packs as
  // well as mods.
  if (!game.empty() && !holds(version.game_versions, game)) {
    return false;
  }
  const auto &loaders = version.loaders;
  switch (kind) {
  // For this kind and the next two the loader argument plays no part; the version's own loader
  // tags tell whether it is of the right kind.
  case ContentKind::resourcepack:
    return holds_any(loaders, {loader_category(install::LoaderKind::vanilla), "minecraft"});
  case ContentKind::shader:
    return holds_any(loaders, {loader_category(install::LoaderKind::optifine),
                               loader_category(install::LoaderKind::vanilla), "iris"});
  case ContentKind::datapack:
    return holds(loaders, "datapack");
  case ContentKind::mod:
    // An empty loader accepts any version left after the game test, even one that lists no
    // loaders.
    if (loader.empty()) {
      return true;
    }
    // Quilt loads Fabric mods.
    return holds(loaders, loader) || (install::names_loader(loader, install::LoaderKind::quilt) &&
                                      holds(loaders, loader_category(install::LoaderKind::fabric)));
  }
  // Reached when the kind matches none of the cases above; such a kind suits nothing.
  return false;
}

std::vector<ModrinthVersion> collect_compatible_versions(std::vector<ModrinthVersion> versions,
                                                         ContentKind kind, std::string_view loader,
                                                         std::string_view game) {
  // Erases in place and keeps the order. The list is taken by value, so a caller that moves its
  // list in pays for no copy.
  std::erase_if(versions, [&](const ModrinthVersion &version) {
    return !is_hit_compatible(version, kind, loader, game);
  });
  return versions;
}

// Reads by reference and copies the matches, because `filter_compatible_hits` still needs the
// whole list if no mod build is found.
std::vector<ModrinthVersion> collect_compatible_hits(const std::vector<ModrinthVersion> &versions,
                                                     std::string_view loader,
                                                     std::string_view game) {
  std::vector<ModrinthVersion> out;
  for (const ModrinthVersion &version : versions) {
    if (is_hit_compatible(version, ContentKind::mod, loader, game)) {
      out.push_back(version);
    }
  }
  return out;
}

std::vector<ModrinthVersion> filter_compatible_hits(std::vector<ModrinthVersion> versions,
                                                    ContentKind kind, std::string_view loader,
                                                    std::string_view game) {
  // Vanilla cannot load a mod build, so a data pack there gets the plain test, as does every other
  // kind.
  if (kind != ContentKind::datapack || is_vanilla(loader)) {
    return collect_compatible_versions(std::move(versions), kind, loader, game);
  }
  // Mod builds win outright and are not mixed with data-pack builds. On Fabric, versions tagged
  // "fabric" and "datapack" for the right game yield just the "fabric" one; without it, the
  // "datapack" one is returned. This step must not consume the list, since the fallback below
  // moves it.
  auto mods = collect_compatible_hits(versions, loader, game);
  if (!mods.empty()) {
    return mods;
  }
  return collect_compatible_versions(std::move(versions), ContentKind::datapack, loader, game);
}

std::vector<std::string> collect_incompatibility_notes(const std::vector<ModrinthVersion> &versions,
                                                       ContentKind kind, std::string_view loader) {
  std::vector<std::string> out;
  for (const ModrinthVersion &version : versions) {
    // The empty game leaves the game out of the test, as the aim is to learn which games the
    // suitable versions do cover. Versions listing 1.20 with 1.20.1, and 1.20.1 alone, give three
    // entries.
    if (is_hit_compatible(version, kind, loader, "")) {
      out.insert(out.end(), version.game_versions.begin(), version.game_versions.end());
    }
  }
  return out;
}

std::vector<ModrinthVersion> collect_modpack_versions(std::vector<ModrinthVersion> versions,
                                                      std::string_view loader,
                                                      std::string_view game) {
  // Both conditions must hold, with an empty one counting as met. Unlike the mod test there is no
  // Quilt exception: asking for "quilt" does not bring back packs tagged only "fabric".
  std::erase_if(versions, [&](const ModrinthVersion &version) {
    return !((game.empty() || holds(version.game_versions, game)) &&
             (loader.empty() || holds(version.loaders, loader)));
  });
  return versions;
}

namespace {

using FacetGroups = std::vector<std::vector<std::string>>;

// The groups as compact JSON: every text is escaped by the writer, so a
// category or version holding a quote or a backslash stays inside its string.
std::string write_facets(const FacetGroups &groups) { return json::write(groups); }

// Modrinth joins the outer groups with AND and the entries inside a group with OR. A group per
// category therefore demands all chosen categories at once; one shared group would accept any of
// them.
void add_categories(FacetGroups &groups, const std::vector<std::string> &categories) {
  for (const std::string &category : categories) {
    groups.push_back({"categories:" + category});
  }
}

} // namespace

std::string build_search_facets(ContentKind kind, std::string_view loader, std::string_view game,
                                const std::vector<std::string> &categories) {
  FacetGroups groups{{"project_type:" + std::string(content_kind_name(kind))}};
  add_categories(groups, categories);
  // Only mods are narrowed by loader.
  if (kind == ContentKind::mod && !loader.empty()) {
    // Both names share one group, so a hit needs either of them, in line with the Quilt rule in
    // `is_hit_compatible`. For "quilt", game 1.20.1 and category "magic", the groups after the
    // project type are ["categories:magic"], ["categories:quilt","categories:fabric"] and
    // ["versions:1.20.1"].
    if (install::names_loader(loader, install::LoaderKind::quilt)) {
      groups.push_back({"categories:" + std::string(loader_category(install::LoaderKind::quilt)),
                        "categories:" + std::string(loader_category(install::LoaderKind::fabric))});
    } else if (!is_vanilla(loader)) {
      groups.push_back({"categories:" + std::string(loader)});
    }
  }
  if (!game.empty()) {
    groups.push_back({"versions:" + std::string(game)});
  }
  return write_facets(groups);
}

std::string build_modpack_facets(std::string_view loader, std::string_view game,
                                 const std::vector<std::string> &categories) {
  // The loader below is added as it stands, in keeping with the exact match of
  // `collect_modpack_versions`.
  FacetGroups groups{{"project_type:modpack"}};
  add_categories(groups, categories);
  if (!loader.empty()) {
    groups.push_back({"categories:" + std::string(loader)});
  }
  if (!game.empty()) {
    groups.push_back({"versions:" + std::string(game)});
  }
  return write_facets(groups);
}

const json::Record<FitReason> &json_record(json::Tag<FitReason>) {
  using R = FitReason;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes this initialisation happen once even with several threads.
  static const json::Record<R> record{"FitReason",
                                      json::required("rule", &R::rule),
                                      json::required("loader", &R::loader),
                                      json::required("game", &R::game),
                                      json::defaulted("loaders", &R::loaders),
                                      json::defaulted("builds", &R::builds)};
  return record;
}

// The tests run from the instance to the versions, and the first that applies decides. What the
// instance can never load is settled before any version is looked at, so those answers come out
// the same with an empty list.
ShaderSupport compatibility_message(ContentKind kind, install::LoaderKind loader,
                                    std::string_view game, bool has_shader_loader,
                                    const std::vector<ModrinthVersion> &versions) {
  // Fills in what all refusals share and leaves `loaders` and `builds` empty. The reason is always
  // set, which is why the callers below may use `verdict.reason->` without a check.
  const auto refused = [&](std::string status, std::string rule) {
    return ShaderSupport{std::move(status),
                         FitReason{std::move(rule), loader, std::string(game), {}, {}}};
  };
  // Vanilla is handled ahead of the general test below because its answer also lists the loaders
  // that could be installed.
  if (kind == ContentKind::mod && loader == install::LoaderKind::vanilla) {
    ShaderSupport verdict = refused("unsupported", "loader_needed");
    for (const install::LoaderName &name : install::loader_names) {
      if (name.mod_loader) {
        verdict.reason->loaders.emplace_back(name.code);
      }
    }
    return verdict;
  }
  if (kind == ContentKind::mod && !install::is_mod_loader(loader)) {
    return refused("unsupported", "no_mods");
  }
  if (kind == ContentKind::shader && !has_shader_loader) {
    return refused("needs", "shader_loader");
  }
  // An empty game asks whether any version fits the kind and loader at all.
  const auto suits = [&](std::string_view g) {
    return std::any_of(versions.begin(), versions.end(), [&](const ModrinthVersion &version) {
      return is_hit_compatible(version, kind, loader_category(loader), g);
    });
  };
  if (suits(game)) {
    return {"ok", std::nullopt};
  }
  const bool any_game = suits("");
  // Looks at the game alone, whatever the kind or loader. Take a Fabric 1.20 instance: a lone
  // Forge 1.20 build gives "other_loader", a lone Fabric 1.19 build gives "other_games".
  const bool lists_game =
      std::any_of(versions.begin(), versions.end(), [&](const ModrinthVersion &version) {
        return holds(version.game_versions, game);
      });
  if (lists_game && !any_game) {
    return refused("no_build", "other_loader");
  }
  // Equal means both or neither. With a Fabric 1.19 build and a Forge 1.20 build, a Fabric 1.20
  // instance finds each half in a different version, so neither the loader nor the game alone is
  // to blame.
  if (lists_game == any_game) {
    return refused("no_build", "no_build");
  }
  auto notes = collect_incompatibility_notes(versions, kind, loader_category(loader));
  // From here on there are builds for the loader but none naming the game. Neighbouring repeats go
  // before the cut to four, so 1.19, 1.19, 1.18 takes two places and not three.
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  if (notes.size() > 4) {
    notes.resize(4);
  }
  // The versions that suit the loader list no game versions, so there is nothing to name.
  if (notes.empty()) {
    return refused("no_build", "no_game_build");
  }
  ShaderSupport verdict = refused("no_build", "other_games");
  verdict.reason->builds = std::move(notes);
  return verdict;
}

} // namespace tolva::modrinth
