#include "app/dispatch.hpp"

#include "app/launcher.hpp"
#include "commands/operations.hpp"
#include "core/runtime.hpp"
#include "core/system.hpp"
#include "core/unicode.hpp"

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <unordered_map>

namespace tolva::app {

using commands::CommandContext;
using commands::Mode;

namespace {

// Every name in the table is this long; anything else is refused unread.
constexpr std::size_t shortest_name = 6;
constexpr std::size_t longest_name = 32;

// The frame of every long operation: the arguments decoded first (a failure
// there touches no registry), a required id checked, then the id registered
// on the registry the table names, the work run with its token, and the id
// unregistered in every outcome.
Json run_long_operation(const CommandContext &context, const commands::LongOperation &operation,
                        const commands::Args &args) {
  const commands::OperationWork work = operation.body(context, args);
  const std::optional<std::string> id = args.optional_text(commands::operation_id_key);
  if (!operation.missing_id_text.empty() && (!id || core::trim_view(*id).empty())) {
    throw Error(std::string(operation.missing_id_text));
  }
  return commands::run_operation(context.shell(), operation.registry(context), id,
                                 operation.cancelled, work, operation.claim);
}

} // namespace

const CommandSpec *find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec *> map;
    for (const auto &spec : command_table()) {
      map.emplace(spec.name, &spec);
    }
    return map;
  }();
  if (name.size() < shortest_name || name.size() > longest_name) {
    return nullptr;
  }
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

Json command_table_json() {
  Json commands = Json::array();
  for (const auto &spec : command_table()) {
    Json keys = Json::array();
    for (const auto &arg : spec.args) {
      keys.push_back(std::string(arg.key) + (arg.optional ? "?" : ""));
    }
    Json line{{"name", spec.name},
              {"mode", spec.mode == Mode::Sync ? "sync" : "async"},
              {"blocking", spec.mode == Mode::Blocking},
              {"args", std::move(keys)}};
    // A long operation names the registry its cancel command reaches; the
    // page's list of long operations is generated from these.
    if (spec.operation.body) {
      line["operation"] = spec.operation.registry_name;
    }
    commands.push_back(std::move(line));
  }
  return Json{{"commands", std::move(commands)}};
}

shell::Reply run_command(const App &app, const CommandSpec &spec, const Json &args,
                         bool bytes_payload) {
  try {
    commands::check_args(spec, args, bytes_payload);
    if (!spec.has_body()) {
      fail("{} is not available yet", spec.name);
    }
    CommandContext context(app, spec.name);
    const commands::Args decoded(spec.name, args);
    if (spec.operation.body) {
      return shell::Reply::success(run_long_operation(context, spec.operation, decoded));
    }
    return shell::Reply::success(spec.body(context, decoded));
  } catch (...) {
    return shell::Reply::failure(error_text(std::current_exception()),
                                 failure_json(std::current_exception()));
  }
}

namespace {

// How long the launcher stays without a long operation before it gives back
// what they left: on a busy machine that costs tens of milliseconds, which
// back-to-back operations need not pay.
constexpr std::chrono::seconds trim_after{3};

core::IdleTrim &idle_trim() {
  static core::IdleTrim trim(trim_after, core::release_free_memory);
  return trim;
}

void answer(const App &app, const CommandSpec &spec, const shell::CommandRequest &request) {
  if (!spec.operation.body) {
    request.respond(run_command(app, spec, request.args, request.bytes_payload));
    return;
  }
  // A long operation's download sets keep their connections (and each
  // transfer handle's buffers) for the next set, and leave megabytes free in
  // the allocator; both go once the launcher is idle, never before the
  // answer. The launcher is looked up before the answer: once that has gone
  // out, a test's states may be gone too.
  idle_trim().begin();
  struct Ended {
    const App &app;
    std::weak_ptr<Launcher> launcher;
    ~Ended() {
      idle_trim().end(
          [this](std::chrono::milliseconds delay, std::function<void()> task) {
            app.runtime.run_after(delay, std::move(task));
          },
          [launcher = launcher] {
            if (auto held = launcher.lock(); held && held->store) {
              held->store->fetch.client.release_idle_sessions(0);
            }
          });
    }
  } ended{app, app.states.find<Launcher>()};
  request.respond(run_command(app, spec, request.args, request.bytes_payload));
}

} // namespace

bool invoke_handler(const App &app, shell::CommandRequest &request) {
  const CommandSpec *spec = find_command(request.name);
  if (!spec) {
    return false;
  }
  if (spec->mode == Mode::Sync) {
    answer(app, *spec, request);
    return true;
  }
  // The one wrapper of every asynchronous command: the request moves into a
  // task that decodes, runs the body and answers; nothing waits for it.
  auto task = [&app, spec, request = std::move(request)] { answer(app, *spec, request); };
  if (spec->mode == Mode::Blocking) {
    app.runtime.spawn_blocking(std::move(task));
  } else {
    app.runtime.spawn(std::move(task));
  }
  return true;
}

} // namespace tolva::app
