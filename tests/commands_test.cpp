#include "app/dispatch.hpp"
#include "app/launcher.hpp"
#include "app/states.hpp"
#include "auth/commands.hpp"
#include "client_profile/records.hpp"
#include "commands/commands.hpp"
#include "commands/operations.hpp"
#include "core/runtime.hpp"
#include "failure_catalogue.hpp"
#include "servers/share_links/intake.hpp"
#include "support/build_paths.hpp"
#include "support/fake_shell.hpp"
#include "support/invoke.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <set>
#include <thread>

namespace tolva::commands {
namespace {

using namespace std::chrono_literals;
using app::command_table;
using app::command_table_json;
using app::find_command;
using app::invoke_handler;
using app::run_command;
using testing::FakeShell;

using Answer = test::TableAnswer;

class CommandsTest : public test::BaseTest {
protected:
  void SetUp() override {
    app::manage_launcher(states, app::make_launcher(store::open_store(
                                     temp().path() / "root", store::builtin_mirror_bases())));
  }

  Answer invoke(const std::string &name, const Json &args = Json::object(), bool bytes = false) {
    shell::CommandRequest request;
    request.name = name;
    request.args = args;
    request.bytes_payload = bytes;
    return test::ask_table(app, std::move(request));
  }

  std::string error(const std::string &name, const Json &args = Json::object()) {
    Answer answer = invoke(name, args);
    EXPECT_TRUE(answer.handled) << name;
    EXPECT_FALSE(answer.reply.ok) << name << " answered " << answer.reply.value.dump();
    return answer.reply.error;
  }

  Json value(const std::string &name, const Json &args = Json::object()) {
    Answer answer = invoke(name, args);
    EXPECT_TRUE(answer.handled) << name;
    EXPECT_TRUE(answer.reply.ok) << name << " failed: " << answer.reply.error;
    return answer.reply.value;
  }

  app::Launcher &launcher() { return *states.find<app::Launcher>(); }

  FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  App app{shell, runtime, states};
};

TEST(CommandTable, MatchesTheListSharedWithTheFrontEnd) {
  std::ifstream in(std::string(test::source_dir) + "/ui/src/lib/bridge/commands.json");
  ASSERT_TRUE(in) << "the shared command list is missing";
  Json shared = Json::parse(in);
  Json ours = command_table_json();
  ASSERT_EQ(ours["commands"].size(), shared["commands"].size());
  for (std::size_t i = 0; i < ours["commands"].size(); ++i) {
    EXPECT_EQ(ours["commands"][i], shared["commands"][i]);
  }
  EXPECT_EQ(ours["commands"].size(), 108u);
  int sync = 0;
  std::vector<std::string> blocking;
  for (const auto &spec : command_table()) {
    sync += spec.mode == Mode::Sync;
    if (spec.mode == Mode::Blocking) {
      blocking.emplace_back(spec.name);
    }
  }
  // The file a player picks to inspect is read off the UI thread: a slow disk
  // or a named pipe never holds the bridge.
  EXPECT_EQ(sync, 11);
  EXPECT_EQ(blocking,
            (std::vector<std::string>{"instances_status", "list_java", "list_worlds",
                                      "modpack_status", "query_recent_server", "recent_servers",
                                      "record_recent_server", "remove_recent_server", "store_stats",
                                      "track_event", "world_datapacks"}));
}

TEST_F(CommandsTest, AFailureRepliesItsKindAndEntryBesideTheUnchangedText) {
  struct Case {
    const char *name;
    Json args;
    const char *error;
    Json failure;
  };
  const Case cases[] = {
      {"tolva_resolve_share_link",
       {{"code", "   "}},
       "paste a Tolva share link",
       {{"kind", "refused"}, {"id", "share_link_blank"}, {"params", Json::object()}}},
      {"tolva_resolve_share_link",
       {{"code", "not a link"}},
       "this is not a valid Tolva share link",
       {{"kind", "refused"}, {"id", "share_link_invalid"}, {"params", Json::object()}}},
      // Outside the catalogue: a fault of the caller, with no entry.
      {"download_cancel",
       Json::object(),
       "invalid args `operationId` for command `download_cancel`: command download_cancel "
       "missing required key operationId",
       {{"kind", "internal"}}},
  };
  for (const auto &c : cases) {
    Answer answer = invoke(c.name, c.args);
    ASSERT_TRUE(answer.handled) << c.name;
    EXPECT_FALSE(answer.reply.ok) << c.name << " " << c.args.dump();
    EXPECT_EQ(answer.reply.error, c.error) << c.name << " " << c.args.dump();
    EXPECT_EQ(answer.reply.facts, c.failure) << c.name << " " << c.args.dump();
  }
  // Parameters go as texts, named as the catalogue names them.
  try {
    with_context("planning",
                 [] { throw failures::content_no_build("sodium", "fabric", "1.20.1"); });
  } catch (...) {
    EXPECT_EQ(
        failure_json(std::current_exception()),
        (Json{{"kind", "refused"},
              {"id", "content_no_build"},
              {"params", {{"project", "sodium"}, {"loader", "fabric"}, {"game", "1.20.1"}}}}));
  }
}

TEST_F(CommandsTest, ACommandsAccountContextCarriesTheMicrosoftRefresherTheLauncherRegisters) {
  const CommandContext context(app, "launch");
  const auth::AuthContext accounts = auth::command_auth_context(context);
  ASSERT_NE(accounts.microsoft, nullptr);
  EXPECT_EQ(accounts.microsoft, states.find<auth::MicrosoftRefresher>());
}

TEST_F(CommandsTest, NamesMatchExactly) {
  EXPECT_EQ(value("app_version"), "0.4.18");
  for (const char *name : {"App_version", "app_version ", " app_version", "app_versio", "", "x",
                           "a_name_that_is_far_longer_than_any_command"}) {
    EXPECT_FALSE(invoke(name).handled) << "'" << name << "'";
  }
}

TEST_F(CommandsTest, ArgumentDecodingAnswersTheShellTexts) {
  struct Case {
    const char *name;
    Json args;
    const char *error;
  };
  const Case cases[] = {
      {"download_cancel", Json::object(),
       "invalid args `operationId` for command `download_cancel`: command download_cancel "
       "missing required key operationId"},
      {"download_cancel",
       {{"operationId", 5}},
       "invalid args `operationId` for command `download_cancel`: invalid type: integer `5`, "
       "expected a string"},
      {"download_cancel",
       {{"operationId", nullptr}},
       "invalid args `operationId` for command `download_cancel`: invalid type: null, expected a "
       "string"},
      {"modpack_prepare_cancel", Json::array(),
       "invalid args `operationId` for command `modpack_prepare_cancel`: command "
       "modpack_prepare_cancel missing required key operationId"},
      {"install",
       {{"spec", {{"game", "1.20.1"}}}, {"operationId", true}},
       "invalid args `operationId` for command `install`: invalid type: boolean `true`, expected "
       "a string"},
      // Optional keys before it are absent; the first required one decides.
      {"modpack_prepare_remote",
       {{"provider", nullptr}, {"versionId", "v"}},
       "invalid args `project` for command `modpack_prepare_remote`: command "
       "modpack_prepare_remote missing required key project"},
      {"modpack_prepare_remote",
       {{"project", "p"}, {"versionId", "v"}, {"operationId", "o"}, {"archiveSize", -1}},
       "invalid args `archiveSize` for command `modpack_prepare_remote`: invalid value: integer "
       "`-1`, expected u64"},
      {"modpack_install_remote",
       {{"project", "p"}, {"versionId", "v"}, {"name", "n"}, {"optionalPaths", {"a", 1}}},
       "invalid args `optionalPaths` for command `modpack_install_remote`: invalid type: integer "
       "`1`, expected a string"},
      {"save_settings",
       {{"settings", "nope"}},
       nullptr}, // the settings reader's own message follows the prefix
      // A command whose body another module brings checks its keys first.
      {"world_datapack_plan",
       {{"instanceId", 1}, {"world", "w"}, {"project", "p"}},
       "invalid args `versionId` for command `world_datapack_plan`: command world_datapack_plan "
       "missing required key versionId"},
      {"world_datapack_plan",
       {{"instanceId", 1}, {"world", "w"}, {"project", "p"}, {"versionId", "v"}},
       "no instance 1"},
      {"download_cancel", {{"operationId", " \t\u3000"}}, "download operation id is missing"},
      {"modpack_install_cancel", {{"operationId", ""}}, "download operation id is missing"},
  };
  for (const auto &c : cases) {
    std::string text = error(c.name, c.args);
    if (c.error) {
      EXPECT_EQ(text, c.error) << c.name << " " << c.args.dump();
    } else {
      EXPECT_EQ(text.rfind("invalid args `settings` for command `save_settings`: ", 0), 0u) << text;
    }
  }
}

// A value of the kind the table checks, so that only the key left out decides.
Json sample_of(ArgKind kind) {
  switch (kind) {
  case ArgKind::Text:
    return "x";
  case ArgKind::Bool:
    return true;
  case ArgKind::I64:
  case ArgKind::U32:
  case ArgKind::U64:
    return 1;
  case ArgKind::TextList:
    return Json::array({"x"});
  case ArgKind::Array:
    return Json::array();
  case ArgKind::Any:
  case ArgKind::Object:
    break;
  }
  return Json::object();
}

TEST(CommandTable, OptionalKeysMayBeMissingOrNullAndRequiredOnesNamedWhenMissing) {
  // The keys each command may go without; every other key of a command is
  // required. Commands whose body another module still brings are checked
  // against their own line only.
  const std::map<std::string, std::set<std::string>> optional{
      {"apply_server_content", {"loader", "operationId"}},
      {"create_instance", {"loaderVersion"}},
      {"forget_account", {"server"}},
      {"install", {"operationId"}},
      {"install_world_datapack", {"operationId"}},
      {"launch", {"server", "memoryMb", "instanceId", "join", "requiredRelease"}},
      {"modrinth_install", {"operationId"}},
      {"modpack_install_remote",
       {"provider", "releaseLabel", "iconUrl", "archiveUrl", "archiveFilename", "archiveSha1",
        "archiveSize"}},
      {"modpack_prepare_remote",
       {"provider", "releaseLabel", "iconUrl", "archiveUrl", "archiveFilename", "archiveSha1",
        "archiveSize"}},
      {"set_instance_icon", {"imagePath"}},
      {"sync_client_profile", {"fallbackIcon", "operationId"}},
      {"track_event", {"data"}},
  };
  for (const auto &spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    Json full = Json::object();
    for (const auto &arg : spec.args) {
      full[std::string(arg.key)] = sample_of(arg.kind);
    }
    EXPECT_NO_THROW(check_args(spec, full, false));
    for (const auto &arg : spec.args) {
      const std::string key(arg.key);
      if (spec.has_body()) {
        const auto listed = optional.find(std::string(spec.name));
        EXPECT_EQ(arg.optional, listed != optional.end() && listed->second.contains(key)) << key;
      }
      Json missing = full;
      missing.erase(key);
      Json null = full;
      null[key] = nullptr;
      if (arg.optional) {
        EXPECT_NO_THROW(check_args(spec, missing, false)) << key << " missing";
        EXPECT_NO_THROW(check_args(spec, null, false)) << key << " null";
        continue;
      }
      try {
        check_args(spec, missing, false);
        ADD_FAILURE() << key << " was not required";
      } catch (const InvalidArgs &e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("invalid args `{}` for command `{}`: command {} missing required "
                              "key {}",
                              key, spec.name, spec.name, key));
      }
    }
  }
}

TEST_F(CommandsTest, BytesPayloadIsRefusedForCommandsThatTakeArguments) {
  Answer answer = invoke("download_cancel", Json(), true);
  EXPECT_EQ(answer.reply.error,
            "invalid args `operationId` for command `download_cancel`: command download_cancel "
            "expected a value for key operationId but the IPC call used a bytes payload");
  EXPECT_EQ(invoke("app_version", Json(), true).reply.value, "0.4.18");
}

TEST_F(CommandsTest, SynchronousCommandsAnswerOnTheCallingThreadAndOthersInATask) {
  Answer sync = invoke("app_version");
  EXPECT_EQ(sync.thread, std::this_thread::get_id());
  Answer async = invoke("download_cancel", {{"operationId", "a"}});
  EXPECT_TRUE(async.reply.ok);
  EXPECT_EQ(async.reply.value, nullptr);
  EXPECT_NE(async.thread, std::this_thread::get_id());
}

TEST_F(CommandsTest, CommandsNeedingTheLauncherFailBeforeSetup) {
  States empty;
  App bare{shell, runtime, empty};
  const CommandSpec *spec = find_command("download_cancel");
  ASSERT_NE(spec, nullptr);
  auto reply = run_command(bare, *spec, {{"operationId", "x"}}, false);
  EXPECT_EQ(reply.error, "state not managed for field `state` on command `download_cancel`");
}

TEST_F(CommandsTest, BodyFailuresAnswerTheWholeChain) {
  CommandSpec spec{"chain_test", Mode::Sync, {}, [](const CommandContext &, const Args &) -> Json {
                     with_context("outer",
                                  [] { with_context("middle", [] { throw Error("inner"); }); });
                     return nullptr;
                   }};
  EXPECT_EQ(run_command(app, spec, Json::object(), false).error, "outer: middle: inner");
  CommandSpec nothing{"null_test",
                      Mode::Sync,
                      {},
                      [](const CommandContext &, const Args &) -> Json { return nullptr; }};
  auto reply = run_command(app, nothing, Json::object(), false);
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
}

TEST_F(CommandsTest, RecordArgumentsCarryTheReadersMessage) {
  Json raw = {{"count", "seven"}};
  Args args("record_test", raw);
  try {
    (void)args.get<int>("count");
    FAIL() << "read a text as a number";
  } catch (const InvalidArgs &e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid args `count` for command `record_test`: type must be number, but is string");
  }
  EXPECT_EQ(args.get_optional<int>("missing"), std::nullopt);
}

// Arguments each long operation's body decodes without fault, and one value
// its decoding refuses; the instance 404 and the archive do not exist, so no
// body gets far.
struct OperationCase {
  const char *name;
  Json args;
  const char *bad_key;
  Json bad_value;
  const char *bad_error;
};

std::vector<OperationCase> operation_cases() {
  client_profile::ClientProfile profile;
  profile.id = 1;
  profile.gameVersion = "1.20.1";
  profile.loader = "fabric";
  profile.loaderVersion = "0.15.0";
  profile.revision = "r1";
  const Json release{{"project", "PK"}, {"versionId", "V1"}};
  Json remote = release;
  remote["name"] = "Pack";
  remote["optionalPaths"] = Json::array();
  return {
      {"apply_server_content",
       {{"instanceId", 404},
        {"serverKey", "server:9"},
        {"revision", "r1"},
        {"files", Json::array()},
        {"removeOnly", false}},
       "files",
       Json::object(),
       "invalid args `files` for command `apply_server_content`: invalid type: map, expected a "
       "sequence"},
      {"install",
       {{"spec", {{"game", "1.20.1"}}}},
       "spec",
       Json::object(),
       "invalid args `spec` for command `install`: missing field `game`"},
      {"install_world_datapack",
       {{"instanceId", 404}, {"world", "w"}, {"versions", Json::array()}},
       "versions",
       "x",
       nullptr},
      {"modpack_install",
       {{"source", "/nowhere/p.mrpack"}, {"name", "Pack"}, {"optionalPaths", Json::array()}},
       "optionalPaths",
       Json::array({5}),
       "invalid args `optionalPaths` for command `modpack_install`: invalid type: integer `5`, "
       "expected a string"},
      {"modpack_install_remote", remote, "optionalPaths", Json::array({5}), nullptr},
      {"modpack_prepare_remote", release, "archiveSize", "x", nullptr},
      {"modrinth_install",
       {{"instanceId", 404}, {"kind", "mod"}, {"versions", Json::array()}},
       "versions",
       "x",
       nullptr},
      {"sync_client_profile",
       {{"serverKey", "server:9"}, {"profile", json::to_json(profile)}, {"fallbackName", "X"}},
       "profile",
       {{"id", 1}},
       "invalid args `profile` for command `sync_client_profile`: missing field `gameVersion`"},
  };
}

// The cancel command the page sends for an operation of each registry.
std::string cancel_command_of(std::string_view registry) {
  return registry == "review" ? "modpack_prepare_cancel" : "download_cancel";
}

TEST_F(CommandsTest, LongOperationsAreFramedByTheirTableLine) {
  const Json listed_json = command_table_json();
  std::set<std::string> framed;
  for (std::size_t i = 0; i < command_table().size(); ++i) {
    const CommandSpec &spec = command_table()[i];
    const Json &line = listed_json["commands"][i];
    if (!spec.operation.body) {
      EXPECT_FALSE(line.contains("operation")) << spec.name;
      continue;
    }
    framed.emplace(spec.name);
    SCOPED_TRACE(std::string(spec.name));
    // The shared list names the registry the operation's cancel reaches.
    EXPECT_EQ(line.value("operation", ""), spec.operation.registry_name);
    // The id the frame reads is one of the line's own arguments, required
    // exactly when the line gives a text for a blank one.
    const bool required = !spec.operation.missing_id_text.empty();
    EXPECT_TRUE(std::ranges::any_of(spec.args, [&](const ArgSpec &arg) {
      return arg.key == "operationId" && arg.optional == !required && arg.kind == ArgKind::Text;
    }));
    EXPECT_FALSE(spec.operation.cancelled.message().empty());
    EXPECT_NE(spec.mode, Mode::Sync);
    EXPECT_FALSE(spec.body);
  }
  std::set<std::string> listed;
  for (const OperationCase &c : operation_cases()) {
    listed.emplace(c.name);
    SCOPED_TRACE(c.name);
    const CommandSpec &spec = *find_command(c.name);
    const CommandContext context(app, spec.name);
    core::OperationRegistry &registry = spec.operation.registry(context);
    const std::string cancel = cancel_command_of(spec.operation.registry_name);
    Json args = c.args;
    // One id per line: an id whose operation has ended drops a cancel.
    const std::string early = "early-" + std::string(c.name);
    if (spec.operation.claim == core::OperationClaim::join) {
      // A cancel that came first: the frame answers it before the body
      // runs, under the trimmed id, and leaves nothing registered.
      EXPECT_EQ(value(cancel, {{"operationId", early}}), nullptr);
      args["operationId"] = " " + early + "\t";
      EXPECT_EQ(error(c.name, args), spec.operation.cancelled.message());
      EXPECT_EQ(registry.size(), 0u);
    }
    if (!spec.operation.missing_id_text.empty()) {
      args["operationId"] = " \t";
      EXPECT_EQ(error(c.name, args), spec.operation.missing_id_text);
      EXPECT_EQ(registry.size(), 0u);
    }
    // Arguments are decoded before the registry is touched: a refused value
    // answers its own text and a waiting cancel stays for the operation.
    const std::string waiting = "waiting-" + std::string(c.name);
    registry.cancel_or_insert(waiting);
    args["operationId"] = waiting;
    args[c.bad_key] = c.bad_value;
    const std::string refused = error(c.name, args);
    EXPECT_TRUE(
        refused.starts_with(fmt::format("invalid args `{}` for command `{}`: ", c.bad_key, c.name)))
        << refused;
    if (c.bad_error) {
      EXPECT_EQ(refused, c.bad_error);
    }
    EXPECT_TRUE(registry.find(waiting));
    registry.remove(waiting);
  }
  EXPECT_EQ(framed, listed);
}

// What the probe body below does with its operation, and what it saw.
struct Probe {
  enum class Outcome { answer, fail, cancel } outcome = Outcome::answer;
  const App *app = nullptr;
  const CommandSpec *spec = nullptr;
  bool ran = false;
  std::optional<std::string> id;
  bool registered = false; // the registry held the id's token while the work ran
  bool fresh = false;      // the token was not cancelled when the work began
};
Probe probe;

OperationWork probe_body(const CommandContext &context, const Args &) {
  core::OperationRegistry &registry = probe.spec->operation.registry(context);
  return [&registry](const Operation &operation) -> Json {
    probe.ran = true;
    probe.id = operation.id();
    if (operation.id()) {
      auto held = registry.find(*operation.id());
      probe.registered = held && operation.token() && *held == *operation.token();
      probe.fresh = !operation.token()->cancelled();
    }
    switch (probe.outcome) {
    case Probe::Outcome::answer:
      return "done";
    case Probe::Outcome::fail:
      throw Error("probe step failed");
    case Probe::Outcome::cancel: {
      // The cancel comes as the page sends it, through the table.
      const shell::Reply sent =
          test::invoke(*probe.app, cancel_command_of(probe.spec->operation.registry_name),
                       {{"operationId", *operation.id()}});
      EXPECT_TRUE(sent.ok) << sent.error;
      operation.token()->throw_if_cancelled();
      return "not cancelled";
    }
    }
    return nullptr;
  };
}

// Every long operation of the table, through the dispatcher's frame with
// the line's own registry, claim and texts (the body swapped for a probe):
// the id registered while the work runs, the cancelled text on a won
// cancel, and nothing left registered in any outcome.
TEST_F(CommandsTest, EveryLongOperationRegistersItsIdAndUnregistersInEveryOutcome) {
  std::size_t seen = 0;
  for (const OperationCase &c : operation_cases()) {
    SCOPED_TRACE(c.name);
    CommandSpec spec = *find_command(c.name);
    ASSERT_TRUE(spec.operation.body);
    ++seen;
    spec.operation.body = probe_body;
    const CommandContext context(app, spec.name);
    core::OperationRegistry &registry = spec.operation.registry(context);
    auto run = [&](Probe::Outcome outcome, std::optional<std::string> id) {
      probe = Probe{outcome, &app, &spec};
      Json args = c.args;
      if (id) {
        args["operationId"] = *id;
      }
      return run_command(app, spec, args, false);
    };
    struct Outcome {
      Probe::Outcome outcome;
      bool ok;
      std::string error;
      const char *kind;
    };
    const Outcome outcomes[] = {
        {Probe::Outcome::answer, true, "", nullptr},
        {Probe::Outcome::fail, false, "probe step failed", "internal"},
        {Probe::Outcome::cancel, false, std::string(spec.operation.cancelled.message()),
         "cancelled"},
    };
    for (const Outcome &o : outcomes) {
      const shell::Reply reply = run(o.outcome, " probe-1 ");
      EXPECT_TRUE(probe.ran);
      EXPECT_EQ(probe.id, "probe-1");
      EXPECT_TRUE(probe.registered);
      EXPECT_EQ(reply.ok, o.ok) << reply.error;
      if (o.ok) {
        EXPECT_EQ(reply.value, "done");
      } else {
        EXPECT_EQ(reply.error, o.error);
        EXPECT_EQ(reply.facts.value("kind", ""), o.kind) << reply.facts.dump();
      }
      EXPECT_EQ(registry.size(), 0u) << static_cast<int>(o.outcome);
    }

    // An entry already under the id: a joining operation starts cancelled
    // and never runs; one that takes the entry over runs on a fresh token.
    // (An id whose operation has ended drops a cancel: a fresh one here.)
    const std::string waiting = "probe-2-" + std::string(c.name);
    registry.cancel_or_insert(waiting);
    const shell::Reply claimed = run(Probe::Outcome::answer, waiting);
    if (spec.operation.claim == core::OperationClaim::join) {
      EXPECT_FALSE(probe.ran);
      EXPECT_EQ(claimed.error, spec.operation.cancelled.message());
    } else {
      EXPECT_TRUE(probe.ran && probe.fresh);
      EXPECT_TRUE(claimed.ok) << claimed.error;
    }
    EXPECT_EQ(registry.size(), 0u);

    // Without an id: refused when the line requires one, else run with no
    // token and nothing registered.
    const shell::Reply blank = run(Probe::Outcome::answer, "  ");
    if (!spec.operation.missing_id_text.empty()) {
      EXPECT_FALSE(probe.ran);
      EXPECT_EQ(blank.error, spec.operation.missing_id_text);
    } else {
      EXPECT_TRUE(probe.ran);
      EXPECT_FALSE(probe.id);
      EXPECT_TRUE(blank.ok) << blank.error;
    }
    EXPECT_EQ(registry.size(), 0u);
  }
  EXPECT_EQ(seen, static_cast<std::size_t>(
                      std::ranges::count_if(command_table(), [](const CommandSpec &spec) {
                        return spec.operation.body != nullptr;
                      })));
}

TEST_F(CommandsTest, PendingShareLinksDrainOldestFirst) {
  EXPECT_EQ(value("tolva_pending_share_links"), Json::array());
  servers::share_links::queue_share_link(*states.find<servers::share_links::PendingShareLinks>(),
                                         "tolva://j/AAAAAAAA");
  servers::share_links::queue_share_link(*states.find<servers::share_links::PendingShareLinks>(),
                                         "tolva://i/tshare_b");
  EXPECT_EQ(value("tolva_pending_share_links"), (Json{"tolva://j/AAAAAAAA", "tolva://i/tshare_b"}));
  EXPECT_EQ(value("tolva_pending_share_links"), Json::array());
}

TEST_F(CommandsTest, ACancelBeforeTheOperationEndsItWithDownloadCancelled) {
  EXPECT_EQ(value("download_cancel", {{"operationId", "op-1"}}), nullptr);
  EXPECT_EQ(error("install", {{"spec", {{"game", "1.20.1"}}}, {"operationId", "op-1"}}),
            "download cancelled");
  // The install unregistered the id in its early outcome too.
  EXPECT_FALSE(launcher().operations.find("op-1"));
  // Without a cancel the frame runs the body; a local version file keeps it
  // off the network and stops it at its first check.
  std::filesystem::create_directories(temp().path() / "root" / "versions");
  std::ofstream(temp().path() / "root" / "versions" / "1.20.1.json") << R"({"id":"1.20.1"})";
  EXPECT_EQ(error("install", {{"spec", {{"game", "1.20.1"}}}, {"operationId", "op-2"}}),
            "version has no assetIndex");
  EXPECT_EQ(error("install", {{"spec", {{"game", "1.20.1"}}}}), "version has no assetIndex");
  EXPECT_FALSE(launcher().operations.find("op-2"));
}

// A cancel the page sends while its operation is answering arrives after
// the end: it is dropped, so the next start of the same id runs.
TEST_F(CommandsTest, ACancelAfterItsOperationHasEndedLeavesTheNextStartRunning) {
  std::filesystem::create_directories(temp().path() / "root" / "versions");
  std::ofstream(temp().path() / "root" / "versions" / "1.20.1.json") << R"({"id":"1.20.1"})";
  const Json install = {{"spec", {{"game", "1.20.1"}}}, {"operationId", "op-1"}};
  EXPECT_EQ(error("install", install), "version has no assetIndex");
  EXPECT_EQ(value("download_cancel", {{"operationId", "op-1"}}), nullptr);
  EXPECT_FALSE(launcher().operations.find("op-1"));
  EXPECT_EQ(error("install", install), "version has no assetIndex");
  // A cancel before its start is still kept.
  EXPECT_EQ(value("modpack_install_cancel", {{"operationId", "op-2"}}), nullptr);
  EXPECT_EQ(error("install", {{"spec", {{"game", "1.20.1"}}}, {"operationId", "op-2"}}),
            "download cancelled");
}

TEST_F(CommandsTest, CancelKeysAreTrimmedOnlyWhenRegistering) {
  auto registered = register_operation(launcher().operations, std::string(" op "));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->id, "op");
  value("download_cancel", {{"operationId", " op "}});
  EXPECT_FALSE(registered->token.cancelled());
  value("modpack_install_cancel", {{"operationId", "op"}});
  EXPECT_TRUE(registered->token.cancelled());
  unregister_operation(launcher().operations, registered->id);
  EXPECT_FALSE(launcher().operations.find("op"));
  // The longer key's cancel is still kept.
  EXPECT_TRUE(launcher().operations.find(" op "));
}

TEST_F(CommandsTest, ReviewCancelReachesOnlyARunningReview) {
  value("modpack_prepare_cancel", {{"operationId", "review-1"}});
  EXPECT_EQ(launcher().review_operations.size(), 0u);
  core::CancelToken review = launcher().review_operations.replace("review-1");
  EXPECT_FALSE(review.cancelled());
  value("modpack_prepare_cancel", {{"operationId", "review-1"}});
  EXPECT_TRUE(review.cancelled());
  EXPECT_EQ(value("modpack_prepare_cancel", {{"operationId", "  "}}), nullptr);
}

TEST(OperationRegistry, UnclaimedCancelsExpireButClaimedEntriesStay) {
  core::ManualClock clock;
  core::OperationRegistry registry(clock);
  cancel_operation(registry, "late");
  clock.advance(9min);
  ASSERT_TRUE(registry.find("late"));
  EXPECT_TRUE(registry.find("late")->cancelled());
  clock.advance(1min);
  EXPECT_FALSE(registry.find("late"));
  auto fresh = register_operation(registry, std::string("late"));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->token.cancelled());

  // Claimed by an operation within the lifetime: it starts cancelled and
  // the entry no longer expires while the operation holds it.
  cancel_operation(registry, "early");
  clock.advance(5min);
  auto claimed = register_operation(registry, std::string("early"));
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(claimed->token.cancelled());
  clock.advance(1h);
  EXPECT_TRUE(registry.find("early"));
  unregister_operation(registry, claimed->id);
  EXPECT_FALSE(registry.find("early"));

  // Nothing at all for no id or a blank one.
  EXPECT_FALSE(register_operation(registry, std::nullopt));
  EXPECT_FALSE(register_operation(registry, std::string(" \n")));
}

TEST(OperationRegistry, AnEndedIdDropsLateCancelsUntilItIsClaimedAgainOrForgotten) {
  core::ManualClock clock;
  core::OperationRegistry registry(clock);
  auto first = register_operation(registry, std::string("op"));
  ASSERT_TRUE(first);
  unregister_operation(registry, first->id);
  cancel_operation(registry, "op");
  EXPECT_FALSE(registry.find("op"));
  EXPECT_FALSE(first->token.cancelled());
  auto second = register_operation(registry, std::string("op"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->token.cancelled());
  // While the id runs again, a cancel reaches it.
  cancel_operation(registry, "op");
  EXPECT_TRUE(second->token.cancelled());
  unregister_operation(registry, second->id);
  EXPECT_EQ(registry.size(), 0u);

  // Long after the end, the id is a new one: a cancel before its start is
  // kept for it.
  clock.advance(10min);
  cancel_operation(registry, "op");
  auto third = register_operation(registry, std::string("op"));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->token.cancelled());
  unregister_operation(registry, third->id);

  // A cancel that only a cancel created leaves nothing ended behind.
  cancel_operation(registry, "never-ran");
  registry.remove("never-ran");
  cancel_operation(registry, "never-ran");
  EXPECT_TRUE(registry.find("never-ran"));
}

TEST(Race, TheWorkOrTheCancelDecides) {
  core::CancelToken token;
  EXPECT_EQ(unless_cancelled(token, [](const core::CancelToken &) { return 7; }), 7);

  // A step that sees the cancel at its next check stops with the cancel.
  std::latch waiting(1);
  std::thread canceller([&] {
    waiting.wait();
    token.cancel();
  });
  auto raced = unless_cancelled(token, [&](const core::CancelToken &t) {
    waiting.count_down();
    t.wait_for(test::wait_limit(10s)); // the canceller above ends the wait
    t.throw_if_cancelled();
    return 1;
  });
  canceller.join();
  EXPECT_FALSE(raced);

  // Already cancelled: the work never starts.
  bool ran = false;
  EXPECT_FALSE(unless_cancelled(token, [&](const core::CancelToken &) {
    ran = true;
    return 0;
  }));
  EXPECT_FALSE(ran);

  // A failure of its own, without a cancel, is the step's failure.
  core::CancelToken quiet;
  EXPECT_THROW(
      unless_cancelled(quiet, [](const core::CancelToken &) -> int { throw Error("broken"); }),
      Error);
  EXPECT_TRUE(unless_cancelled(quiet, [](const core::CancelToken &) {}));
}

TEST(Race, WaitCancelledEndsAtOnceOrAtTheCancel) {
  core::CancelToken done;
  done.cancel();
  wait_cancelled(done);
  core::CancelToken later;
  std::thread canceller([&] { later.cancel(); });
  wait_cancelled(later); // returns once the thread above has cancelled
  canceller.join();
  EXPECT_TRUE(later.cancelled());
}

TEST(OperationEvents, NothingGoesOutOnceCancelledOrClosed) {
  FakeShell shell;
  core::CancelToken token;
  OperationEvents events(shell, token);
  events.emit("install:progress", {{"done", 1}});
  token.cancel();
  events.emit("install:progress", {{"done", 2}});
  OperationEvents closing(shell, std::nullopt);
  closing.emit("install:done", 1);
  closing.close();
  closing.emit("install:done", 2);
  auto sent = shell.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second, (Json{{"done", 1}}));
  EXPECT_EQ(sent[1].second, 1);
}

TEST(OperationFrame, UnregistersInEveryOutcome) {
  FakeShell shell;
  core::OperationRegistry registry;
  auto id = std::optional<std::string>("frame");
  auto ok = run_operation(shell, registry, id, "download cancelled", [&](const Operation &op) {
    EXPECT_TRUE(op.token());
    EXPECT_TRUE(registry.find("frame"));
    return Json(3);
  });
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_THROW(run_operation(shell, registry, id, "download cancelled",
                             [](const Operation &) -> Json { throw Error("step failed"); }),
               Error);
  EXPECT_EQ(registry.size(), 0u);
  // Cancelled while running, with a late event: the reply is the cancel and
  // the event is dropped.
  try {
    run_operation(shell, registry, id, "modpack installation cancelled",
                  [&](const Operation &op) -> Json {
                    cancel_operation(registry, "frame");
                    op.emit("install:progress", 1);
                    op.token()->throw_if_cancelled();
                    return nullptr;
                  });
    FAIL() << "not cancelled";
  } catch (const Cancelled &e) {
    EXPECT_STREQ(e.what(), "modpack installation cancelled");
  }
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_TRUE(shell.events().empty());
  // A cancel answered by its entry names what was cancelled, beside its kind.
  try {
    run_operation(shell, registry, id, failures::modpack_review_cancelled,
                  [&](const Operation &op) -> Json {
                    cancel_operation(registry, "frame");
                    op.token()->throw_if_cancelled();
                    return nullptr;
                  });
    FAIL() << "not cancelled";
  } catch (const Cancelled &e) {
    EXPECT_STREQ(e.what(), "modpack review cancelled");
    EXPECT_EQ(failure_json(failure_facts(e)).dump(),
              R"({"kind":"cancelled","id":"modpack_review_cancelled","params":{}})");
  }
  EXPECT_EQ(registry.size(), 0u);
}

} // namespace
} // namespace tolva::commands
