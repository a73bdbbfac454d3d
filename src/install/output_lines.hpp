// The game's output as lines: one reader per piped stream sends decoded lines
// into one unbounded channel, which the forwarder of the launch empties.
#pragma once

#include "core/files.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolva::install {

namespace detail {
struct LineChannelState;
}

// A sending end. Copies are further sending ends; the channel reports its end
// to the receiver once every sending end is gone.
class LineSender {
public:
  explicit LineSender(std::shared_ptr<detail::LineChannelState> state);
  LineSender(const LineSender &other);
  LineSender(LineSender &&other) noexcept;
  LineSender &operator=(const LineSender &) = delete;
  LineSender &operator=(LineSender &&) = delete;
  ~LineSender();

  // Queues the line; false when the receiving end has gone (nothing queued).
  bool send(std::string line) const;

private:
  std::shared_ptr<detail::LineChannelState> state_;
};

// The receiving end. Dropping it tells the senders nobody listens any more.
class LineReceiver {
public:
  explicit LineReceiver(std::shared_ptr<detail::LineChannelState> state);
  LineReceiver(LineReceiver &&other) noexcept = default;
  LineReceiver &operator=(LineReceiver &&) = delete;
  LineReceiver(const LineReceiver &) = delete;
  ~LineReceiver();

  // The next line, in the order sent; nothing once the queue is empty and no
  // sending end is left. Blocks until one of the two.
  std::optional<std::string> receive();
  // The same with a bound: nothing also when the time is up (see `ended`).
  std::optional<std::string> receive_for(std::chrono::milliseconds timeout);
  // True once the queue is empty and no sending end is left.
  bool ended() const;

private:
  std::shared_ptr<detail::LineChannelState> state_;
};

std::pair<LineSender, LineReceiver> make_line_channel();

// The longest line sent whole; a longer run of bytes without a line feed is
// sent in pieces of this size, so a child cannot make us hold unbounded text.
inline constexpr std::size_t max_output_line = 1 << 20;

// Redacts secrets out of a run of output bytes.
using LineRedactor = std::function<std::string(std::string_view)>;

// With a redactor, an over-long run is redacted before it is cut and its
// last `cut_carry` bytes (64 KiB, far more than any session secret) start the
// next piece, so no secret is ever split between two pieces.
inline constexpr std::size_t cut_carry = std::size_t{64} * 1024;

// Reads the stream to its end in 8 KiB blocks and sends each line: the bytes
// before a "\n", without it and without one "\r" right before it, decoded as
// UTF-8 with every invalid sequence replaced by U+FFFD. Bytes after the last
// "\n" form a last line. A run longer than `max_output_line` goes out in
// pieces (see `cut_carry`); whole lines are sent as read, for the receiver
// to redact. When the receiver has gone, it keeps reading (and drops the
// lines) so the child never blocks on a full pipe. Ends at the end of the
// stream or at a read error; the sending end is released on return. Blocks
// the calling thread: run it as a task of its own.
void read_game_output_lines(core::UniqueFd stream, LineSender sender);
// The same, with over-long runs redacted by `redact` before they are cut.
void read_redacted_output_lines(core::UniqueFd stream, LineSender sender,
                                const LineRedactor &redact);
// Takes each line as the reader above sends it; false once nobody listens.
using LineSink = std::function<bool(std::string line)>;
// The same into `sink`, for a reader that turns lines into others first.
void read_redacted_output_lines(core::UniqueFd stream, const LineSink &sink,
                                const LineRedactor &redact);

} // namespace tolva::install
