/*
 * Turns the mirror's list for one game version into the single build an install uses. Fetching
 * yields the raw body, parsing reads and sorts it, and choosing takes an exact name match or else
 * the front, so the choice depends on the sort having run. An absent build becomes a catalogued
 * failure at that last step, not while parsing. The list and jar addresses share one configured
 * base.
 */
#include "loader/optifine/builds.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "failure_catalogue.hpp"
#include "fetch/manifest_cache.hpp"

#include <algorithm>
#include <chrono>

namespace tolva::loader::optifine {

namespace {

constexpr std::chrono::seconds list_max_age{3600};

std::string mirror_base() {
  // The address formats below add their own slash, so trailing ones are stripped: a base ending in
  // "//" would otherwise give three in a row.
  std::string base = core::setting("loader_mirror_base");
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return base;
}

// Runs `body` with `context` around any failure but a cancel, which the
// install reports as it is.
template <typename Body> auto with_step_context(const std::string &context, Body &&body) {
  try {
    return body();
  } catch (const Cancelled &) {
    // This handler has to stand before the catch-all, which would wrap the cancel in an Error and
    // hide its type from callers.
    throw;
  } catch (...) {
    // The failure being handled stays attached as the nested cause, so the context adds to its
    // message instead of replacing it.
    std::throw_with_nested(Error(context));
  }
}

} // namespace

const json::Record<Build> &json_record(json::Tag<Build>) {
  static const json::Record<Build> record{"Build", json::required("mcversion", &Build::mcversion),
                                          json::required("patch", &Build::patch),
                                          json::required("type", &Build::type),
                                          json::required("filename", &Build::filename)};
  return record;
}

// Type "HD_U" and patch "I6" give "HD_U_I6". The choice below compares against this exact text, so
// a changed format would stop matching loader versions already held in specs.
std::string optifine_build_name(const Build &build) { return build.type + "_" + build.patch; }

bool is_preview_build(const Build &build) {
  return build.filename.starts_with("preview_") || build.patch.starts_with("pre");
}

std::string optifine_coordinate(const Build &build) {
  return fmt::format("optifine:OptiFine:{}_{}", build.mcversion, optifine_build_name(build));
}

std::string optifine_jar_url(const Build &build) {
  return fmt::format("{}/maven/com/optifine/{}/{}", mirror_base(), build.mcversion, build.filename);
}

std::string optifine_builds_url(std::string_view game) {
  return fmt::format("{}/optifine/{}", mirror_base(), game);
}

void sort_optifine_builds(std::vector<Build> &builds) {
  std::stable_sort(builds.begin(), builds.end(), [](const Build &a, const Build &b) {
    const bool a_preview = is_preview_build(a);
    const bool b_preview = is_preview_build(b);
    if (a_preview != b_preview) {
      // Reached only when exactly one of the two is a preview; true puts the release a ahead of
      // the preview b. Patches "I5", "pre9", "I6" end up as "I6", "I5", "pre9".
      return b_preview;
    }
    // std::string compares as unsigned bytes, and a prefix sorts first.
    return a.patch > b.patch;
  });
}

std::vector<Build> parse_optifine_builds(std::string_view body, std::string_view game) {
  std::vector<Build> builds =
      with_context(fmt::format("parsing the OptiFine build list for {}", game),
                   [&] { return json::read<std::vector<Build>>(body); });
  sort_optifine_builds(builds);
  return builds;
}

std::vector<Build> fetch_optifine_builds(const store::Store &store, std::string_view game,
                                         const core::CancelToken *cancel) {
  const std::string url = optifine_builds_url(game);
  std::string body = with_step_context(fmt::format("listing OptiFine builds for {}", game), [&] {
    return fetch::fetch_manifest_cached(store, url, list_max_age, true, cancel);
  });
  return parse_optifine_builds(body, game);
}

Build require_optifine_build(const std::optional<Build> &found, const install::Spec &spec,
                             std::string_view requested) {
  if (!found) {
    throw failures::optifine_not_published(requested, spec.game);
  }
  return *found;
}

Build require_any_optifine_build(const std::optional<Build> &first, const install::Spec &spec) {
  if (!first) {
    throw failures::optifine_no_builds(spec.game);
  }
  return *first;
}

Build choose_optifine_build(const std::vector<Build> &sorted, const install::Spec &spec) {
  if (!spec.loader_version) {
    // The front is a release whenever the list holds one, else a preview. The empty check keeps
    // front() from being called on an empty list.
    return require_any_optifine_build(
        sorted.empty() ? std::nullopt : std::optional<Build>(sorted.front()), spec);
  }
  const std::string &requested = *spec.loader_version;
  auto hit = std::find_if(sorted.begin(), sorted.end(), [&](const Build &build) {
    return optifine_build_name(build) == requested;
  });
  return require_optifine_build(hit == sorted.end() ? std::nullopt : std::optional<Build>(*hit),
                                spec, requested);
}

} // namespace tolva::loader::optifine
