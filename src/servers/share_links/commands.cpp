/*
 * Lists, creates, revokes and resolves share links over the game-server API. The owner's
 * operations work on an account context built from the shared store, while resolving uses an empty
 * one. Creating a link checks the local instance and its modpack state before any request is
 * built. Those that build their own request follow one pattern: fill an ApiRequest, send it
 * through ApiCall, turn a status outside 200 to 299 into a failure and then decode the body where
 * one is needed.
 */
#include "servers/share_links/commands.hpp"

#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "instances/instance.hpp"
#include "modpacks/state.hpp"
#include "servers/hosted/api.hpp"
#include "servers/share_links/intake.hpp"

namespace tolva::servers::share_links {

using servers::hosted::ApiAnswer;
using servers::hosted::ApiCall;
using servers::hosted::ApiRequest;
using servers::hosted::game_server_base_url;

std::vector<ShareLink> fetch_share_links(const maker_account::TolvaContext &context) {
  return servers::hosted::game_server_get(
      context, "/share-links", [](std::string_view body) { return read_share_link_list(body); });
}

void revoke_share_link(const maker_account::TolvaContext &context, std::int64_t id) {
  ApiCall call(context);
  ApiRequest request;
  request.method = "DELETE";
  request.url = fmt::format("{}/share-links/{}", game_server_base_url(), id);
  call.authenticate();
  request.send_context = "revoking the share link";
  request.body_context = request.send_context;
  // Success is judged by the status alone, so the body is not read.
  request.read_body = false;
  const ApiAnswer answer = call.send(request);
  if (answer.status < 200 || answer.status > 299) {
    servers::hosted::fail_status(answer.status);
  }
}

ShareLink create_instance_share_link(const maker_account::TolvaContext &context,
                                     std::int64_t instance_id) {
  const store::Store &store = *context.store;
  // The database step covers only the instance lookup. The modpack state is read afterwards from
  // the instance's directory, so that slower work does not hold up other database users.
  const std::optional<instances::Instance> instance = store.with_db(
      [&](store::Connection &conn) { return instances::get_instance(conn, instance_id); });
  if (!instance) {
    throw failures::instance_not_found();
  }
  const std::optional<modpacks::ModpackStatus> state = modpacks::read_modpack_state(
      store, instance_id, instances::instance_dir(store.root, *instance));
  if (!state) {
    throw failures::share_not_modpack();
  }
  // A link names a published project and version, so a pack that is unfinished or has local
  // changes would not match what the friend receives.
  if (state->status != "ready" || state->modified) {
    throw failures::share_modpack_changed();
  }
  // A project id made only of white space counts as missing.
  if (!state->project_id || core::trim_view(*state->project_id).empty()) {
    throw failures::share_no_project();
  }
  // Checked last, so a pack that also lacks a project id is reported for that first.
  if (state->provider != "modrinth") {
    throw failures::share_modrinth_only();
  }
  // The values are matched to the fields by position. The first four are all strings, so swapping
  // two would compile and send wrong data; instance->game goes out as minecraftVersion.
  const InstanceShareLinkRequest body{instance->name, *state->project_id, state->version_id,
                                      instance->game, instance->loader};

  ApiCall call(context);
  ApiRequest request;
  request.method = "POST";
  request.url = game_server_base_url() + "/launcher/instance-share-links";
  call.authenticate();
  request.body = json::write(body);
  request.content_type = "application/json";
  request.send_context = "creating the instance share link";
  request.body_context = "reading instance share link";
  const ApiAnswer answer = call.send(request);
  if (answer.status < 200 || answer.status > 299) {
    servers::hosted::fail_status(answer.status);
  }
  // A reply that does not decode is reported with the reading context, which tells it apart from a
  // failed send.
  return with_context(request.body_context, [&] { return read_share_link(answer.body); });
}

// Takes a whole link or a bare code. The text is parsed first, so blank or malformed input fails
// before a request is made.
PublicShareLink resolve_share_link(std::string_view text) {
  const std::string code = parse_share_link(text);
  // Public: no token and no session, so an expired sign-in never blocks it.
  maker_account::TolvaContext no_session;
  ApiCall call(no_session);
  ApiRequest request;
  // The code can go into the path unescaped, because parse_share_link lets through only letters,
  // digits, "-" and "_".
  request.url = fmt::format("{}/launcher/share-links/{}", game_server_base_url(), code);
  request.send_context = "resolving the Tolva share link";
  request.body_context = "reading public share link";
  // A link that cannot be read says so first, whatever the cause below; a
  // gone link is its own sentence and needs no such prefix.
  const ApiAnswer answer =
      with_context(failures::share_link_read_failed(), [&] { return call.send(request); });
  // Gone (404) and revoked (410) are the same to the player: the friend
  // has to send a new link.
  if (answer.status == 404 || answer.status == 410) {
    // Handled before the general status check, which would otherwise wrap these two in the
    // read-failed context.
    throw CataloguedHttpStatus(answer.status, request.url, failures::share_link_gone());
  }
  // Both remaining failures get the same outer context: a status such as 500, and a body that does
  // not decode. The latter also carries the inner reading context.
  return with_context(failures::share_link_read_failed(), [&] {
    if (answer.status < 200 || answer.status > 299) {
      servers::hosted::fail_status(answer.status, request.url);
    }
    return with_context(request.body_context, [&] { return read_public_share_link(answer.body); });
  });
}

namespace {

maker_account::TolvaContext tolva_context(const commands::CommandContext &context) {
  return maker_account::launcher_tolva_context(context.shared_state<store::Store>());
}

Json tolva_share_links_command(const commands::CommandContext &context, const commands::Args &) {
  return json::to_json(fetch_share_links(tolva_context(context)));
}

Json tolva_revoke_share_link_command(const commands::CommandContext &context,
                                     const commands::Args &args) {
  // Revoking has no result, so the command answers JSON null and the caller learns of failure only
  // through an exception.
  revoke_share_link(tolva_context(context), args.get<std::int64_t>("id"));
  return nullptr;
}

Json tolva_create_instance_share_link_command(const commands::CommandContext &context,
                                              const commands::Args &args) {
  return json::to_json(
      create_instance_share_link(tolva_context(context), args.get<std::int64_t>("id")));
}

Json tolva_resolve_share_link_command(const commands::CommandContext &,
                                      const commands::Args &args) {
  // The argument is called "code" but may hold a full link. The command context is unused, since
  // resolving needs no store.
  return json::to_json(resolve_share_link(args.text("code")));
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"tolva_create_instance_share_link", Async, {i64("id")}, tolva_create_instance_share_link_command},
      {"tolva_resolve_share_link", Async, {text("code")}, tolva_resolve_share_link_command},
      {"tolva_revoke_share_link", Async, {i64("id")}, tolva_revoke_share_link_command},
      {"tolva_share_links", Async, {}, tolva_share_links_command},
  };
  // clang-format on
}

} // namespace tolva::servers::share_links
