/*
 * Connects the instance commands to the routines that do the work. command_lines pairs a command's
 * name and argument list with an adapter function; the adapter takes the store from the context,
 * reads its arguments by key and returns the routine's result as the JSON reply. The adapters keep
 * no state, so the key strings are what ties a table row to its function.
 */
#include "instances/commands.hpp"

#include "core/record.hpp"
#include "install/loader_kind.hpp"
#include "instances/files.hpp"
#include "instances/manage.hpp"

namespace tolva::instances {

namespace {

// The rows of the commands that call this declare "id" with i64, so the type asked for here has to
// match them.
std::int64_t id_argument(const commands::Args &args) { return args.get<std::int64_t>("id"); }

Json create_instance_command(const commands::CommandContext &context, const commands::Args &args) {
  // The table passes the loader as plain text; it becomes a LoaderKind here, before
  // create_instance is entered.
  const auto loader = args.decode(
      "loader", [](const Json &value) { return json::from_json<install::LoaderKind>(value); });
  return create_instance(context.state<store::Store>(), args.text("name"), args.text("game"),
                         loader, args.optional_text("loaderVersion"));
}

Json delete_instance_command(const commands::CommandContext &context, const commands::Args &args) {
  return delete_instance(context.state<store::Store>(), id_argument(args));
}

Json list_instances_command(const commands::CommandContext &context, const commands::Args &) {
  return list_instances(context.state<store::Store>());
}

Json set_instance_icon_command(const commands::CommandContext &context,
                               const commands::Args &args) {
  return set_instance_icon(context.state<store::Store>(), id_argument(args),
                           args.optional_text("imagePath"));
}

Json instance_files_command(const commands::CommandContext &context, const commands::Args &args) {
  return instance_files(context.state<store::Store>(), id_argument(args), args.text("path"));
}

Json instance_file_tail_command(const commands::CommandContext &context,
                                const commands::Args &args) {
  return instance_file_tail(context.state<store::Store>(), id_argument(args), args.text("path"));
}

Json open_instance_path_command(const commands::CommandContext &context,
                                const commands::Args &args) {
  return open_instance_path(context.state<store::Store>(), id_argument(args), args.text("path"));
}

} // namespace

// A new command needs an adapter above and a row here. Keys and types must agree between the two:
// what a row declares with opt_text is read with optional_text, as "loaderVersion" and "imagePath"
// are.
std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"create_instance", Async, {text("name"), text("game"), text("loader"), opt_text("loaderVersion")}, create_instance_command},
      {"delete_instance", Async, {i64("id")}, delete_instance_command},
      {"instance_file_tail", Async, {i64("id"), text("path")}, instance_file_tail_command},
      {"instance_files", Async, {i64("id"), text("path")}, instance_files_command},
      {"list_instances", Async, {}, list_instances_command},
      {"open_instance_path", Async, {i64("id"), text("path")}, open_instance_path_command},
      {"set_instance_icon", Async, {i64("id"), opt_text("imagePath")}, set_instance_icon_command},
  };
  // clang-format on
}

} // namespace tolva::instances
