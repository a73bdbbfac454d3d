// Commands run through the real command table, as the page's bridge hands
// them over: a request with a reply channel, and a bounded wait for the reply
// so a command that never answers fails its test instead of hanging it.
#pragma once

#include "commands/commands.hpp"
#include "core/json.hpp"
#include "shell/shell.hpp"

#include <string>
#include <thread>

namespace tolva::test {

// What the table did with one request: whether it took it, the reply, and
// the thread the reply was given on.
struct TableAnswer {
  bool handled = false;
  shell::Reply reply;
  std::thread::id thread;
};

// Hands `request` to the table (its reply channel is set here) and waits for
// the reply. A request the table does not take goes away unanswered; one
// that does not answer within the limit fails the test with the reply "no
// answer".
TableAnswer ask_table(const commands::App &app, shell::CommandRequest request);

// Runs the command `name` with `args`; a command the table does not take
// fails the test.
shell::Reply invoke(const commands::App &app, const std::string &name,
                    const Json &args = Json::object());

} // namespace tolva::test
