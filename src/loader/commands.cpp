#include "loader/commands.hpp"

#include "commands/operations.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download_set.hpp"
#include "fetch/manifest_cache.hpp"
#include "install/installed.hpp"
#include "install/instance_records.hpp"
#include "install/loader_kind.hpp"
#include "install/progress.hpp"
#include "loader/fabric.hpp"
#include "loader/lists.hpp"
#include "loader/target.hpp"
#include "store/store.hpp"

#include <atomic>
#include <memory>
#include <set>

namespace tolva::loader {

namespace {

std::string fetch_list(const store::Store &store, const std::string &url,
                       const core::CancelToken *cancel) {
  return fetch::fetch_manifest_cached(store, url, loader_list_max_age, true, cancel);
}

std::vector<std::string> optifine_game_versions(const store::Store &store,
                                                const core::CancelToken *cancel) {
  const std::string url = core::setting("loader_mirror_base") + "/optifine/versionlist";
  const std::string body =
      with_context("listing OptiFine versions", [&] { return fetch_list(store, url, cancel); });
  const auto builds = with_context("parsing the OptiFine version list",
                                   [&] { return json::read<std::vector<OptiFineBuild>>(body); });
  std::set<std::string> distinct;
  for (const OptiFineBuild &build : builds) {
    distinct.insert(build.mcversion);
  }
  return {distinct.begin(), distinct.end()};
}

std::vector<std::string> forge_game_versions(const store::Store &store,
                                             const core::CancelToken *cancel) {
  const std::string url = core::setting("loader_mirror_base") + "/forge/minecraft";
  const std::string body =
      with_context("listing Forge game versions", [&] { return fetch_list(store, url, cancel); });
  return with_context("parsing the Forge game version list",
                      [&] { return json::read<std::vector<std::string>>(body); });
}

// One NeoForge artifact's release listing, fetched again while it does not
// read (three tries at most); null when it cannot be fetched or read.
Json neoforge_listing(const store::Store &store, const char *artifact,
                      const core::CancelToken *cancel) {
  auto log = core::logger("loader");
  const std::string url = core::setting("neoforge_maven_base") +
                          "/api/maven/versions/releases/net/neoforged/" + artifact;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string body;
    try {
      body = fetch_list(store, url, cancel);
    } catch (const std::exception &error) {
      if (cancel && cancel->cancelled()) {
        throw;
      }
      log->debug("NeoForge releases of {} unavailable: {}", artifact, error_text(error));
      return nullptr;
    }
    try {
      return json::read<Json>(body);
    } catch (const std::exception &error) {
      log->debug("NeoForge releases of {} unreadable: {}", artifact, error_text(error));
    }
  }
  return nullptr;
}

// The game versions that a listing's release names carry. Apart from the
// fetching, so that clang-tidy's optional-access analysis of each stays short.
void add_neoforge_game_versions(const Json &listing, std::set<std::string> &distinct) {
  if (!listing.is_object()) {
    return;
  }
  auto versions = listing.find("versions");
  if (versions == listing.end() || !versions->is_array()) {
    return;
  }
  for (const Json &version : *versions) {
    if (!version.is_string()) {
      continue;
    }
    auto game = neoforge_game_version(version.get_ref<const std::string &>());
    if (game) {
      distinct.insert(std::move(*game));
    }
  }
}

// Both NeoForge artifacts ("neoforge", then the early line "forge"); one that
// cannot be fetched or read adds nothing.
std::vector<std::string> neoforge_game_versions(const store::Store &store,
                                                const core::CancelToken *cancel) {
  std::set<std::string> distinct;
  for (const char *artifact : {"neoforge", "forge"}) {
    add_neoforge_game_versions(neoforge_listing(store, artifact, cancel), distinct);
  }
  if (distinct.empty()) {
    throw failures::neoforge_versions_unreadable();
  }
  return {distinct.begin(), distinct.end()};
}

} // namespace

std::vector<std::string> list_loaders(const store::Store &store, std::string_view kind,
                                      std::string_view game, const core::CancelToken *cancel) {
  std::vector<std::string> out;
  const std::optional<install::LoaderKind> parsed = install::parse_loader(kind);
  if (!parsed) {
    fail("unknown loader {}", kind);
  }
  // Fabric and Quilt: the loaders with a profile of their own.
  const std::optional<ProfileKind> profile = profile_kind(*parsed);
  if (profile) {
    for (const LoaderEntry &entry : fetch_loader_list(store, *profile, game, cancel)) {
      out.push_back(entry.loader.version);
    }
    return out;
  }
  switch (*parsed) {
  case install::LoaderKind::forge:
  case install::LoaderKind::neoforge:
    return fetch_loader_builds(store, game, *parsed == install::LoaderKind::neoforge, cancel);
  case install::LoaderKind::optifine:
    for (const OptiFineBuild &build : fetch_optifine_builds(store, game, cancel)) {
      out.push_back(optifine_build_name(build));
    }
    return out;
  case install::LoaderKind::fabric:
  case install::LoaderKind::quilt:
  case install::LoaderKind::vanilla:
    break; // the plain game has no loader builds
  }
  fail("unknown loader {}", kind);
}

std::vector<std::string> list_loader_versions(const store::Store &store, std::string_view loader,
                                              const core::CancelToken *cancel) {
  std::vector<std::string> out;
  const std::optional<install::LoaderKind> kind = install::parse_loader(loader);
  if (!kind) {
    fail("unknown loader {}", loader);
  }
  const std::optional<ProfileKind> profile = profile_kind(*kind);
  if (profile) {
    for (const GameVersion &entry : fetch_loader_game_versions(store, *profile, cancel)) {
      out.push_back(entry.version);
    }
    return out;
  }
  switch (*kind) {
  case install::LoaderKind::fabric:
  case install::LoaderKind::quilt:
  case install::LoaderKind::vanilla:
    return out;
  case install::LoaderKind::optifine:
    return optifine_game_versions(store, cancel);
  case install::LoaderKind::forge:
    return forge_game_versions(store, cancel);
  case install::LoaderKind::neoforge:
    return neoforge_game_versions(store, cancel);
  }
  fail("unknown loader {}", loader);
}

namespace {

// A loader's own name, as the page's sentence names the list that failed; a
// code that names no kind stands as it came.
std::string loader_name(std::string_view loader) {
  const std::optional<install::LoaderKind> kind = install::parse_loader(loader);
  return std::string(kind ? install::title_of(*kind) : loader);
}

// {kind, game} -> the `list_loaders` array of texts.
Json list_loaders_command(const commands::CommandContext &context, const commands::Args &args) {
  const std::string kind = args.text("kind");
  const std::string game = args.text("game");
  return with_context(failures::loader_versions_failed(loader_name(kind)), [&] {
    return Json(list_loaders(context.state<store::Store>(), kind, game));
  });
}

// {loader} -> the `list_loader_versions` array, or "{loader} did not answer
// in time" when it takes longer than 30 seconds (the time limit
// "loader_game_versions").
Json loader_game_versions_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  const std::string loader = args.text("loader");
  std::shared_ptr<store::Store> store = context.shared_state<store::Store>();
  // The limit cancels the work at its current network wait; `finished`
  // unschedules the timer once the work is over either way.
  core::CancelToken limit;
  core::CancelToken finished;
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  context.runtime().run_after(
      core::timeout("loader_game_versions", std::chrono::seconds(30)),
      [limit, timed_out] {
        timed_out->store(true);
        limit.cancel();
      },
      finished);
  std::vector<std::string> versions;
  try {
    versions = with_context(failures::loader_versions_failed(loader_name(loader)),
                            [&] { return list_loader_versions(*store, loader, &limit); });
  } catch (...) {
    finished.cancel();
    if (timed_out->load()) {
      throw failures::loader_slow(loader);
    }
    throw;
  }
  finished.cancel();
  // A list that came in (from a cached copy, say) after the limit had
  // passed is dropped like unfinished work.
  if (timed_out->load()) {
    throw failures::loader_slow(loader);
  }
  return Json(std::move(versions));
}

// {spec, operationId?} -> the install's summary {cached, fetched, bytes,
// failures}, also sent as "install:done" before the reply. Its table line
// puts it on the install operations, so `download_cancel` stops it
// ("download cancelled"); an instance with an unfinished modpack install is
// refused.
commands::OperationWork install_command(const commands::CommandContext &context,
                                        const commands::Args &args) {
  Spec spec = args.decode("spec", install::read_spec);
  const store::Store &store = context.state<store::Store>();
  return [&context, &store, spec = std::move(spec)](const commands::Operation &operation) -> Json {
    // The version documents of the first step show their waits on the row.
    const auto waits = fetch::watch_pauses(operation.emitter(), operation.id());
    install::ensure_no_unfinished_modpack(store, spec);
    Version version =
        resolve_spec_version_json(store, spec, LocalCopy::replace_unparsable, operation.cancel());
    // The progress events carry the id as registered.
    ProgressContext progress{operation.emitter(), operation.id(), operation.token()};
    progress.check_cancelled();
    Json summary = json::to_json(install::summarize(
        install_version(progress, store, context.state<core::GameSlot>(), spec, version)));
    operation.emit("install:done", summary);
    return summary;
  };
}

Json is_installed_command(const commands::CommandContext &context, const commands::Args &args) {
  Spec spec = args.decode("spec", install::read_spec);
  const store::Store &store = context.state<store::Store>();
  Version version = resolve_spec_version_json(store, spec);
  return install::is_spec_installed(store, spec, version);
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"install", Async, {any("spec"), opt_text("operationId")}, long_operation<core::InstallOperations>("download cancelled", install_command)},
      {"is_installed", Async, {any("spec")}, is_installed_command},
      {"list_loaders", Async, {text("kind"), text("game")}, list_loaders_command},
      {"loader_game_versions", Async, {text("loader")}, loader_game_versions_command},
  };
  // clang-format on
}

} // namespace tolva::loader
