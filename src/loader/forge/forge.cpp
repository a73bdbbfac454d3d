// The Forge and NeoForge install: the build, its installer jar checked
// against a published SHA-1, the install profile and the loader's version
// file, the libraries through the verified store, the client-side processors
// one after another, and the record that later resolutions rebuild from.
#include "loader/forge/install.hpp"

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "fetch/download.hpp"
#include "fetch/download_set.hpp"
#include "fetch/sources.hpp"
#include "fetch/verified_store.hpp"
#include "install/loader_kind.hpp"
#include "install/merge.hpp"
#include "install/natives.hpp"
#include "install/utilities.hpp"
#include "java/provision.hpp"
#include "loader/forge/installer.hpp"
#include "loader/lists.hpp"
#include "loader/loader.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <system_error>

namespace tolva::loader::forge {

namespace fs = std::filesystem;

namespace {

// The library set's progress stays inside the install: the front end sees
// the step text until the processors begin.
class DiscardProgress final : public fetch::ProgressSink {
public:
  void report_progress(const fetch::DownloadProgress &) override {}
};

// Tests only the form, 40 characters of either hex case, and says nothing about whether the digest
// matches a file. The callers use it to turn an empty, shortened or otherwise malformed digest
// into a refusal before they rely on it.
bool is_sha1_text(std::string_view text) {
  if (text.size() != 40) {
    return false;
  }
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) {
      return false;
    }
  }
  return true;
}

// Processors are downloaded code: each jar on their class path must be a
// library of the installer whose download carried a SHA-1, so nothing runs
// that the verified store did not check.
std::set<fs::path> verified_library_paths(const std::vector<install::Library> &first,
                                          const std::vector<install::Library> &second,
                                          const fs::path &libraries) {
  // A library without a usable SHA-1 is left out here rather than refused, so it may sit in the
  // profile as long as no processor names it. The failure comes later, from
  // require_verified_classpath, when such a jar turns up on a class path.
  std::set<fs::path> out;
  for (const auto *list : {&first, &second}) {
    for (const auto &library : *list) {
      const auto item = install::library_artifact_item(library);
      if (!item || !item->sha1 || !is_sha1_text(*item->sha1)) {
        continue;
      }
      try {
        if (auto path = library_path_inside(libraries, library.name)) {
          // Paths are stored in lexically normal form because the lookup normalises its side in
          // the same way. Without that, `libraries/a/../b.jar` and `libraries/b.jar` would compare
          // as different files.
          out.insert(path->lexically_normal());
        }
      } catch (const core::UnsafePath &) {
        // Never placed either; a processor naming it is refused below.
      }
    }
  }
  return out;
}

// Has to run before the processor is started, since it is the step that ties the class path back
// to the checked library set. The first entry outside the set ends the install, and the error
// names both that jar and the main class that wanted it.
void require_verified_classpath(const ResolvedProcessor &processor,
                                const std::set<fs::path> &verified) {
  for (const auto &entry : processor.classpath) {
    if (!verified.contains(entry.lexically_normal())) {
      throw failures::forge_library_unverified(entry.string(), processor.main_class);
    }
  }
}

// A step that exits with a failure is this build's installer refusing: what
// the player reads names the loader and its build, the step's own text stays
// beside it.
void run_installer_step(const fs::path &java, const ResolvedProcessor &step, const fs::path &inst,
                        install::ForgeKind kind, std::string_view build,
                        const core::CancelToken *cancel) {
  try {
    run_forge_processors(java, step, inst, cancel);
  } catch (const Failure &failure) {
    // Only the failure id that stands for a failed step is reworded. Other failures pass through
    // with their own id and text, so a caller that tells them apart by id still can.
    if (failure.id() != "forge_processor_failed") {
      throw;
    }
    throw failures::loader_installer_step_failed(install::title_of(install::loader_kind(kind)),
                                                 build, step.main_class, failure.what());
  }
}

} // namespace

// The record holds text, while a path on Linux may be any bytes. Checking here stops the install
// before a path that cannot be written as UTF-8 reaches the record.
std::string record_path_text(const fs::path &path) {
  std::string text = path.string();
  if (!core::is_valid_utf8(text)) {
    fail("path contains invalid UTF-8 characters");
  }
  return text;
}

std::string fetch_published_sha1(const store::Store &store, const std::string &url,
                                 const core::CancelToken *cancel) {
  // Built before the request because two later exits use it: the combined error when both attempts
  // fail, and the refusal of a body that is not a digest. Both therefore carry the same failure id
  // and parameters.
  const Failure unverified = failures::forge_no_checksum(url);
  const std::string checksum_url = url + ".sha1";
  std::string body;
  try {
    net::HttpRequest request;
    request.url = checksum_url;
    request.total_timeout = store.fetch.timeouts.fetch_attempt;
    request.body_limit = 4096; // a digest and perhaps a file name
    request.body_kind = "checksum file";
    request.cancel = cancel;
    net::HttpClient::Response response = store.fetch.client.send(request);
    // Thrown inside the try on purpose: a 404 or 503 is then handled like a broken connection and
    // leads on to the other sources, with the status kept for the combined error text.
    if (response.head.status < 200 || response.head.status > 299) {
      fail("{}: HTTP {}", checksum_url, net::status_text(response.head.status));
    }
    body = std::move(response.body);
  } catch (const Cancelled &) {
    // Cancelled is caught ahead of the general handler. Otherwise a player's cancel would count as
    // a failed first attempt and start the second download.
    throw;
  } catch (const std::exception &origin) {
    try {
      body = fetch::fetch_from_sources(store.fetch, checksum_url, false, cancel);
    } catch (const Cancelled &) {
      throw;
    } catch (const std::exception &mirrors) {
      // One text naming both attempts, still the entry of a file without its digest.
      throw Failure(
          unverified.id(), unverified.params(),
          fmt::format("{}: {} | {}", unverified.what(), error_text(origin), error_text(mirrors)));
    }
  }
  // The file holds the digest, sometimes followed by the file name.
  const std::string trimmed = core::trim(body);
  // Cuts at the first blank, so a body of the form `<digest>  installer.jar` yields the digest
  // alone. With no blank, find_first_of gives npos and substr keeps the whole text.
  const std::string digest = trimmed.substr(0, trimmed.find_first_of(" \t\r\n"));
  // An answer that arrived but holds no digest ends the lookup here. The other sources are asked
  // only when the direct request failed, not when its content is unusable.
  if (!is_sha1_text(digest)) {
    throw unverified;
  }
  // Both hex cases pass the check above, so callers get one spelling whatever the source wrote.
  return core::ascii_lower(digest);
}

// The step's Java program is not started for this; the processor serves only to tell where its
// output belongs. The digest and size are demanded before any download begins, and the file goes
// to the store first and is then copied to the output.
void fetch_client_mappings(const store::Store &store, const ResolvedProcessor &processor,
                           const install::Version &game_version, const fs::path &libraries,
                           const core::CancelToken *cancel) {
  const fs::path output = mojang_mappings_task(processor, game_version.id, libraries);
  const auto &mappings = game_version.downloads.client_mappings;
  if (!mappings) {
    throw failures::forge_mappings_missing();
  }
  if (!mappings->sha1 || !is_sha1_text(*mappings->sha1)) {
    throw failures::forge_mappings_no_sha1();
  }
  // A recorded size of zero is treated like a missing one, because the length check further down
  // would otherwise accept an empty file.
  if (!mappings->size || *mappings->size == 0) {
    throw failures::forge_mappings_no_size();
  }
  with_context("downloading verified Minecraft client mappings through cache/mirrors", [&] {
    fetch::download_artifact(store.fetch, store,
                             fetch::DownloadItem{mappings->url, mappings->sha1, mappings->size},
                             cancel);
  });
  const auto stored = fetch::store_path_for_url(store.store_dir(), mappings->url);
  if (!stored) {
    fail("Minecraft client mappings are not store-carried");
  }
  std::error_code ec;
  // The error_code overload keeps an unreadable file apart from one of the wrong length: the first
  // becomes an OsError, the second the size failure.
  const std::uintmax_t length = fs::file_size(*stored, ec);
  if (ec) {
    throw OsError(ec, ec.message());
  }
  if (length != *mappings->size) {
    throw failures::forge_mappings_size_differs();
  }
  if (!output.has_parent_path()) {
    fail("mappings output has no parent");
  }
  // An existing folder is no error for create_directories, which then returns false and leaves
  // `ec` clear. That is why `ec` is tested and not the return value.
  fs::create_directories(output.parent_path(), ec);
  if (ec) {
    throw OsError(ec, ec.message());
  }
  with_context("materialising verified mappings in instance libraries", [&] {
    // Copied rather than used in place, so the instance has a file of its own at the path the step
    // names, and the store entry stays as it was downloaded.
    core::replace_file_with_copy(*stored, output, {0644, false});
  });
}

std::vector<std::string> forge_extra_classpath(const ProcessorVariables &variables,
                                               const fs::path &instance) {
  // The result has no entry or exactly one. A missing variable, a missing file and a file outside
  // the instance all give the empty list, and none of them stops the install.
  auto it = variables.find("MC_EXTRA");
  if (it == variables.end()) {
    return {};
  }
  const fs::path extra(it->second);
  std::error_code ec;
  // For a path that does not exist, status reports the type not_found, so the test fails without
  // throwing. `ec` is there to choose the non-throwing overload.
  if (!fs::is_regular_file(fs::status(extra, ec))) {
    return {};
  }
  if (!core::lies_inside(extra, instance)) {
    core::logger("install")->warn("MC_EXTRA {} lies outside the instance; not recorded",
                                  it->second);
    return {};
  }
  return {record_path_text(extra)};
}

namespace {

// What one install carries from step to step.
struct ForgeRun {
  // The references borrow the arguments of install_forge, so a ForgeRun must not outlive that
  // call.
  const store::Store &store;
  const install::Spec &spec;
  const install::Version &game_version;
  const install::ProgressContext &progress;
  install::ForgeKind kind;
  std::string_view word;
  const core::CancelToken *cancel;
  // Empty until choose_build has run. The steps that download the installer and name the build in
  // messages read it, so they have to come after.
  std::string build;
};

std::string choose_build(const ForgeRun &run) {
  // A version named in the spec is taken as it stands, without looking it up in the list. One that
  // does not exist shows up later, when its installer is located.
  if (run.spec.loader_version) {
    return *run.spec.loader_version;
  }
  std::vector<std::string> builds = fetch_loader_builds(
      run.store, run.spec.game, run.kind == install::ForgeKind::neoforge, run.cancel);
  if (builds.empty()) {
    throw failures::loader_no_builds(run.word, run.spec.game);
  }
  // Relies on the list being ordered newest first; the emptiness check above is what makes front()
  // valid.
  return builds.front();
}

// Address and digest travel together so that download_installer cannot be handed one without the
// other.
struct InstallerSource {
  std::string url;
  std::string sha1;
};

// The installer's processors run as programs, so it is taken only with a
// published SHA-1: the build record's for Forge, the repository's own
// checksum file for NeoForge.
InstallerSource locate_installer(const ForgeRun &run) {
  const bool neoforge = run.kind == install::ForgeKind::neoforge;
  if (neoforge) {
    std::string url = forge_installer_url(neoforge, run.spec.game, run.build, std::nullopt);
    // The digest is fetched before the jar, so a build without a published checksum fails before
    // the installer is downloaded.
    std::string sha1 = fetch_published_sha1(run.store, url, run.cancel);
    return {std::move(url), std::move(sha1)};
  }
  const auto record = fetch_forge_builds(run.store, run.spec.game, run.build, run.cancel);
  // `file` is taken from `record`, which has to stay alive until the hash has been copied into the
  // result. The conditional also keeps an absent record from being dereferenced.
  const ForgeFile *file = record ? installer_file(*record) : nullptr;
  if (!record || file == nullptr || !file->hash) {
    fail("Forge build {} for {} has no published installer record", run.build, run.spec.game);
  }
  return {forge_installer_url(neoforge, run.spec.game, run.build, record->branch), *file->hash};
}

// The installer as the store holds it, and the address it was taken from.
struct Installer {
  fs::path path;
  std::string url;
};

Installer download_installer(const ForgeRun &run) {
  InstallerSource source = locate_installer(run);
  fetch::download_artifact(run.store.fetch, run.store,
                           fetch::DownloadItem{source.url, source.sha1, std::nullopt}, run.cancel);
  const auto installer = fetch::store_path_for_url(run.store.store_dir(), source.url);
  if (!installer) {
    fail("the installer is not store-carried");
  }
  // The address is moved out last, since the download and the store lookup above both still read
  // it.
  return {*installer, std::move(source.url)};
}

void fetch_libraries(const ForgeRun &run, const InstallProfile &profile,
                     const install::Version &installer_version) {
  std::vector<fetch::DownloadItem> items =
      install::collect_artifact_items(profile.libraries, installer_version.libraries);
  install::emit_install_progress(run.progress, 0, 1,
                                 fmt::format("{} {}: fetching its libraries", run.word, run.build));
  DiscardProgress discard;
  const fetch::DownloadTally tally =
      fetch::download_set(discard, std::move(items), run.store.fetch, run.store, run.cancel);
  if (!tally.failures.empty()) {
    // The error shows the first failed library by name and the total number of failures. With 3
    // failures the player reads one name and message plus the count 3.
    const auto &[name, message] = tally.failures.front();
    fetch::throw_set_failure(
        tally, failures::loader_libraries_failed(tally.failures.size(), run.word, name, message));
  }
}

void place_libraries(const ForgeRun &run, const InstallProfile &profile,
                     const install::Version &installer_version, const fs::path &installer,
                     const fs::path &libraries) {
  std::error_code ec;
  fs::create_directories(libraries, ec);
  if (ec) {
    throw OsError(ec, ec.message());
  }
  // Both lists go into one call: the libraries the processors need come from the profile, those
  // the loader declares from its version file. Profile entries come first.
  std::vector<install::Library> all_libraries = profile.libraries;
  all_libraries.insert(all_libraries.end(), installer_version.libraries.begin(),
                       installer_version.libraries.end());
  materialise_profile_libraries(all_libraries, run.store.store_dir(), libraries);
  // The test looks at the profile's full list, before it is filtered by side. install_forge uses
  // the same condition for include_client_jar, so the two should change together.
  if (profile.processors.empty()) {
    extract_installer_maven(installer, libraries);
  }
}

ProcessorVariables client_variables(const ForgeRun &run, const InstallProfile &profile,
                                    const fs::path &installer, const fs::path &inst,
                                    const fs::path &libraries) {
  // The profile's own data values form the base, resolved for the client side. The assignments
  // further down come afterwards, so ROOT, SIDE, MINECRAFT_JAR and INSTALLER replace values of the
  // same name from the profile.
  ProcessorVariables variables =
      resolve_install_data(profile, "client", libraries, installer, inst / "scratch");
  const auto &client = run.game_version.downloads.client;
  // This runs for profiles without processors too, so a game version that lists no client download
  // cannot be installed here at all.
  if (!client) {
    fail("no client jar");
  }
  const auto client_jar = fetch::store_path_for_url(run.store.store_dir(), client->url);
  if (!client_jar) {
    fail("the client jar is not store-carried");
  }
  variables["ROOT"] = inst.string();
  variables["SIDE"] = "client";
  variables["MINECRAFT_JAR"] = client_jar->string();
  variables["INSTALLER"] = installer.string();
  return variables;
}

void run_client_processors(const ForgeRun &run, const InstallProfile &profile,
                           const install::Version &installer_version,
                           const ProcessorVariables &variables, const fs::path &inst,
                           const fs::path &libraries) {
  // Java is settled before the loop, so all steps run on the same one and a failure to provide it
  // comes before the first step has changed anything.
  const fs::path java =
      java::ensure_store_java(run.store, java::java_requirement(run.game_version));
  const std::vector<Processor> processors = install::collect_client_entries(profile.processors);
  const std::set<fs::path> verified =
      verified_library_paths(profile.libraries, installer_version.libraries, libraries);
  // Counted after the filter, so server-only steps do not show in the progress. With n = 3 the
  // first step reports 0 of 3 done and reads "(1/3)"; the call after the loop reports 3 of 3.
  const std::size_t n = processors.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Checked at the top of each round, so a cancel between two steps takes effect before the next
    // program is started.
    run.progress.check_cancelled();
    const ResolvedProcessor resolved =
        resolve_processor_classpath(processors[i], variables, libraries);
    // The mappings task is recognised on the resolved form and handled by the launcher itself. No
    // downloaded program runs in this branch, which is why the class path check sits only in the
    // other one.
    if (is_download_mojmaps_task(resolved)) {
      install::emit_install_progress(run.progress, i, n,
                                     "fetching verified Mojang mappings through cache and mirrors");
      fetch_client_mappings(run.store, resolved, run.game_version, libraries, run.cancel);
    } else {
      install::emit_install_progress(
          run.progress, i, n, fmt::format("running {} ({}/{})", resolved.main_class, i + 1, n));
      require_verified_classpath(resolved, verified);
      run_installer_step(java, resolved, inst, run.kind, run.build, run.cancel);
    }
    // Covers both branches, and comes before the next round because a later step may read what
    // this one wrote. A wrong output then stops the install where it arose.
    verify_processor_outputs(resolved, inst);
  }
  install::emit_install_progress(run.progress, n, n, "finishing the install");
}

install::Version merge_with_natives(const ForgeRun &run, const install::Version &installer_version,
                                    const fs::path &inst) {
  install::Version merged =
      install::merge_version_json(installer_version, run.game_version, run.store.platform);
  const fs::path natives = inst / "natives";
  try {
    // Old natives are cleared so that files from an earlier install do not mix with the new set.
    // The nofollow removal takes away a link itself and leaves what it points to alone.
    core::remove_tree_nofollow(natives);
  } catch (const std::exception &) {
    // A folder that cannot be removed is filled over.
  }
  install::extract_natives(merged, run.store, run.store.platform, install::FeatureFlags{}, natives);
  return merged;
}

} // namespace

// The order of the steps matters: the build leads to the installer, the installer to the profile,
// and the libraries have to be placed before the processors run on them. The record and the
// natives come last, so an install that fails in a processor does not reach the point of writing
// its record.
install::Version install_forge(const store::Store &store, const install::Spec &spec,
                               const install::Version &game_version,
                               const install::ProgressContext &progress, install::ForgeKind kind) {
  ForgeRun run{store,
               spec,
               game_version,
               progress,
               kind,
               install::to_string(install::loader_kind(kind)),
               progress.token(),
               {}};
  install::emit_install_progress(progress, 0, 1,
                                 fmt::format("finding the newest {} build", run.word));
  run.build = choose_build(run);
  install::emit_install_progress(
      progress, 0, 1, fmt::format("{} {}: downloading the installer", run.word, run.build));
  const Installer downloaded = download_installer(run);
  const fs::path &installer = downloaded.path;
  // The profile drives the processors, while the version file is what is later merged with the
  // game's own. Both bring libraries, which is why the next steps take the pair.
  const auto [profile, installer_version] = read_install_profile(installer);
  fetch_libraries(run, profile, installer_version);

  const fs::path inst = install::instance_dir_for_spec(store, spec);
  const fs::path libraries = inst / "libraries";
  place_libraries(run, profile, installer_version, installer, libraries);
  const ProcessorVariables variables = client_variables(run, profile, installer, inst, libraries);
  run_client_processors(run, profile, installer_version, variables, inst, libraries);

  install::ForgeSetup setup;
  setup.libraries = record_path_text(libraries);
  // Has to follow the processors, because it looks for the MC_EXTRA file on disk and a processor
  // may be what creates it.
  setup.extra_classpath = forge_extra_classpath(variables, inst);
  setup.include_client_jar = profile.processors.empty();
  setup.installer_url = downloaded.url;
  setup.build = run.build;
  install::write_forge_setup(store, spec, setup);

  install::Version merged = merge_with_natives(run, installer_version, inst);
  core::logger("install")->info("installed kind={} build={}", run.word, run.build);
  return merged;
}

} // namespace tolva::loader::forge
