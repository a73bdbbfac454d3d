/*
 * Checks and normalizes the single values of a profile against fixed tables. Failures of the key,
 * loader, hash and path checks are thrown, while JVM arguments that do not pass are left out of
 * the filtered list. Each check trims its input first, except allowed_jvm_arg, which expects
 * trimmed text and gets it from filter_jvm_args. The functions share no mutable state, so they can
 * be called in any order, but resolve_inside_instance expects a path that validate_profile_path
 * has returned.
 */
#include "client_profile/rules.hpp"

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "install/loader_kind.hpp"
#include "instances/write_guard.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <system_error>

namespace tolva::client_profile {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_server_key_bytes = 120;
constexpr std::size_t max_profile_path_bytes = 260;
constexpr std::size_t max_jvm_arg_bytes = 96;

// Entries must be lower case, because the path is lower-cased before the lookup. Raise the array
// size with each new entry; a size larger than the list would add empty entries.
constexpr std::array<std::string_view, 4> root_files = {"options.txt", "optionsof.txt",
                                                        "optionsshaders.txt", "servers.dat"};

constexpr std::array<std::string_view, 7> top_folders = {
    "mods", "config", "kubejs", "scripts", "shaderpacks", "resourcepacks", "defaultconfigs"};

// Lower case and without the dot, as the extension is cut and folded before the lookup.
constexpr std::array<std::string_view, 15> blocked_extensions = {
    "sh",  "so",  "dylib", "exe", "bat", "cmd", "ps1", "dll",
    "vbs", "msi", "com",   "scr", "pif", "hta", "lnk"};

constexpr std::array<std::string_view, 17> fixed_jvm_args = {
    "-XX:+UseZGC",
    "-XX:+UseG1GC",
    "-XX:+UseNUMA",
    "-XX:+ZGenerational",
    "-XX:+AlwaysPreTouch",
    "-XX:+UseShenandoahGC",
    "-XX:+DisableExplicitGC",
    "-XX:+UseCompressedOops",
    "-XX:+PerfDisableSharedMem",
    "-XX:+OptimizeStringConcat",
    "-XX:+ParallelRefProcEnabled",
    "-XX:+UseStringDeduplication",
    "-XX:+UnlockExperimentalVMOptions",
    "-Djava.net.preferIPv4Stack=true",
    "-Dfml.ignorePatchDiscrepancies=true",
    "-Dfml.ignoreInvalidMinecraftCertificates=true",
    "-Dminecraft.applet.TargetDirectory=.",
};

// "-XX:" options whose value is a short positive number.
struct DigitOption {
  std::string_view name;
  // Limits the value through its length: 2 digits allow 1 to 99, 4 digits allow 1 to 9999.
  std::size_t max_digits;
};

constexpr std::array<DigitOption, 13> digit_options = {{
    {"SurvivorRatio", 2},
    {"ConcGCThreads", 2},
    {"G1NewSizePercent", 2},
    {"G1ReservePercent", 2},
    {"ParallelGCThreads", 2},
    {"G1HeapWastePercent", 2},
    {"G1MaxNewSizePercent", 2},
    {"G1MixedGCCountTarget", 2},
    {"MaxTenuringThreshold", 2},
    {"G1MixedGCLiveThresholdPercent", 2},
    {"InitiatingHeapOccupancyPercent", 2},
    {"G1RSetUpdatingPauseTimePercent", 2},
    {"MaxGCPauseMillis", 4},
}};

constexpr std::array<std::string_view, 6> heap_region_sizes = {"1M", "2M",  "4M",
                                                               "8M", "16M", "32M"};

constexpr std::string_view xx_prefix = "-XX:";
constexpr std::string_view gc_interval_prefix = "-Dsun.rmi.dgc.server.gcInterval=";

template <std::size_t N>
bool contains(const std::array<std::string_view, N> &table, std::string_view value) {
  // Compares exact bytes, so a caller that wants to ignore case must fold the value first.
  return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A positive decimal without a leading zero, `min` to `max` digits long.
bool is_plain_number(std::string_view text, std::size_t min, std::size_t max) {
  // `min` must be at least 1, since the size test is what keeps front() off an empty text. A lone
  // "0" is refused like any other leading zero.
  return text.size() >= min && text.size() <= max && text.front() != '0' &&
         std::all_of(text.begin(), text.end(), is_digit);
}

// Lower case only; the hash is folded before it is tested.
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// White space, NUL and the characters a shell or a quoting layer reads.
bool is_forbidden_in_jvm_arg(char32_t c) {
  switch (c) {
  case U'\0':
  case U'"':
  case U'$':
  case U'&':
  case U'\'':
  case U';':
  case U'<':
  case U'>':
  case U'\\':
  case U'`':
  case U'|':
    return true;
  default:
    return core::is_white_space(c);
  }
}

// Takes the text after "-XX:", for example "MaxGCPauseMillis=200", and judges name and value
// separately. Switches such as "+UseZGC" have no "=" and are matched by the fixed table before
// this is called.
bool allowed_xx_option(std::string_view rest) {
  const auto eq = rest.find('=');
  if (eq == std::string_view::npos) {
    return false;
  }
  const auto name = rest.substr(0, eq);
  const auto value = rest.substr(eq + 1);
  // The bounds are the shortest and longest names accepted below: "SurvivorRatio" has 13
  // characters and "InitiatingHeapOccupancyPercent" has 30. A new option outside that range needs
  // them widened.
  if (name.size() < 13 || name.size() > 30) {
    return false;
  }
  for (const auto &option : digit_options) {
    if (option.name == name) {
      return is_plain_number(value, 1, option.max_digits);
    }
  }
  if (name == "SoftMaxHeapSize") {
    // Three to five digits and a unit: "4096M" passes, while "4G" is refused for its length.
    if (value.size() < 4 || value.size() > 6 || (value.back() != 'G' && value.back() != 'M')) {
      return false;
    }
    return is_plain_number(value.substr(0, value.size() - 1), 3, 5);
  }
  if (name == "G1HeapRegionSize") {
    return contains(heap_region_sizes, value);
  }
  return false;
}

} // namespace

void validate_server_key(std::string_view key) {
  const auto trimmed = core::trim_view(key);
  // The prefix is case-sensitive and tested on the trimmed key, so " share:abc" passes and
  // "Share:abc" does not.
  const bool prefixed =
      (trimmed.size() >= 7 && (trimmed.starts_with("server:") || trimmed.starts_with("public:"))) ||
      (trimmed.size() >= 6 && trimmed.starts_with("share:"));
  if (!prefixed) {
    fail("invalid server key for profile sync: {}", key);
  }
  if (trimmed.size() > max_server_key_bytes) {
    fail("server key too long");
  }
}

install::LoaderKind normalize_profile_loader(std::string_view loader) {
  auto normalized = core::ascii_lower(core::trim_view(loader));
  // A profile names the plain game or a mod loader; OptiFine is not offered.
  const std::optional<install::LoaderKind> kind = install::parse_loader(normalized);
  // Being a known loader is not enough: a parsed kind that is neither vanilla nor a mod loader is
  // refused with the same error.
  if (!kind || (*kind != install::LoaderKind::vanilla && !install::is_mod_loader(*kind))) {
    throw failures::profile_loader_unsupported(loader);
  }
  return *kind;
}

std::string normalize_profile_sha1(std::string_view sha1) {
  auto normalized = core::ascii_lower(core::trim_view(sha1));
  // The length is tested after trimming, so blanks around a 40-digit hash do no harm.
  if (normalized.size() != 40 || !std::all_of(normalized.begin(), normalized.end(), is_hex_digit)) {
    throw failures::profile_file_bad_sha1(sha1);
  }
  return normalized;
}

fs::path validate_profile_path(std::string_view target_path) {
  const auto trimmed = core::trim_view(target_path);
  if (trimmed.empty()) {
    throw failures::profile_path_empty();
  }
  // front() relies on the empty check above.
  if (trimmed.find('\\') != std::string_view::npos ||
      trimmed.find('\0') != std::string_view::npos || trimmed.front() == '/') {
    throw failures::profile_path_invalid(target_path);
  }
  if (trimmed.size() > max_profile_path_bytes) {
    throw failures::profile_path_too_long(target_path);
  }

  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const auto slash = trimmed.find('/', start);
    // At the last segment slash is npos, and the huge length that results is cut by substr to the
    // rest of the text. "mods/a.jar" gives "mods" and "a.jar".
    segments.push_back(trimmed.substr(start, slash - start));
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  for (const auto segment : segments) {
    // Doubled and trailing slashes are caught here too, because "mods//a.jar" and "mods/" both
    // yield an empty segment.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find(':') != std::string_view::npos) {
      throw failures::profile_path_unsafe(target_path);
    }
  }

  // Only the last extension counts, and a leading dot names a hidden file,
  // not an extension.
  const auto last = segments.back();
  const auto dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    // Folded so that "config/run.EXE" is refused like "config/run.exe".
    const auto extension = core::ascii_lower(last.substr(dot + 1));
    if (!extension.empty() && contains(blocked_extensions, extension)) {
      throw failures::profile_blocked_file(target_path);
    }
  }

  if (segments.size() == 1) {
    // Folding serves the comparison only; "Options.TXT" is accepted and returned in that spelling.
    // A bare folder name such as "mods" is a single segment too and fails here.
    if (!contains(root_files, core::ascii_lower(segments.front()))) {
      throw failures::profile_root_file(target_path);
    }
  } else if (!contains(top_folders, segments.front())) {
    throw failures::profile_folder_not_allowed(target_path);
  }

  fs::path relative;
  for (const auto segment : segments) {
    relative /= fs::path(segment);
  }
  // Walks the path as the platform itself splits it, which need not match the split at "/" above.
  for (const auto &component : relative) {
    if (!core::is_normal_component(component)) {
      throw failures::path_not_plain(target_path);
    }
  }
  return relative;
}

fs::path resolve_inside_instance(const fs::path &instance_dir, const fs::path &relative) {
  return instances::refuse_links_inside(instance_dir, relative);
}

bool allowed_jvm_arg(std::string_view argument) {
  if (argument.empty() || argument.size() > max_jvm_arg_bytes) {
    return false;
  }
  // Goes by code point, not byte, so that white space outside ASCII is recognized as well.
  for (const char32_t c : core::utf8_scalars(argument)) {
    if (is_forbidden_in_jvm_arg(c)) {
      return false;
    }
  }
  if (contains(fixed_jvm_args, argument)) {
    return true;
  }
  if (argument.starts_with(xx_prefix)) {
    return allowed_xx_option(argument.substr(xx_prefix.size()));
  }
  if (argument.starts_with(gc_interval_prefix)) {
    // Five to eleven digits, so from 10000 to 99999999999.
    return is_plain_number(argument.substr(gc_interval_prefix.size()), 5, 11);
  }
  return false;
}

std::vector<std::string> filter_jvm_args(const std::vector<std::string> &arguments) {
  std::vector<std::string> kept;
  for (const auto &argument : arguments) {
    const auto trimmed = core::trim_view(argument);
    // Duplicates are judged after trimming, so "-XX:+UseZGC" and " -XX:+UseZGC " leave one entry.
    // The linear search keeps input order, which matters to the plan because it compares the
    // result with the instance's list in order.
    if (allowed_jvm_arg(trimmed) && std::find(kept.begin(), kept.end(), trimmed) == kept.end()) {
      kept.emplace_back(trimmed);
    }
  }
  return kept;
}

} // namespace tolva::client_profile
