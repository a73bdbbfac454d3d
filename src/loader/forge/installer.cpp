/*
 * Reads a Forge or NeoForge installer jar as a plain archive and turns its parts into values and
 * files. The JSON record tables describe the install profile, which is parsed first because it
 * names the entry that holds the loader's version file. Single data entries are written out under
 * flattened names, and the tree below "maven/" is written with its folders kept. Both resolve
 * their target inside the given folder before writing. The manifest reader works on any jar and
 * gives the class to start.
 */
#include "loader/forge/installer.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "core/zip.hpp"
#include "loader/loader.hpp"

#include <fcntl.h>

namespace tolva::loader::forge {

namespace fs = std::filesystem;

namespace {

// Profiles may name an entry as `/version.json`, while archive entries are stored without the
// leading slash. An exact-name lookup would miss it, so `/version.json` becomes `version.json`. A
// name of slashes alone becomes empty.
std::string_view without_leading_slashes(std::string_view name) {
  while (!name.empty() && name.front() == '/') {
    name.remove_prefix(1);
  }
  return name;
}

// The entry named exactly `name`, or "installer has no {name}" over the
// reader's error.
core::ZipEntryStream open_installer_entry(core::ZipReader &zip, std::string_view name,
                                          const std::string &message) {
  return with_context(message, [&] { return zip.open_entry(name); });
}

// A jar manifest is a few lines; anything recorded as larger is no manifest.
constexpr std::uint64_t max_jar_manifest_bytes = 1 << 20;

// Streams an entry into a new file renamed over `target`, so a target that
// is a hard link into the store is replaced, never written through.
void stream_entry_to(core::ZipEntryStream &entry, const fs::path &target) {
  core::replace_with_entry(entry, target);
}

// The callback holds a reference to the entry, so the entry must stay alive until the parser has
// finished pulling from it.
json::Pull entry_pull(core::ZipEntryStream &entry) {
  return [&entry](char *buffer, std::size_t capacity) { return entry.read(buffer, capacity); };
}

} // namespace

// The table is a function-local static, built once on first use and then shared by later parses. A
// data value must give "client", the side the install resolves, while "server" may be left out.
const json::Record<SideValue> &json_record(json::Tag<SideValue>) {
  static const json::Record<SideValue> record{"SideValue",
                                              json::required("client", &SideValue::client),
                                              json::defaulted("server", &SideValue::server)};
  return record;
}

// "sides" is optional rather than defaulted, so an absent list, which means every side, stays
// distinct from an empty one. Without "jar" there is nothing to run, so it is required.
const json::Record<Processor> &json_record(json::Tag<Processor>) {
  static const json::Record<Processor> record{"Processor",
                                              json::optional("sides", &Processor::sides),
                                              json::required("jar", &Processor::jar),
                                              json::defaulted("classpath", &Processor::classpath),
                                              json::defaulted("args", &Processor::args),
                                              json::defaulted("outputs", &Processor::outputs)};
  return record;
}

// "processors" and "libraries" may be missing and then come out empty, which is how a profile
// without steps reaches the installer flow. "json" is required because read_install_profile needs
// it to find the second entry.
const json::Record<InstallProfile> &json_record(json::Tag<InstallProfile>) {
  static const json::Record<InstallProfile> record{
      "InstallProfile",
      json::required("version", &InstallProfile::version),
      json::required("minecraft", &InstallProfile::minecraft),
      json::required("json", &InstallProfile::json),
      json::optional("path", &InstallProfile::path),
      json::defaulted("data", &InstallProfile::data),
      json::defaulted("processors", &InstallProfile::processors),
      json::defaulted("libraries", &InstallProfile::libraries)};
  return record;
}

std::pair<InstallProfile, install::Version> read_install_profile(const fs::path &installer_jar) {
  core::ZipReader zip(installer_jar);
  // The lambda limits the life of the first entry stream, which is closed before the second entry
  // is opened from the same reader.
  InstallProfile profile = [&] {
    core::ZipEntryStream entry =
        open_installer_entry(zip, "install_profile.json",
                             "installer has no install_profile.json (pre-1.13 installers do not)");
    return with_context("parsing install_profile.json",
                        [&] { return json::read_stream<InstallProfile>(entry_pull(entry)); });
  }();
  const std::string name(without_leading_slashes(profile.json));
  core::ZipEntryStream entry =
      open_installer_entry(zip, name, fmt::format("installer has no {}", name));
  install::Version version = with_context("parsing the installer's version JSON",
                                          [&] { return install::read_version_stream(entry); });
  return {std::move(profile), std::move(version)};
}

install::Version read_installer_version(const fs::path &installer_jar) {
  // Goes through the full read because the version file's name is known only from the profile. A
  // jar whose profile does not parse therefore fails here as well.
  return read_install_profile(installer_jar).second;
}

std::string read_jar_main_class(const fs::path &jar) {
  core::ZipReader zip(jar);
  std::string text = with_context(fmt::format("{} has no manifest", jar.string()), [&] {
    return zip.read_small("META-INF/MANIFEST.MF", max_jar_manifest_bytes);
  });
  std::string unfolded;
  unfolded.reserve(text.size());
  // Line ends are unified first, so the joining pass has one pattern to look for. `Main-Class:
  // net.exam\r\n ple.Main` first loses its `\r`, then its newline and space, and ends as
  // `Main-Class: net.example.Main`.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    unfolded.push_back(text[i]);
  }
  std::string joined;
  joined.reserve(unfolded.size());
  for (std::size_t i = 0; i < unfolded.size(); ++i) {
    if (unfolded[i] == '\n' && i + 1 < unfolded.size() && unfolded[i + 1] == ' ') {
      // Steps onto the space, and the loop's own increment then moves past it, so neither the
      // newline nor the space reaches the joined text.
      ++i;
      continue;
    }
    joined.push_back(unfolded[i]);
  }
  for (const std::string_view line : core::split_lines(joined)) {
    if (line.starts_with("Main-Class:")) {
      // 11 is the length of `Main-Class:`. The blank after the colon is part of the value at this
      // point and is trimmed below.
      std::string_view value = line.substr(11);
      const auto first = value.find_first_not_of(" \t\r\n\f\v");
      if (first == std::string_view::npos) {
        return {};
      }
      const auto last = value.find_last_not_of(" \t\r\n\f\v");
      return std::string(value.substr(first, last - first + 1));
    }
  }
  fail("{} declares no Main-Class", jar.string());
}

fs::path extract_installer_entry(const fs::path &installer_jar, std::string_view entry_name,
                                 const fs::path &target_folder) {
  core::ZipReader zip(installer_jar, core::ExtractLimits{.within_recorded_total = true});
  const std::string name(without_leading_slashes(entry_name));
  core::ZipEntryStream entry =
      open_installer_entry(zip, name, fmt::format("installer has no {}", name));
  // Folders are folded into the name so that the result is one file directly in the target folder:
  // `data/client.lzma` is written as `data_client.lzma`. The lookup above still uses the
  // unflattened name.
  std::string file = name;
  for (char &c : file) {
    if (c == '/') {
      c = '_';
    }
  }
  core::create_dirs(target_folder);
  // The flattened name is one component; resolving it still refuses "..",
  // a backslash or a link that leads out of the folder.
  const fs::path target = core::resolve_inside(target_folder, file);
  // A name that resolves to the folder itself leaves no file to write, and replacing the target
  // would then aim at the folder.
  if (target == target_folder) {
    fail("installer entry {} has no file name", name);
  }
  stream_entry_to(entry, target);
  return target;
}

std::optional<std::vector<std::string>> clean_entry_components(std::string_view name) {
  // Installers are zipped on any system. Links are looked at when the
  // cleaned name is joined under the libraries folder.
  const auto cleaned = core::try_confine(name, core::archive_name);
  if (!cleaned) {
    return std::nullopt;
  }
  return std::vector<std::string>(cleaned->begin(), cleaned->end());
}

std::uint64_t extract_installer_maven(const fs::path &installer_jar, const fs::path &libraries) {
  core::ZipReader zip(installer_jar, core::ExtractLimits{.within_recorded_total = true});
  std::uint64_t written = 0;
  for (const core::ZipEntryInfo &info : zip.entries()) {
    // Folder entries are recognised by a trailing separator of either kind. They need no handling
    // of their own, since parent folders are made when a file is written.
    if (info.name.empty() || info.name.back() == '/' || info.name.back() == '\\') {
      continue;
    }
    auto parts = clean_entry_components(info.name);
    // At least two components are needed, so a plain file called `maven` is passed over. The test
    // uses the cleaned parts, so `./maven/a.jar` counts as lying below `maven` too.
    if (!parts || parts->size() < 2 || parts->front() != "maven") {
      continue;
    }
    std::string rest;
    for (std::size_t i = 1; i < parts->size(); ++i) {
      // Rebuilds the path without its first component: `maven/net/a/b.jar` gives `net/a/b.jar`.
      // The slash is added from the second kept part on, so the result stays relative.
      rest += (i > 1 ? "/" : "") + (*parts)[i];
    }
    // The cleaned name cannot climb out; this also refuses a link on the way.
    const fs::path target = core::resolve_inside(libraries, rest);
    // Comes after resolve_inside, so no folder is created for an entry whose target is refused.
    core::create_dirs(target.parent_path());
    core::ZipEntryStream entry = zip.open_entry(info);
    stream_entry_to(entry, target);
    ++written;
  }
  return written;
}

} // namespace tolva::loader::forge
