// The processors of a Forge or NeoForge install profile: the variable map
// built from the profile's data, each processor resolved into a Java command
// line, run as a child process (argument vector, never a shell) and its
// declared outputs checked; and the profile's libraries placed in the
// instance's libraries folder where the processors look for them.
//
// Every path a profile names (a Maven coordinate, a data entry, an output, a
// library) is kept inside the folder it belongs to.
#pragma once

#include "install/library.hpp"
#include "loader/forge/installer.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {
class CancelToken;
}

namespace tolva::loader::forge {

using ProcessorVariables = std::map<std::string, std::string>;

struct ResolvedProcessor {
  std::string main_class;
  std::vector<std::filesystem::path> classpath; // the processor's jar first
  std::vector<std::string> args;
  std::map<std::string, std::string> outputs; // file -> expected SHA-1

  bool operator==(const ResolvedProcessor &) const = default;
};

// `libraries` joined with the Maven path of `coordinate`, refused (UnsafePath)
// when that path would leave the folder; none for a coordinate without a
// Maven path.
std::optional<std::filesystem::path> library_path_inside(const std::filesystem::path &libraries,
                                                         std::string_view coordinate);

// The profile's data for one side: empty values skipped, 'quoted' values
// unquoted, "/entry" values extracted from the installer into `scratch`,
// "[coordinate]" values turned into library paths. Fails with "bad coordinate
// in data.{}: {}" or the installer's "installer has no {}".
ProcessorVariables resolve_install_data(const InstallProfile &profile, std::string_view side,
                                        const std::filesystem::path &libraries,
                                        const std::filesystem::path &installer_jar,
                                        const std::filesystem::path &scratch);

// A whole "[coordinate]" argument becomes its library path ("bad inline
// coordinate {}"); otherwise each "{NAME}" is replaced from the map, values
// never scanned again ("unresolved placeholder {NAME} in processor argument
// {arg}").
std::string resolve_processor_argument(std::string_view argument,
                                       const ProcessorVariables &variables,
                                       const std::filesystem::path &libraries);

// Main class (from the jar's manifest), class path, arguments and outputs.
// Fails with "bad processor jar {}", "bad classpath coordinate {}", the
// manifest's messages or an argument's.
ResolvedProcessor resolve_processor_classpath(const Processor &processor,
                                              const ProcessorVariables &variables,
                                              const std::filesystem::path &libraries);

// The installer's own download of the game's client mappings, which the
// launcher does itself from verified data instead.
bool is_download_mojmaps_task(const ResolvedProcessor &processor);

// Where the mappings must go, after checking that the step asks for the
// client mappings of exactly this game version, unsanitised, at a plain path
// inside the libraries folder with no link on the way.
std::filesystem::path mojang_mappings_task(const ResolvedProcessor &processor,
                                           std::string_view game_version_id,
                                           const std::filesystem::path &libraries);

// Runs one processor with `java` in `working_folder`, its output captured;
// a non-zero exit fails with "{main} exited exit code: {n}\n  stdout: ...\n
// stderr: ...". A cancel kills the child's process group and throws Cancelled.
void run_forge_processors(const std::filesystem::path &java, const ResolvedProcessor &processor,
                          const std::filesystem::path &working_folder,
                          const core::CancelToken *cancel = nullptr);

// Each declared output must be a regular file inside `root`, and one with an
// expected value of 40 characters (quotes removed) must match its SHA-1; a
// failure is the installer's data refused, its entry naming the processor
// and the file. Returns how many hashes were compared.
std::size_t verify_processor_outputs(const ResolvedProcessor &processor,
                                     const std::filesystem::path &root);

struct MaterialisedLibraries {
  std::uint64_t present = 0; // there already, or placed now
  std::uint64_t missing = 0; // their store file is not there
};

// Places each library's stored file under its Maven path in `libraries`
// (a hard link, a copy when linking fails); a target that is already that
// file is kept, anything else there is replaced.
MaterialisedLibraries materialise_profile_libraries(const std::vector<install::Library> &libraries,
                                                    const std::filesystem::path &store_dir,
                                                    const std::filesystem::path &libraries_dir);

// Decoded lossily, one line per line, cut to the first and last 16 lines
// around " | … | " when longer than 32, and to 8192 characters.
std::string summarise_process_output(std::string_view bytes);
std::vector<std::string> collect_path_strings(const std::vector<std::filesystem::path> &paths);

} // namespace tolva::loader::forge
