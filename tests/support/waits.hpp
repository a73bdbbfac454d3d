// Bounded waits for a test: for a state that changes without announcing
// itself, and for a change of the files in a folder. The limits bound a wait
// that only a hang reaches; a test passes its own, generous one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace tolva::test {

// Looks at `ready` every `pace` until it holds or `limit` has passed; true
// when it held. For states nothing signals (a window tree read with tools,
// a child's answer to a question asked again): the pace spaces the looks,
// it waits for nothing.
bool poll_until(const std::function<bool()> &ready, std::chrono::milliseconds limit,
                std::chrono::milliseconds pace = std::chrono::milliseconds(10));

// Looks at `ready` at once and again each time a file in `folder` is made,
// written, renamed or removed, until it holds or `limit` has passed; true
// when it held. A folder not made yet is watched from its nearest parent
// until it is. Nothing sleeps: the kernel reports the changes (where the
// user has no inotify instance left, the folder is looked at every 10 ms).
bool wait_for_folder_change(const std::filesystem::path &folder, const std::function<bool()> &ready,
                            std::chrono::milliseconds limit);

} // namespace tolva::test
