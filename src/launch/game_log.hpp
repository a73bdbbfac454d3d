// The game's console as the player reads it. With the version's logging
// configuration the game prints log4j events as XML: log4j 2's XML layout
// (`<Event …><Instant …/><Message>…</Message><Thrown …>…</Thrown></Event>`,
// stack frames as attributes) or the older `<log4j:Event …>` form with its
// message and throwable in CDATA. Each event becomes one line
// "[HH:MM:SS] [thread/LEVEL]: message" followed by its throwable's lines; any
// other line passes as it came. ANSI escape sequences are removed from all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::launch {

// "HH:MM:SS" of an instant (milliseconds since the epoch) in local time.
std::string local_time_of_day(std::int64_t epoch_ms);
using TimeOfDay = std::function<std::string(std::int64_t epoch_ms)>;

// The text without its ANSI escape sequences (CSI such as colours, OSC such
// as titles, and the two-byte escapes); a lone ESC goes too.
std::string strip_ansi(std::string_view text);

// The longest event held while its lines come in; a longer one is passed on
// as it came, so a stream that never closes its event cannot grow us.
inline constexpr std::size_t max_log_event = std::size_t{256} * 1024;

// The lines of one output stream as the player reads them. One per stream:
// an event's lines come in order on its own stream, while the other stream
// may print in between.
class GameLogParser {
public:
  explicit GameLogParser(TimeOfDay time_of_day = local_time_of_day);

  // The lines to show for the next line of output: none while an event is
  // still coming in, several once it is whole. The blank line the layouts
  // write between events is dropped.
  std::vector<std::string> feed(std::string_view line);
  // At the end of the stream: what is still held, as it came.
  std::vector<std::string> finish();

private:
  enum class Form { none, log4j2, legacy };

  void try_complete(std::vector<std::string> &out);
  void pass_held(std::vector<std::string> &out);

  TimeOfDay time_of_day_;
  Form form_ = Form::none;
  std::vector<std::string> held_;
  std::size_t held_bytes_ = 0;
  // A blank line that may turn out to be the separator before an event.
  std::vector<std::string> blank_;
  bool after_event_ = false;
};

} // namespace tolva::launch
