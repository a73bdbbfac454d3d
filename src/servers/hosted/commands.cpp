/*
 * Turns the hosted-server reads into commands the caller can run by name. A handler builds the
 * account's context from the shared store, takes its arguments, makes one call into the reads and
 * hands the result back as JSON. The table at the end ties names to handlers and declares the
 * arguments they read, so the two must change together.
 */
#include "servers/hosted/commands.hpp"

#include "failure_catalogue.hpp"
#include "servers/hosted/reads.hpp"

namespace tolva::servers::hosted {

namespace {

TolvaContext tolva_context(const commands::CommandContext &context) {
  return maker_account::launcher_tolva_context(context.shared_state<store::Store>());
}

// The name and type must match the `i64("id")` declared in the table for the handlers that call
// this.
std::int64_t server_id(const commands::Args &args) { return args.get<std::int64_t>("id"); }

// An absent value becomes JSON null, an answer in its own right and not a failure.
template <typename T> Json optional_json(const std::optional<T> &value) {
  return value ? json::to_json(*value) : Json(nullptr);
}

Json tolva_servers_command(const commands::CommandContext &context, const commands::Args &) {
  // Both the fetch and the writing run under the list's catalogued failure; the other handlers let
  // theirs through as thrown.
  return with_context(failures::hosted_servers_failed(), [&] {
    return write_hosted_server_list(fetch_servers(tolva_context(context)));
  });
}

Json tolva_server_address_command(const commands::CommandContext &context,
                                  const commands::Args &args) {
  return optional_json(fetch_server_network(tolva_context(context), server_id(args)));
}

Json tolva_server_power_command(const commands::CommandContext &context,
                                const commands::Args &args) {
  const std::int64_t id = server_id(args);
  const std::string signal = args.text("signal");
  // An unknown signal throws before any request is made, so the null below is reached only after a
  // 2xx answer.
  send_power_signal(tolva_context(context), id, signal);
  return nullptr;
}

Json tolva_server_resources_command(const commands::CommandContext &context,
                                    const commands::Args &args) {
  // The nested wire form is flattened first, so the caller gets the usage figures beside the
  // state.
  return json::to_json(
      server_resources_from_wire(fetch_server_resources(tolva_context(context), server_id(args))));
}

Json tolva_server_requirement_command(const commands::CommandContext &context,
                                      const commands::Args &args) {
  return json::to_json(fetch_server_client_requirement(tolva_context(context), server_id(args)));
}

Json tolva_server_client_profile_command(const commands::CommandContext &context,
                                         const commands::Args &args) {
  // Null covers a 404, no profile and a profile that is switched off; the caller cannot tell them
  // apart.
  return optional_json(fetch_server_client_profile(tolva_context(context), server_id(args)));
}

Json tolva_server_client_content_command(const commands::CommandContext &context,
                                         const commands::Args &args) {
  return json::to_json(fetch_server_client_content(tolva_context(context), server_id(args)));
}

Json tolva_server_detail_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  return json::to_json(server_detail(tolva_context(context), server_id(args)));
}

} // namespace

// The handlers wait on network answers, so the lines are all `Async`.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"tolva_server_address", Async, {i64("id")}, tolva_server_address_command},
      {"tolva_server_client_content", Async, {i64("id")}, tolva_server_client_content_command},
      {"tolva_server_client_profile", Async, {i64("id")}, tolva_server_client_profile_command},
      {"tolva_server_detail", Async, {i64("id")}, tolva_server_detail_command},
      {"tolva_server_power", Async, {i64("id"), text("signal")}, tolva_server_power_command},
      {"tolva_server_requirement", Async, {i64("id")}, tolva_server_requirement_command},
      {"tolva_server_resources", Async, {i64("id")}, tolva_server_resources_command},
      {"tolva_servers", Async, {}, tolva_servers_command},
  };
  // clang-format on
}

} // namespace tolva::servers::hosted
