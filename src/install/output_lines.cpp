/*
 * Reads a byte stream, cuts it into lines of bounded length and hands them to a sink, which may be
 * a channel to another thread. The channel's two ends share one state under a mutex: senders are
 * counted, and the receiver sees the end once the last one is gone and the queue is empty. When
 * the receiver goes away, send returns false, and the reader stops delivering but reads on to the
 * end of the stream.
 */
#include "install/output_lines.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace tolva::install {

namespace detail {

struct LineChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  std::size_t senders = 0;
  bool receiver = true;
};

} // namespace detail

LineSender::LineSender(std::shared_ptr<detail::LineChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Delegates to the constructor above so that the copy is counted too.
LineSender::LineSender(const LineSender &other) : LineSender(other.state_) {}

// Takes over the source's place in the count. The source is left with a null state, which the
// destructor skips; send must not be called on it.
LineSender::LineSender(LineSender &&other) noexcept : state_(std::move(other.state_)) {}

LineSender::~LineSender() {
  if (!state_) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) {
    // Wakes a receiver waiting on an empty queue, which would otherwise never learn that nothing
    // more comes.
    state_->ready.notify_all();
  }
}

bool LineSender::send(std::string line) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver) {
    return false;
  }
  // The queue has no upper bound, so a sender never waits for a slow receiver.
  state_->lines.push_back(std::move(line));
  state_->ready.notify_one();
  return true;
}

LineReceiver::LineReceiver(std::shared_ptr<detail::LineChannelState> state)
    : state_(std::move(state)) {}

LineReceiver::~LineReceiver() {
  if (!state_) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  state_->receiver = false;
  state_->lines.clear();
}

std::optional<std::string> LineReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->lines.empty() || state_->senders == 0; });
  // Lines are looked at before the end, so those queued before the last sender left are still
  // handed out.
  if (state_->lines.empty()) {
    return std::nullopt;
  }
  std::string line = std::move(state_->lines.front());
  state_->lines.pop_front();
  return line;
}

std::optional<std::string> LineReceiver::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, timeout,
                         [&] { return !state_->lines.empty() || state_->senders == 0; });
  // Empty after a timeout as well as at the end; ended() tells the two apart.
  if (state_->lines.empty()) {
    return std::nullopt;
  }
  std::string line = std::move(state_->lines.front());
  state_->lines.pop_front();
  return line;
}

bool LineReceiver::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines.empty() && state_->senders == 0;
}

std::pair<LineSender, LineReceiver> make_line_channel() {
  auto state = std::make_shared<detail::LineChannelState>();
  return {LineSender(state), LineReceiver(state)};
}

void read_game_output_lines(core::UniqueFd stream, LineSender sender) {
  read_redacted_output_lines(std::move(stream), std::move(sender), nullptr);
}

void read_redacted_output_lines(core::UniqueFd stream, LineSender sender,
                                const LineRedactor &redact) {
  read_redacted_output_lines(
      std::move(stream), [&sender](std::string line) { return sender.send(std::move(line)); },
      redact);
}

void read_redacted_output_lines(core::UniqueFd stream, const LineSink &sink,
                                const LineRedactor &redact) {
  bool listening = true;
  std::string pending;
  auto deliver = [&](std::string_view bytes) {
    // After the sink's first false, pieces are dropped but reading goes on, so a process writing
    // to a pipe is not blocked by a full one.
    if (listening) {
      listening = sink(core::decode_utf8_lossy(bytes));
    }
  };
  char buffer[8192];
  ssize_t got = 0;
  // A failing read ends the stream as its end does.
  while ((got = core::read_retrying(stream.get(), buffer, sizeof buffer)) > 0) {
    std::string_view block(buffer, static_cast<std::size_t>(got));
    while (!block.empty()) {
      std::size_t newline = block.find('\n');
      if (newline == std::string_view::npos) {
        pending.append(block);
        block = {};
      } else {
        pending.append(block.substr(0, newline));
        block.remove_prefix(newline + 1);
        // Tested on `pending`, not on the block, as "\r" may end one read and "\n" begin the next.
        if (!pending.empty() && pending.back() == '\r') {
          pending.pop_back();
        }
        deliver(pending);
        pending.clear();
      }
      while (pending.size() >= max_output_line + (redact ? cut_carry : 0)) {
        std::size_t cut = max_output_line;
        if (redact) {
          // Redacted before the cut, and the tail carried into the next
          // piece: a secret can never be split over two pieces, each of
          // which would pass the forwarder's redaction unnoticed.
          pending = redact(pending);
          if (pending.size() <= cut_carry) {
            break;
          }
          // With a limit of 100 and a carry of 20, 130 bytes redacted to 110 are cut at 90 and
          // keep 20. The carried tail is redacted again at the next cut, so `redact` must cope
          // with its own output.
          cut = std::min(max_output_line, pending.size() - cut_carry);
        }
        deliver(std::string_view(pending).substr(0, cut));
        pending.erase(0, cut);
      }
    }
  }
  if (!pending.empty()) {
    deliver(pending);
  }
}

} // namespace tolva::install
