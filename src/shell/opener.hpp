// The opener: hands a web address or a file-system path to the desktop's
// default handler (the browser, the file manager, the associated program)
// through xdg-open, started with an argument vector and never a shell.
#pragma once

#include <chrono>
#include <string_view>

namespace tolva::shell {

// How long the opener waits for xdg-open to report a failure. A handler that
// keeps xdg-open running longer (some desktops run the browser in its place)
// counts as handed over; the child is collected in the background.
inline constexpr std::chrono::milliseconds opener_report_wait{2000};

// Asks the desktop to open `target` (an absolute path or a URL). Fails when
// xdg-open cannot be started or reports a failure.
void open_with_default_handler(std::string_view target);

} // namespace tolva::shell
