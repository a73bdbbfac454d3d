// Rules that every value of a server's client profile passes before it
// touches the player's disk or the Java command line: the server key of a
// sync, the loader name, a file's SHA-1 text, a file's target path inside the
// instance folder, the refusal to write through links, and the allow-list of
// JVM arguments. The profile comes from a remote service, so each rule is a
// fixed table rather than a pattern a server could stretch.
//
// Lengths are bytes of UTF-8; "trimmed" removes Unicode white space from both
// ends. Every error text quotes the value as it was received, before
// trimming. Failures are `tolva::Error`.
#pragma once

#include "install/loader_kind.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::client_profile {

// Judges the key only: callers go on using the key as received. The trimmed
// key must begin with "server:", "public:" or "share:" ("invalid server key
// for profile sync: {}") and be at most 120 bytes ("server key too long").
void validate_server_key(std::string_view key);

// "vanilla", "fabric", "quilt", "forge" or "neoforge" after trimming and ASCII
// lower-casing; anything else fails with "unsupported client profile loader:
// {}".
install::LoaderKind normalize_profile_loader(std::string_view loader);

// The trimmed, lower-cased text when it is exactly 40 hexadecimal digits,
// else "invalid sha1 hash in client profile: {}".
std::string normalize_profile_sha1(std::string_view sha1);

// A file's `targetPath` ("/"-separated) as a relative path to place under the
// instance folder: one of the four root files ("options.txt",
// "optionsof.txt", "optionsshaders.txt", "servers.dat", any ASCII case) or a
// path under one of the seven top folders ("mods", "config", "kubejs",
// "scripts", "shaderpacks", "resourcepacks", "defaultconfigs", exact case),
// never with an executable-looking last extension, an empty, ".", ".." or
// ":"-holding segment, a backslash, a NUL, a leading "/" or more than 260
// bytes. The first failing check decides the error text.
std::filesystem::path validate_profile_path(std::string_view target_path);

// The instance folder joined with a relative path from
// validate_profile_path. Each prefix below the instance folder (the folder
// itself is not inspected), the full path included, is inspected without
// following links; an existing link fails with "refusing to write through
// symlink {}" quoting that prefix. A prefix that does not exist or cannot be
// inspected passes. A component that is not a plain name (a root, ".", ".."
// or empty) fails with "path must contain only normal components: {}".
// The check cannot close the gap to the later write: open the result with
// open_nofollow.
std::filesystem::path resolve_inside_instance(const std::filesystem::path &instance_dir,
                                              const std::filesystem::path &relative);

// True only for an argument on the allow-list: 1 to 96 bytes, no white space
// or shell-significant character, and either one of the fixed flags, a
// "-XX:" option from the table with a value in its range, or the RMI
// garbage-collection interval. Memory flags ("-Xmx...") are never allowed:
// the profile carries memory in its own fields.
bool allowed_jvm_arg(std::string_view argument);

// The trimmed arguments that allowed_jvm_arg accepts, in input order, each
// text once (the first occurrence wins). Refused ones are dropped silently.
std::vector<std::string> filter_jvm_args(const std::vector<std::string> &arguments);

} // namespace tolva::client_profile
