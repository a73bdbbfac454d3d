/*
 * Implements a reply channel for one answer: copies share a state whose atomic flag lets the first
 * answer through to the sink, and the state's destructor sends a failure when the flag is still
 * unset.
 */
#include "shell/shell.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace tolva::shell {

struct Responder::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  ~State() {
    if (!answered.exchange(true)) {
      sink(Reply::failure("the command ended without a reply"));
    }
  }
  State(const State &) = delete;
  State &operator=(const State &) = delete;

  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Responder::operator()(Reply reply) const {
  if (state_ && !state_->answered.exchange(true)) {
    state_->sink(std::move(reply));
  }
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

} // namespace tolva::shell
