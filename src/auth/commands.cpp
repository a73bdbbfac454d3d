#include "auth/commands.hpp"

#include "auth/accounts.hpp"
#include "auth/session.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"

#include <array>
#include <chrono>
#include <string_view>

namespace tolva::auth {

namespace {

constexpr std::array<std::string_view, 32> first_words = {
    "Amber",  "Bold",   "Brave", "Calm",   "Clever", "Cosmic", "Eager",  "Frosty",
    "Gentle", "Golden", "Happy", "Hidden", "Jolly",  "Keen",   "Lively", "Lucky",
    "Lunar",  "Merry",  "Noble", "Proud",  "Quick",  "Quiet",  "Rapid",  "Sharp",
    "Silent", "Snowy",  "Solar", "Stormy", "Sunny",  "Swift",  "Wise",   "Witty"};

constexpr std::array<std::string_view, 32> second_words = {
    "Badger", "Bear",  "Comet",  "Ember", "Falcon", "Fox",    "Glacier", "Harbor",
    "Heron",  "Ibis",  "Koala",  "Llama", "Lynx",   "Meteor", "Moose",   "Nebula",
    "Newt",   "Onyx",  "Orca",   "Otter", "Panda",  "Prism",  "Puffin",  "Quail",
    "Quartz", "Raven", "Rocket", "Seal",  "Tapir",  "Viper",  "Walrus",  "Zebra"};

Json summary_json(const StoredAccount &account) { return json::to_json(account_summary(account)); }

} // namespace

std::string generate_player_name(const core::Clock &clock) {
  const auto since_epoch = clock.now().time_since_epoch();
  std::uint64_t seed = 0;
  if (since_epoch.count() >= 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    const auto s = static_cast<std::uint64_t>(secs.count());
    seed = ((s << 17) | (s >> 47)) ^ static_cast<std::uint64_t>(nanos.count());
  }
  const auto first = first_words[seed & 31];
  const auto second = second_words[(seed >> 5) & 31];
  const auto number = ((seed >> 10) % 90) + 10;
  return fmt::format("{}{}{}", first, second, number);
}

Json list_accounts(const AuthContext &context) {
  const auto accounts = context.store->with_db(
      [&](store::Connection &db) { return list_stored_accounts(db, *context.protector); });
  Json out = Json::array();
  for (const auto &account : accounts) {
    out.push_back(summary_json(account));
  }
  return out;
}

Json add_offline_account(const AuthContext &context, const std::string &player_name) {
  return summary_json(
      resolve_account_session(context, std::nullopt, player_name, std::nullopt).account);
}

Json rename_offline_account(const AuthContext &context, const std::string &old_name,
                            const std::string &new_name) {
  const std::string name = core::trim(new_name);
  if (auto problem = check_player_name(name)) {
    throw Error(*problem);
  }
  if (name == old_name) {
    const auto accounts = context.store->with_db(
        [&](store::Connection &db) { return list_stored_accounts(db, *context.protector); });
    for (const auto &account : accounts) {
      if (account.username == name) {
        return summary_json(account);
      }
    }
    throw failures::account_not_found(name);
  }
  // The old rows go before the new one is written, and both happen together:
  // a rename that only changes letter case keeps its new row, and a failure
  // leaves the old name as it was.
  const StoredAccount account = offline_account(name);
  context.store->with_db([&](store::Connection &db) {
    store::Transaction transaction(db);
    delete_account_rows(db, old_name, std::nullopt, context.settings.minecraft_services_base);
    save_account(db, *context.protector, account);
    transaction.commit();
  });
  return summary_json(account);
}

Json forget_account(const AuthContext &context, const std::string &username,
                    const std::optional<std::string> &server) {
  context.store->with_db([&](store::Connection &db) {
    delete_account(db, username, server ? std::optional<std::string_view>(*server) : std::nullopt,
                   context.settings.minecraft_services_base);
  });
  return nullptr;
}

Json ensure_starter_account(const AuthContext &context) {
  // The test and the creation run under one holding of the database lock,
  // so concurrent calls cannot both find the store empty.
  return context.store->with_db([&](store::Connection &db) -> Json {
    if (!list_stored_accounts(db, *context.protector).empty()) {
      return nullptr;
    }
    store::Statement marker(db, "SELECT COUNT(*) FROM app_state WHERE key = 'starter_account'");
    if (marker.step() && marker.column_int64(0) > 0) {
      return nullptr;
    }
    const StoredAccount account = offline_account(generate_player_name(*context.clock));
    store::Transaction transaction(db);
    save_account(db, *context.protector, account);
    store::Statement record(
        db, "INSERT OR REPLACE INTO app_state (key, value) VALUES ('starter_account', ?1)");
    record.bind(1, std::to_string(unix_now_secs(*context.clock)));
    record.run();
    transaction.commit();
    return summary_json(account);
  });
}

Json suggest_username(const core::Clock &clock) { return Json(generate_player_name(clock)); }

Json suggest_username() { return suggest_username(core::system_clock()); }

Json sign_in(const AuthContext &context, const std::string &server, const std::string &username,
             const std::string &password) {
  return summary_json(
      resolve_account_session(context, server, username, password, SessionPurpose::sign_in)
          .account);
}

AuthContext command_auth_context(const commands::CommandContext &context) {
  AuthContext made = launcher_auth_context(context.shared_state<store::Store>());
  made.microsoft = context.app().states.find<MicrosoftRefresher>();
  return made;
}

namespace {

// The bodies as the command table calls them.
Json list_accounts_command(const commands::CommandContext &context, const commands::Args &) {
  return list_accounts(command_auth_context(context));
}

Json add_offline_account_command(const commands::CommandContext &context,
                                 const commands::Args &args) {
  return add_offline_account(command_auth_context(context), args.text("playerName"));
}

Json rename_offline_account_command(const commands::CommandContext &context,
                                    const commands::Args &args) {
  return rename_offline_account(command_auth_context(context), args.text("oldName"),
                                args.text("newName"));
}

Json forget_account_command(const commands::CommandContext &context, const commands::Args &args) {
  const std::string username = args.text("username");
  return forget_account(command_auth_context(context), username, args.optional_text("server"));
}

Json ensure_starter_account_command(const commands::CommandContext &context,
                                    const commands::Args &) {
  return ensure_starter_account(command_auth_context(context));
}

Json suggest_username_command(const commands::CommandContext &, const commands::Args &) {
  return suggest_username();
}

Json sign_in_command(const commands::CommandContext &context, const commands::Args &args) {
  const std::string server = args.text("server");
  const std::string username = args.text("username");
  const std::string password = args.text("password");
  return sign_in(command_auth_context(context), server, username, password);
}

} // namespace

std::vector<commands::CommandSpec> command_lines() {
  using namespace commands;
  using enum Mode;
  // clang-format off
  return {
      {"add_offline_account", Async, {text("playerName")}, add_offline_account_command},
      {"ensure_starter_account", Async, {}, ensure_starter_account_command},
      {"forget_account", Async, {text("username"), opt_text("server")}, forget_account_command},
      {"list_accounts", Async, {}, list_accounts_command},
      {"rename_offline_account", Async, {text("oldName"), text("newName")}, rename_offline_account_command},
      {"sign_in", Async, {text("server"), text("username"), text("password")}, sign_in_command},
      {"suggest_username", Sync, {}, suggest_username_command},
  };
  // clang-format on
}

} // namespace tolva::auth
