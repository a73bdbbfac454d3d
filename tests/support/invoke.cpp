/*
 * A request gets a responder that fulfils a promise, goes through the command table, and the
 * caller waits on the matching future. invoke builds on ask_table and turns an untaken command
 * into a test failure.
 */
#include "support/invoke.hpp"

#include "app/dispatch.hpp"
#include "support/waits.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <utility>

namespace tolva::test {

TableAnswer ask_table(const commands::App &app, shell::CommandRequest request) {
  // Shared with the responder, so a reply given after the wait has run out still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<TableAnswer>>();
  auto future = promise->get_future();
  const std::string name = request.name;
  request.respond = shell::Responder([promise](shell::Reply reply) {
    promise->set_value(TableAnswer{true, std::move(reply), std::this_thread::get_id()});
  });
  if (!app::invoke_handler(app, request)) {
    return TableAnswer{};
  }
  // Bounded: a command that never answers fails here instead of hanging.
  if (future.wait_for(wait_limit(std::chrono::seconds(20))) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    // Marked as handled, so invoke does not report a second failure for the same command.
    return TableAnswer{true, shell::Reply::failure("no answer"), {}};
  }
  return future.get();
}

shell::Reply invoke(const commands::App &app, const std::string &name, const Json &args) {
  shell::CommandRequest request;
  request.name = name;
  request.args = args;
  TableAnswer answer = ask_table(app, std::move(request));
  EXPECT_TRUE(answer.handled) << name;
  return answer.handled ? std::move(answer.reply) : shell::Reply::failure("no answer");
}

} // namespace tolva::test
