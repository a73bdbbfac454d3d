// The authlib-injector agent that lets the game use an account of an
// authentication server: its artifact index, the jar in the verified store
// (downloaded, checked by SHA-256, or found from an earlier download), and the
// JVM arguments that load it.
#pragma once

#include "auth/context.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::auth {

struct AgentIndex {
  std::string download_url;
  std::optional<std::string> sha256;
};

// Fails with "authlib-injector index is not JSON" (the parser's error as the
// cause) or "no download_url".
AgentIndex read_agent_index(std::string_view body);

// The store folder of agent jars, one subfolder per build number.
std::filesystem::path agent_folder(const std::filesystem::path &store_root);

// The jar of the highest build under the store root, or none. Never fails.
std::optional<std::filesystem::path> find_stored_agent(const std::filesystem::path &store_root);

// The jar to launch with: from the index (cached for a day), downloaded into
// the store and checked against the index's SHA-256 (its hex digits in
// either case); or, when the index
// cannot be had, the newest stored jar. A jar that does not match a cached
// index sends the index to be read anew once; a mismatch then fails with
// "authlib-injector sha256 {} != {}".
std::filesystem::path locate_agent(const AuthContext &context);

// ["-Dauthlibinjector.yggdrasil.prefetched=<base64 of metadata>",
//  "-javaagent:<jar>=<server>"], the first only with metadata.
std::vector<std::string> agent_arguments(const std::filesystem::path &jar, std::string_view server,
                                         const std::optional<std::string> &metadata);

} // namespace tolva::auth
