/*
 * Finds Java programs by running them. Candidate paths are gathered from the environment, the
 * given folders and the vendor folders without asking whether they exist; one shared walk then
 * resolves each, drops missing files and repeats, and hands the rest to a probe, which boils
 * standard error down to a banner and that to a major version. The two lookups differ in the
 * callback they give the walk: one collects everything and sorts, the other stops at the first
 * fit. Failures during the walk shorten the result instead of reaching the caller.
 */
#include "java/discovery.hpp"

#include "core/config.hpp"
#include "core/process.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

namespace tolva::java {

namespace fs = std::filesystem;

const json::Record<JavaInstallation> &json_record(json::Tag<JavaInstallation>) {
  using J = JavaInstallation;
  static const json::Record<J> record{"JavaInstallation", json::required("path", &J::path),
                                      json::required("major", &J::major),
                                      json::required("banner", &J::banner)};
  return record;
}

namespace {

// One field: an optional "+", then at least one ASCII digit, no overflow.
std::optional<std::uint32_t> parse_field(std::string_view field) {
  // std::from_chars takes no leading plus sign, so one is dropped here; with "++8" the second one
  // stays and the field is refused.
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
  }
  if (field.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops quietly at the first character that is not a digit, so the end has to be
  // compared as well: "17abc" parses as 17 but leaves "abc" over. Overflow comes back as an error
  // code.
  if (error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

bool is_separator(char c) { return c == '.' || c == '-' || c == '_'; }

} // namespace

std::optional<std::uint32_t> parse_java_major(std::string_view banner) {
  const auto open = banner.find('"');
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view version = banner.substr(open + 1);
  // Without a closing quote find gives npos, and substr then keeps the whole rest of the text.
  version = version.substr(0, version.find('"'));
  const auto first_end = std::find_if(version.begin(), version.end(), is_separator);
  const auto first = parse_field(std::string_view(version.begin(), first_end));
  if (!first) {
    return std::nullopt;
  }
  // "17.0.9" ends here with 17. "1.8.0_392" has the first field 1, so the rest "8.0_392" is cut at
  // its first separator and gives 8.
  if (*first != 1) {
    return first;
  }
  // A version of just "1" has no second field, and stepping past its end below would be out of
  // range. "1." passes this test, leaves an empty rest and fails in parse_field.
  if (first_end == version.end()) {
    return std::nullopt;
  }
  const auto rest = std::string_view(first_end + 1, version.end());
  const auto second_end = std::find_if(rest.begin(), rest.end(), is_separator);
  return parse_field(std::string_view(rest.begin(), second_end));
}

std::string java_banner(std::string_view standard_error) {
  // The lines are views into this string, so it has to stay alive until the chosen one is copied
  // out by trim.
  const std::string text = core::decode_utf8_lossy(standard_error);
  const std::vector<std::string_view> lines = core::split_lines(text);
  for (const std::string_view line : lines) {
    if (line.find("version \"") != std::string_view::npos) {
      return core::trim(line);
    }
  }
  // No output gives an empty banner, which parse_java_major turns down for want of a quote.
  return lines.empty() ? std::string() : core::trim(lines.front());
}

std::chrono::milliseconds java_probe_limit() {
  return core::timeout("java_probe", std::chrono::seconds(15));
}

std::optional<JavaInstallation> java_version_probe(const fs::path &program,
                                                   std::chrono::milliseconds limit) {
  core::ProcessOptions options;
  // A bare name would be looked up on PATH; the probe runs exactly this file.
  options.program = program.is_absolute() || program.has_parent_path()
                        ? program.native()
                        : (fs::path(".") / program).native();
  options.args = {options.program, "-version"};
  options.null_stdin = true;
  core::RunResult result;
  // A program that cannot be started is an ordinary outcome while trying candidates, so it becomes
  // an empty result.
  try {
    result = core::run_capture(options, limit);
  } catch (const std::exception &) {
    return std::nullopt;
  }
  if (result.timed_out) {
    return std::nullopt;
  }
  // The version text is read from standard error, and the exit status plays no part: a parsable
  // banner alone makes the program count as a Java.
  std::string banner = java_banner(result.err);
  const auto major = parse_java_major(banner);
  if (!major) {
    return std::nullopt;
  }
  return JavaInstallation{program, *major, std::move(banner)};
}

void java_candidate_in(std::vector<fs::path> &candidates, const fs::path &folder) {
  candidates.push_back(folder / "bin" / java_program_name);
  candidates.push_back(folder / "jre.bundle/Contents/Home/bin" / java_program_name);
  candidates.push_back(folder / "Contents/Home/bin" / java_program_name);
}

std::vector<fs::path> subdirectories(const fs::path &folder) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) {
    return out;
  }
  // A failed step ends the listing, and the folders gathered before it are still returned.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      break;
    }
    std::error_code status_error;
    // The entry's own type: a link to a Java home is not a subfolder.
    if (it->symlink_status(status_error).type() == fs::file_type::directory && !status_error) {
      out.push_back(it->path());
    }
  }
  return out;
}

DiscoveryPlaces system_places() {
  return DiscoveryPlaces{core::process_env, {fs::path("/usr/lib/jvm")}};
}

namespace {

bool valid_utf8(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const auto step = core::decode_utf8_next(text, offset);
    if (!step.valid) {
      return false;
    }
    offset += step.length;
  }
  return true;
}

std::optional<std::string> env_text(const DiscoveryPlaces &places, const char *name) {
  // Places without a lookup function stand for an empty environment; calling an empty
  // std::function would throw.
  if (!places.env) {
    return std::nullopt;
  }
  auto value = places.env(name);
  if (!value || !valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::vector<fs::path> java_candidates(const std::vector<fs::path> &extra_folders,
                                      const DiscoveryPlaces &places) {
  std::vector<fs::path> candidates;
  if (const auto home = env_text(places, "JAVA_HOME")) {
    candidates.push_back(fs::path(*home) / "bin" / java_program_name);
  }
  if (const auto path = env_text(places, "PATH")) {
    std::string_view rest = *path;
    // Cuts the text at each colon: "/usr/bin::bin" gives "/usr/bin", "" and "bin", of which the
    // first is kept. The npos test has to come before the advance, because npos + 1 wraps to 0 and
    // the loop would then never end.
    while (true) {
      const auto end = rest.find(':');
      const fs::path entry(std::string(rest.substr(0, end)));
      // An empty or relative entry would name whatever the current folder
      // holds; discovery only trusts absolute places.
      if (entry.is_absolute()) {
        candidates.push_back(entry / java_program_name);
      }
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end + 1);
    }
  }
  // The second level is what finds provisioned runtimes, which lie at platform/component below the
  // runtimes folder, for example linux/java-runtime-gamma/bin/java. The first level serves a Java
  // home put directly into the folder.
  for (const auto &extra : extra_folders) {
    for (const auto &first : subdirectories(extra)) {
      java_candidate_in(candidates, first);
      for (const auto &second : subdirectories(first)) {
        java_candidate_in(candidates, second);
      }
    }
  }
  for (const auto &vendor : places.vendors) {
    for (const auto &home : subdirectories(vendor)) {
      candidates.push_back(home / "bin" / java_program_name);
      candidates.push_back(home / "Contents/Home/bin" / java_program_name);
    }
  }
  return candidates;
}

namespace {

// Probes each existing candidate once per canonical path, in candidate order,
// until `keep` says to stop. Never fails: a failure ends the walk.
template <typename Keep>
void walk_installations(const std::vector<fs::path> &extra_folders, const DiscoveryPlaces &places,
                        const JavaProbe &probe, Keep &&keep) {
  try {
    std::set<fs::path> seen;
    const auto limit = java_probe_limit();
    for (const auto &candidate : java_candidates(extra_folders, places)) {
      std::error_code error;
      // Resolves links, so a PATH entry and JAVA_HOME that lead to the same program compare equal
      // in `seen`. A candidate that does not exist fails here and is skipped.
      fs::path canonical = fs::canonical(candidate, error);
      if (error || !fs::is_regular_file(canonical, error) || error) {
        continue;
      }
      // The path is recorded before the probe runs, so a program that fails its probe is not tried
      // again under another name.
      if (!seen.insert(canonical).second) {
        continue;
      }
      if (auto installation = probe(canonical, limit)) {
        if (!keep(std::move(*installation))) {
          return;
        }
      }
    }
  } catch (const std::exception &) {
    // Discovery never fails; what was found so far is the answer.
  }
}

} // namespace

std::vector<JavaInstallation> find_java_installations(const std::vector<fs::path> &extra_folders,
                                                      const DiscoveryPlaces &places,
                                                      const JavaProbe &probe) {
  std::vector<JavaInstallation> found;
  // Returning true each time lets the walk reach the last candidate.
  walk_installations(extra_folders, places, probe, [&](JavaInstallation installation) {
    found.push_back(std::move(installation));
    return true;
  });
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.major < b.major; });
  return found;
}

std::optional<JavaInstallation> first_java_of_major(std::uint32_t major,
                                                    const std::vector<fs::path> &extra_folders,
                                                    const DiscoveryPlaces &places,
                                                    const JavaProbe &probe) {
  // The stable sort by major keeps candidate order within one major, so the
  // first candidate of this major is the one the full listing would give.
  std::optional<JavaInstallation> fit;
  walk_installations(extra_folders, places, probe, [&](JavaInstallation installation) {
    if (installation.major != major) {
      return true;
    }
    fit = std::move(installation);
    return false;
  });
  return fit;
}

} // namespace tolva::java
