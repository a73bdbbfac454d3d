// The OptiFine step of an install: the chosen build's jar from the loader
// mirror, the client patched by OptiFine's own patcher, the launch wrapper
// the jar carries, and the instance's two records.
#include "loader/optifine/install.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "fetch/download.hpp"
#include "fetch/verified_store.hpp"
#include "install/instance_records.hpp"
#include "install/maven.hpp"
#include "install/merge.hpp"
#include "install/natives.hpp"
#include "java/provision.hpp"
#include "loader/optifine/builds.hpp"
#include "loader/optifine/patch.hpp"
#include "store/store.hpp"

#include <system_error>

namespace tolva::loader::optifine {

namespace fs = std::filesystem;

namespace {

// Libraries of the OptiFine version file that the patcher and the jar do not
// lay out (the stock launch wrapper of a jar that carries none) come from
// their repository now, so the first launch finds them.
void fetch_unplaced_libraries(const store::Store &store, const install::Version &optifine,
                              const install::ProgressContext &progress) {
  for (const auto &library : optifine.libraries) {
    if (auto item = install::library_artifact_item(library)) {
      fetch::download_artifact(store.fetch, store, fetch::DownloadItem{item->url, item->sha1, {}},
                               progress.token());
    }
  }
}

} // namespace

install::Version install_optifine(const store::Store &store, const install::Spec &spec,
                                  const install::Version &vanilla,
                                  const install::ProgressContext &progress) {
  install::emit_install_step(progress, 0, "finding OptiFine builds");
  const loader::optifine::Build build = loader::optifine::choose_optifine_build(
      loader::optifine::fetch_optifine_builds(store, spec.game, progress.token()), spec);
  const std::string name = loader::optifine::optifine_build_name(build);
  progress.check_cancelled();

  install::emit_install_step(progress, 1, fmt::format("OptiFine {}: downloading", name));
  const std::string jar_url = loader::optifine::optifine_jar_url(build);
  // Asked before the download, which would otherwise fail on it with a
  // message of its own.
  const auto jar = fetch::store_path_for_url(store.store_dir(), jar_url);
  if (!jar) {
    throw Error("the OptiFine jar is not store-carried");
  }
  // The mirror publishes no digest for these jars; the download refuses
  // plain http without one, so the jar only ever arrives over TLS.
  fetch::download_artifact(store.fetch, store, fetch::DownloadItem{jar_url, {}, {}},
                           progress.token());

  const fs::path instance = install::instance_dir_for_spec(store, spec);
  const fs::path libraries = instance / "libraries";
  {
    std::error_code ec;
    fs::create_directories(libraries, ec);
    if (ec) {
      throw OsError(ec, ec.message());
    }
  }
  const std::string coordinate = loader::optifine::optifine_coordinate(build);
  const auto maven_path = install::maven_coordinate_path(coordinate);
  if (!maven_path) {
    throw Error("OptiFine's coordinate has no maven path");
  }
  // The coordinate is made of the mirror's texts, so it must stay inside.
  const fs::path patched = loader::optifine::place_inside(libraries, *maven_path);

  const auto &client = vanilla.downloads.client;
  if (!client) {
    throw Error("no client jar");
  }
  const auto client_jar = fetch::store_path_for_url(store.store_dir(), client->url);
  if (!client_jar) {
    throw Error("the client jar is not store-carried");
  }

  install::emit_install_step(progress, 2, fmt::format("OptiFine {}: patching the client", name));
  const fs::path java = java::ensure_store_java(store, java::java_requirement(vanilla));
  progress.check_cancelled();
  loader::optifine::run_optifine_patcher(java, *jar, *client_jar, patched, progress.token());

  install::emit_install_step(progress, 3, "extracting launchwrapper");
  const std::optional<std::string> wrapper =
      loader::optifine::extract_launchwrapper(*jar, libraries);

  const Json version_json = loader::optifine::build_optifine_version_json(build, wrapper);
  const std::string version_text = json::write_json(version_json, json::Layout::pretty);
  install::write_loader_file(install::optifine_version_path(store, spec), version_text);
  install::write_forge_setup(store, spec,
                             install::ForgeSetup{libraries.string(), {}, true, jar_url, name});

  install::Version optifine_version = install::parse_version_json(version_text);
  fetch_unplaced_libraries(store, optifine_version, progress);
  install::Version merged =
      install::merge_version_json(std::move(optifine_version), vanilla, store.platform);

  const fs::path natives = instance / "natives";
  try {
    core::remove_tree_nofollow(natives);
  } catch (const std::exception &e) {
    core::logger("install")->debug("natives folder not removed: {}", error_text(e));
  }
  install::extract_natives(merged, store, store.platform, install::FeatureFlags{}, natives);

  install::emit_install_step(progress, 4, "finishing the install");
  core::logger("install")->info("OptiFine installed build={}", name);
  return merged;
}

} // namespace tolva::loader::optifine
