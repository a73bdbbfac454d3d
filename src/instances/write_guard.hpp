// Guards for writing into an instance folder that its player also writes
// into by hand: nothing is written or removed through a link, and a file of
// the player's own under the name about to be written is left alone. Shared
// by every writer of instance content (Modrinth content, a server's client
// content and its client profile).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace tolva::instances {

// The instance folder joined with `relative`. Each prefix below the instance
// folder (the folder itself is not inspected), the full path included, is
// inspected without following links; an existing link fails with "refusing
// to write through symlink {}" quoting that prefix. A prefix that does not
// exist or cannot be inspected passes. A component that is not a plain name
// (a root, ".", ".." or empty) fails with "path must contain only normal
// components: {}". The check cannot close the gap to the later write: open
// the result with open_nofollow, or rename into it.
std::filesystem::path refuse_links_inside(const std::filesystem::path &instance_dir,
                                          const std::filesystem::path &relative);

// Whether the file `filename` at `target` must be (re)written: true when
// nothing is there, false when `same_contents` says it already holds the
// file, true when the writer owns the name (`owned`: its own record names
// it); otherwise it is someone else's file, left untouched, and this fails
// with "{} is already in this instance with different contents".
bool target_needs_write(const std::filesystem::path &target, std::string_view filename,
                        const std::function<bool()> &same_contents, bool owned);

} // namespace tolva::instances
