#include "auth/agent.hpp"

#include "core/digest.hpp"
#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <charconv>
#include <system_error>

namespace tolva::auth {

namespace fs = std::filesystem;

AgentIndex read_agent_index(std::string_view body) {
  Json value;
  try {
    value = json::parse(body);
  } catch (const json::ReadError &) {
    std::throw_with_nested(Error("authlib-injector index is not JSON"));
  }
  const Json *download_url = nullptr;
  const Json *sha256 = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("download_url"); it != value.end()) {
      download_url = &*it;
    }
    if (auto it = value.find("checksums"); it != value.end() && it->is_object()) {
      if (auto sum = it->find("sha256"); sum != it->end()) {
        sha256 = &*sum;
      }
    }
  }
  if (!download_url || !download_url->is_string()) {
    fail("no download_url");
  }
  AgentIndex index;
  index.download_url = download_url->get<std::string>();
  if (sha256 && sha256->is_string()) {
    index.sha256 = sha256->get<std::string>();
  }
  return index;
}

fs::path agent_folder(const fs::path &store_root) {
  return store_root / "mirrors" / "authlib-injector" / "artifact";
}

namespace {

// One or more ASCII digits, optionally after a single '+', within 64 bits.
std::optional<std::uint64_t> build_number(std::string_view name) {
  if (!name.empty() && name.front() == '+') {
    name.remove_prefix(1);
  }
  if (name.empty()) {
    return std::nullopt;
  }
  for (const char c : name) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) {
    return std::nullopt;
  }
  return value;
}

bool is_agent_jar_name(const std::string &name) {
  constexpr std::string_view prefix = "authlib-injector-";
  constexpr std::string_view suffix = ".jar";
  return core::utf8_length(name) > 16 && name.starts_with(prefix) && name.ends_with(suffix);
}

// The store path of the agent's address, only when it lies in the agent
// host's part of the store: an address that resolves elsewhere (another
// host, "..") is refused before anything is fetched.
std::optional<fs::path> agent_store_path(const AuthContext &context, const std::string &url) {
  auto path = context.agent->store_path(url);
  if (!path) {
    return std::nullopt;
  }
  const fs::path host_root = context.store_dir() / "mirrors" / "authlib-injector";
  // The two paths are compared as spelled, which means nothing once a "." or
  // ".." is in either (the store folder's own spelling included).
  static constexpr core::PathPolicy spelled{
      .parent = core::PathPolicy::Parent::refuse,
      .root = core::PathPolicy::Root::drop,
      .drive = core::PathPolicy::Drive::drop,
      .backslash = core::PathPolicy::Backslash::separator,
      .dot = core::PathPolicy::Segment::refuse,
      .empty_segment = core::PathPolicy::Segment::drop,
      .empty = core::PathPolicy::Empty::base,
      .links = core::PathPolicy::Links::follow,
  };
  // What is left below the host's folder must name a file there: not the
  // folder itself, nothing above it, no trailing separator.
  static constexpr core::PathPolicy below_host{
      .parent = core::PathPolicy::Parent::refuse,
      .root = core::PathPolicy::Root::refuse,
      .drive = core::PathPolicy::Drive::refuse,
      .backslash = core::PathPolicy::Backslash::refuse,
      .dot = core::PathPolicy::Segment::refuse,
      .empty_segment = core::PathPolicy::Segment::refuse,
      .empty = core::PathPolicy::Empty::refuse,
      .links = core::PathPolicy::Links::follow,
  };
  // Not comparable or outside, the rest is "" or begins with "..".
  if (!core::try_confine(path->generic_string(), spelled) ||
      !core::try_confine(host_root, path->lexically_relative(host_root).generic_string(),
                         below_host)) {
    return std::nullopt;
  }
  return path;
}

} // namespace

std::optional<fs::path> find_stored_agent(const fs::path &store_root) {
  std::error_code ec;
  fs::directory_iterator builds(agent_folder(store_root), ec);
  if (ec) {
    return std::nullopt;
  }
  std::optional<fs::path> best;
  std::uint64_t best_build = 0;
  for (auto it = builds; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      return best; // the listing itself broke off
    }
    const std::string name = it->path().filename().string();
    if (!core::is_valid_utf8(name)) {
      continue;
    }
    const auto build = build_number(name);
    if (!build) {
      continue;
    }
    std::error_code inner;
    fs::directory_iterator jars(it->path(), inner);
    if (inner) {
      return std::nullopt;
    }
    for (auto jar = jars; jar != fs::directory_iterator(); jar.increment(inner)) {
      if (inner) {
        break;
      }
      const std::string jar_name = core::decode_utf8_lossy(jar->path().filename().string());
      if (!is_agent_jar_name(jar_name)) {
        continue;
      }
      if (!best || *build > best_build) {
        best = jar->path();
        best_build = *build;
      }
    }
  }
  return best;
}

namespace {

// The downloaded agent is not the one its index names: its bytes are damaged
// (or the index is stale), never the launcher's fault.
class AgentDigestMismatch : public MarkedFailure {
public:
  AgentDigestMismatch(const std::string &url, const std::string &actual,
                      const std::string &expected)
      : MarkedFailure(failures::agent_digest_mismatch(actual, expected),
                      FailureMark{FailureKind::damaged, url, 0, "digest", 0, 0}) {}
};

fs::path locate_indexed_agent(const AuthContext &context, std::int64_t index_max_age_secs) {
  const fs::path store_root = context.store_dir();
  AgentIndex index;
  try {
    const std::string body =
        context.agent->fetch_index(context.settings.agent_index_url, index_max_age_secs);
    index = read_agent_index(body);
  } catch (const std::exception &error) {
    if (auto stored = find_stored_agent(store_root)) {
      core::logger("install")->warn(
          "authlib-injector index unavailable ({}); using the stored agent {}", error_text(error),
          stored->string());
      return *stored;
    }
    std::throw_with_nested(Error("looking up the authlib-injector agent"));
  }
  if (!index.sha256) {
    fail("the authlib-injector index names no sha256 for {}", index.download_url);
  }
  const auto path = agent_store_path(context, index.download_url);
  if (!path) {
    fail("agent has no store path");
  }
  context.agent->download(index.download_url);
  const std::string actual = core::file_digest_hex(*path, core::DigestKind::sha256);
  // Hex digits are one value in either case: an index that writes them in
  // capitals names the same jar.
  if (!core::iequals_ascii(actual, *index.sha256)) {
    std::error_code ignored;
    fs::remove(*path, ignored);
    throw AgentDigestMismatch(index.download_url, actual, *index.sha256);
  }
  return *path;
}

} // namespace

fs::path locate_agent(const AuthContext &context) {
  try {
    return locate_indexed_agent(context, context.settings.agent_index_max_age_secs);
  } catch (const AgentDigestMismatch &) {
    // A cached index may still name the build before a corrected one: the
    // index is read anew, once, before the mismatch counts.
    return locate_indexed_agent(context, 0);
  }
}

std::vector<std::string> agent_arguments(const fs::path &jar, std::string_view server,
                                         const std::optional<std::string> &metadata) {
  std::vector<std::string> args;
  if (metadata) {
    args.push_back("-Dauthlibinjector.yggdrasil.prefetched=" + core::base64_encode(*metadata));
  }
  args.push_back(fmt::format("-javaagent:{}={}", jar.string(), server));
  return args;
}

} // namespace tolva::auth
