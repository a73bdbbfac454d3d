/*
 * Produces what an OptiFine launch needs from the downloaded jar: a client patched by a child Java
 * process, the launch wrapper unpacked from the jar, and a version file naming both. The wrapper
 * version returned by the extraction is passed to the version file, where it must give the same
 * library path the extraction wrote to. Without a carried wrapper, the version file names the
 * stock one instead.
 */
#include "loader/optifine/patch.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/unicode.hpp"
#include "core/zip.hpp"
#include "failure_catalogue.hpp"
#include "install/spec.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tolva::loader::optifine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view wrapper_prefix = "launchwrapper-of-";
constexpr std::string_view jar_suffix = ".jar";

// Only the launch wrapper entry is read; real ones are a few dozen kilobytes.
constexpr std::uint64_t wrapper_read_limit = std::uint64_t{256} << 20;

// Uses lstat, so a symbolic link at the path does not count, whatever it points to. A missing path
// or any other lstat failure also gives false.
bool is_regular_no_follow(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The OS error as it is: folder creation and removal carry no context here.
void create_folders(const fs::path &folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    throw OsError(ec, ec.message());
  }
}

// Removes a file or link at `path` (a missing one is fine), never following it.
void unlink_if_present(const fs::path &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw_errno();
  }
}

std::string clean_output(std::string_view bytes) {
  return core::trim(core::decode_utf8_lossy(bytes));
}

bool is_launchwrapper_entry(std::string_view name) {
  // Names with a slash of either kind are rejected, so only entries at the top level of the jar
  // match.
  return name.size() > 16 && name.starts_with(wrapper_prefix) && name.ends_with(jar_suffix) &&
         name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

std::string launchwrapper_version(std::string_view name) {
  // Repeated prefixes and suffixes are all removed: "launchwrapper-of-2.3.jar" and
  // "launchwrapper-of-2.3.jar.jar" both give "2.3".
  while (name.starts_with(wrapper_prefix)) {
    name.remove_prefix(wrapper_prefix.size());
  }
  while (name.ends_with(jar_suffix)) {
    name.remove_suffix(jar_suffix.size());
  }
  return std::string(name);
}

Json library_without_download(const std::string &name) {
  Json library = Json::object();
  library["downloads"] = Json{{"artifact", Json{{"url", ""}}}};
  library["name"] = name;
  return library;
}

} // namespace

fs::path place_inside(const fs::path &root, std::string_view relative) {
  // Splits at the last slash: "a/b/c.jar" becomes folder "a/b" and leaf "c.jar". Without a slash
  // the whole text is the leaf and the folder is empty. The leaf must pass the plain name check
  // before it is appended to the resolved folder.
  const auto slash = relative.rfind('/');
  const std::string_view leaf =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
  if (!install::is_plain_name(leaf)) {
    core::resolve_inside(root, relative); // names the reason when the text leaves the root
    fail("{} is not a file name", leaf);
  }
  return core::resolve_inside(root, folder) / std::string(leaf);
}

void run_optifine_patcher(const fs::path &java, const fs::path &optifine_jar,
                          const fs::path &client_jar, const fs::path &output_jar,
                          const core::CancelToken *cancel) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined is reported as missing too,
  // instead of throwing a filesystem error.
  if (!fs::is_regular_file(client_jar, ec)) {
    fail("the vanilla client jar is missing: {}", client_jar.string());
  }
  create_folders(output_jar.parent_path());
  // A jar left by an earlier install must not pass for this run's output.
  unlink_if_present(output_jar);

  core::ProcessOptions options;
  options.program = java.native();
  // The first argument repeats the program path, as argv[0]. The OptiFine jar appears twice: as
  // the class path that holds the patcher, and as the patcher's second input, between the client
  // jar and the output path.
  options.args = {java.native(),         "-cp",
                  optifine_jar.native(), "optifine.Patcher",
                  client_jar.native(),   optifine_jar.native(),
                  output_jar.native()};
  options.null_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;

  core::ProcessOutput output;
  core::ExitStatus status;
  with_context("running optifine.Patcher", [&] {
    core::Process child = core::Process::spawn(options);
    // Declared after the child so that it is destroyed first; its callback holds a reference to
    // the child.
    core::CancelToken::Registration kill_on_cancel;
    if (cancel) {
      kill_on_cancel = cancel->on_cancel([&child] { child.kill_group(SIGKILL); });
    }
    // Output is drained before waiting, since a child blocked on a full pipe would never exit.
    output = child.read_all();
    status = child.wait();
  });
  if (cancel) {
    // Checked before the exit status, because a child killed by the cancel would otherwise be
    // reported as a failed patch.
    cancel->throw_if_cancelled();
  }
  // A successful exit is not enough: the output must exist as a regular file, and the earlier
  // unlink means it came from this run.
  if (!status.success() || !is_regular_no_follow(output_jar)) {
    throw failures::optifine_patch_failed(clean_output(output.err), clean_output(output.out));
  }
}

std::optional<std::string> extract_launchwrapper(const fs::path &optifine_jar,
                                                 const fs::path &libraries) {
  with_context(fmt::format("opening {}", optifine_jar.string()),
               [&] { core::open_regular_file(optifine_jar); });
  core::ZipReader jar = with_context("reading the OptiFine jar", [&] {
    return core::ZipReader(optifine_jar, core::ExtractLimits{wrapper_read_limit, true});
  });

  std::optional<std::string> entry_name;
  // The first matching entry wins. Finding none is no failure, and nothing is written in that
  // case.
  for (const auto &entry : jar.entries()) {
    if (!entry.is_directory() && is_launchwrapper_entry(entry.name)) {
      entry_name = entry.name;
      break;
    }
  }
  if (!entry_name) {
    return std::nullopt;
  }
  // The version comes from an entry name inside the jar, so the path built from it goes through
  // place_inside. Version "2.3" gives "optifine/launchwrapper-of/2.3/launchwrapper-of-2.3.jar".
  std::string version = launchwrapper_version(*entry_name);
  const fs::path target = place_inside(
      libraries, fmt::format("optifine/launchwrapper-of/{0}/launchwrapper-of-{0}.jar", version));
  create_folders(target.parent_path());

  // Opened before the old target is unlinked, so an entry that cannot be opened leaves an earlier
  // wrapper in place.
  core::ZipEntryStream source = jar.open_entry(*entry_name);
  core::UniqueFd file = with_context(fmt::format("writing {}", target.string()), [&] {
    unlink_if_present(target);
    // O_EXCL makes the open fail if anything has reappeared at the path since the unlink, so the
    // bytes go only into a newly created file.
    core::UniqueFd fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      throw_errno();
    }
    return fd;
  });
  core::write_entry(source, std::move(file), target);
  return version;
}

Json build_optifine_version_json(const Build &build,
                                 const std::optional<std::string> &launchwrapper_version) {
  Json libraries = Json::array();
  libraries.push_back(library_without_download(optifine_coordinate(build)));
  if (launchwrapper_version) {
    // Name "optifine:launchwrapper-of:2.3" corresponds in Maven layout to the path the extraction
    // used; change the two together.
    libraries.push_back(library_without_download(
        fmt::format("optifine:launchwrapper-of:{}", *launchwrapper_version)));
  } else {
    libraries.push_back(Json{{"name", "net.minecraft:launchwrapper:1.12"}});
  }
  Json version = Json::object();
  // The launch wrapper set as main class below reads --tweakClass to find the class that hooks
  // OptiFine in, so these two settings depend on each other.
  version["arguments"] = Json{{"game", Json::array({"--tweakClass", "optifine.OptiFineTweaker"})}};
  // Game "1.20.1" with build "HD_U_I6" gives "1.20.1-OptiFine_HD_U_I6".
  version["id"] = fmt::format("{}-OptiFine_{}", build.mcversion, optifine_build_name(build));
  version["inheritsFrom"] = build.mcversion;
  version["libraries"] = std::move(libraries);
  version["mainClass"] = "net.minecraft.launchwrapper.Launch";
  return version;
}

} // namespace tolva::loader::optifine
