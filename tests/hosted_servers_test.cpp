/*
 * Exercises the hosted-server feature from parsing API answers into records up to the launcher
 * commands that return them. The first tests call the record and text rules directly, with tables
 * of input and expected output. The later ones mostly sign in, script an answer in a fake
 * game-server API, invoke a command by name, and compare the reply with the requests the fake
 * logged. A gate holds a request unanswered, so a test can swap the session or count requests in
 * flight meanwhile. Gates are opened before a held reply is awaited, since the command cannot
 * finish until its request is answered.
 */
#include "core/runtime.hpp"
#include "maker_account/session.hpp"
#include "servers/hosted/api.hpp"
#include "servers/hosted/reads.hpp"
#include "servers/hosted/records.hpp"
#include "support/fake_game_server_api.hpp"
#include "support/waits.hpp"

#include "server_commands_fixture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace tolva::test {
namespace {

namespace hs = servers::hosted;

// ---- records and text rules ---------------------------------------------------------

TEST(HostedServerRecords, ServerListDerivesLoaderJoinableAndImage) {
  // Both members are JSON text for one list element: what the API sends, and what the launcher
  // writes after deriving the extra fields.
  struct Case {
    const char *server;
    const char *written;
  };
  const Case cases[] = {
      {R"({"id":1,"modLoader":"fabric"})",
       R"({"id":1,"name":null,"status":"","pelicanIdentifier":null,"loader":"fabric",)"
       R"("joinable":false,"image":null,"game":null,"plan":null})"},
      {R"({"id":-2,"name":"N","status":"running","game":{"modLoader":"forge","image":" https://i/x.png "}})",
       R"({"id":-2,"name":"N","status":"running","pelicanIdentifier":null,"loader":"forge",)"
       R"("joinable":true,"image":"https://i/x.png","game":{"name":"","modLoader":"forge",)"
       R"("mapEdition":null,"image":" https://i/x.png ","tag":null},"plan":null})"},
      {R"({"id":3,"modLoader":"","game":{"modLoader":"quilt","mapEdition":"Java","image":"http://i"}})",
       R"({"id":3,"name":null,"status":"","pelicanIdentifier":null,"loader":"",)"
       R"("joinable":true,"image":null,"game":{"name":"","modLoader":"quilt","mapEdition":"Java",)"
       R"("image":"http://i","tag":null},"plan":null})"},
      {R"({"id":4,"game":{"mapEdition":"Java","image":"https://"},"plan":{},"loader":"x","joinable":true})",
       R"({"id":4,"name":null,"status":"","pelicanIdentifier":null,"loader":null,)"
       R"("joinable":false,"image":"https://","game":{"name":"","modLoader":null,)"
       R"("mapEdition":"Java","image":"https://","tag":null},"plan":{"title":"","memory":0,)"
       R"("disk":0,"cpu":0}})"},
      {R"({"id":5,"game":{"mapEdition":"java","image":"HTTPS://x"}})",
       R"({"id":5,"name":null,"status":"","pelicanIdentifier":null,"loader":null,)"
       R"("joinable":true,"image":null,"game":{"name":"","modLoader":null,"mapEdition":"java",)"
       R"("image":"HTTPS://x","tag":null},"plan":null})"},
      {R"([6])", R"({"id":6,"name":null,"status":"","pelicanIdentifier":null,"loader":null,)"
                 R"("joinable":false,"image":null,"game":null,"plan":null})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server);
    // Wrapping the element makes it a list of one, and the trailing space and newline show that
    // whitespace after the document is accepted.
    auto servers = hs::read_server_list(std::string("[") + c.server + "] \n");
    ASSERT_EQ(servers.size(), 1u);
    // Reading leaves the derived fields to this separate step, so it has to run before the list is
    // written.
    hs::derive_server_fields(servers[0]);
    EXPECT_EQ(hs::write_hosted_server_list(servers).dump(), std::string("[") + c.written + "]");
  }
}

// One bad element fails the read as a whole; a bad server is not skipped or given defaults.
TEST(HostedServerRecords, StrictReadsFailTheWholeAnswer) {
  // Each row pairs a read with a fragment of its error. Absent and null differ: a missing status
  // reads as empty text, while an explicit null is refused. Numbers are strict as well: 7.0 is no
  // integer, 9223372036854775808 is one past the largest i64, and 65536 is one past the largest
  // u16. A repeated key fails even if its first value was null.
  expect_failures({
      {[] { hs::read_server_list(R"({"data":[]})"); }, "invalid type: map, expected a sequence"},
      {[] { hs::read_server_list(R"([{"name":"x"}])"); }, "missing field `id`"},
      {[] { hs::read_server_list(R"([{"id":7.0}])"); }, "expected i64"},
      {[] { hs::read_server_list(R"([{"id":1,"status":null}])"); }, "invalid type: null"},
      {[] { hs::read_server_list(R"([{"id":1,"id":1}])"); }, "duplicate field `id`"},
      {[] { hs::read_server_list(R"([{"id":1,"plan":{"memory":-1}}])"); }, "expected u64"},
      {[] { hs::read_server_list(R"([[]])"); }, "struct Server with 7 elements"},
      {[] { hs::read_server_list("[] x"); }, "trailing characters"},
      {[] { hs::read_allocations(R"([{"ip":"a"}])"); },
       "data did not match any variant of untagged enum AllocationEnvelope"},
      {[] { hs::read_allocations(R"([{"ip":"a","port":1,"is_default":null}])"); },
       "data did not match any variant of untagged enum AllocationEnvelope"},
      {[] { json::read<hs::ResourcesWire>(R"({"resources":null})"); }, "invalid type: null"},
      {[] { json::read<hs::ResourcesWire>(R"({"is_suspended":"true"})"); }, "expected a boolean"},
      {[] { json::read<hs::ResourcesWire>(R"({"resources":{"memory_bytes":-1}})"); },
       "expected u64"},
      {[] { hs::read_client_pack_requirement("null"); }, "expected struct ClientPackRequirement"},
      {[] { hs::read_client_pack_requirement(R"({"status":null})"); }, "invalid type: null"},
      {[] { hs::read_client_pack_requirement(R"({"name":null,"name":"x"})"); },
       "duplicate field `name`"},
      {[] { hs::read_client_pack_requirement(R"({"archiveSize":-1})"); }, "expected u64"},
      {[] { hs::read_client_pack_requirement(R"({"minimumMemory":4096.0})"); }, "expected u64"},
      {[] { hs::read_client_pack_requirement(R"({"setupId":9223372036854775808})"); },
       "expected i64"},
      {[] { hs::read_client_pack_requirement(""); }, "EOF"},
      {[] { json::read<hs::Subdomain>(R"({"port":65536})"); }, "expected u16"},
      {[] { json::read<std::vector<hs::StartupVariable>>(R"({"env_variable":"X"})"); },
       "expected a sequence"},
      {[] { json::read<std::vector<hs::StartupVariable>>(R"([{"server_value":"1"}])"); },
       "missing field `env_variable`"},
  });
}

// The API sends camelCase keys while the page receives snake_case ones, so the two directions use
// different names for the same fields.
TEST(HostedServerRecords, RequirementIsReadCamelAndWrittenSnake) {
  // An empty object is a valid requirement: status becomes empty text and the other fields stay
  // null. Nulls are written out rather than left out, so the page finds each key present.
  const auto empty = hs::read_client_pack_requirement("{}");
  EXPECT_EQ(json::write(empty),
            R"({"provider":null,"tolva_release_id":null,"status":"","setup_id":null,)"
            R"("project_id":null,"version_id":null,"download_url":null,"archive_url":null,)"
            R"("archive_filename":null,"archive_sha1":null,"archive_size":null,)"
            R"("installed_setup_id":null,"installed_project_id":null,"installed_version_id":null,)"
            R"("pending_setup_id":null,"pending_project_id":null,"pending_version_id":null,)"
            R"("error_code":null,"error_message":null,"install_expires_at":null,"name":null,)"
            R"("version_label":null,"minecraft_version":null,"loader":null,"minimum_memory":null,)"
            R"("minimum_disk":null,"minimum_cpu":null})");
  // Keys match by exact case, so "ProjectId" is skipped as unknown instead of counting as a
  // duplicate of "projectId". The archive size is 2^64 - 1, the largest u64, which would not
  // survive a trip through a signed or floating type.
  const auto read = hs::read_client_pack_requirement(
      R"({"tolvaReleaseId":-7,"status":"ready","projectId":"P","ProjectId":"skipped",)"
      R"("archiveSize":18446744073709551615,"archiveSha1":"ABCDEF"} )");
  EXPECT_EQ(read.tolvaReleaseId, -7);
  EXPECT_EQ(read.projectId, "P");
  EXPECT_EQ(read.archiveSize, 18446744073709551615ull);
  const Json written = json::to_json(read);
  EXPECT_EQ(written["tolva_release_id"], -7);
  EXPECT_EQ(written["archive_sha1"], "ABCDEF");
  // The positional form fills fields in declaration order, here provider, release id and status.
  // Reordering the struct's fields would therefore change how such an answer is read.
  EXPECT_EQ(hs::read_client_pack_requirement(R"(["modrinth",1,"ready"])").status, "ready");
}

// Covers the choice of an allocation and the formatting of its host, then the subdomain that can
// take the place of that address.
TEST(HostedServerRecords, AddressesPutIpv6HostsInBrackets) {
  using A = hs::Allocation;
  struct Case {
    std::vector<A> allocations;
    std::optional<std::string> address;
  };
  // The first default allocation wins, or the first in the list when none is the default; an empty
  // list has no address. An alias replaces the ip unless it is blank, and it is not trimmed, hence
  // " alias:25565". A host containing colons gets brackets so the port can be told apart, unless
  // it has them already.
  const Case cases[] = {
      {{}, std::nullopt},
      {{A{"a", std::nullopt, 1, false}, A{"b", std::nullopt, 2, true}}, "b:2"},
      {{A{"a", std::nullopt, 1, true}, A{"b", std::nullopt, 2, true}}, "a:1"},
      {{A{"a", std::nullopt, 1, false}, A{"b", std::nullopt, 2, false}}, "a:1"},
      {{A{"10.0.0.5", "203.0.113.7", 25565, false}}, "203.0.113.7:25565"},
      {{A{"10.0.0.5", "  ", 25565, false}}, "10.0.0.5:25565"},
      {{A{"10.0.0.5", " alias", 25565, false}}, " alias:25565"},
      {{A{"2001:db8::1", std::nullopt, 25565, false}}, "[2001:db8::1]:25565"},
      {{A{"[::1]", std::nullopt, 25565, false}}, "[::1]:25565"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hs::pick_server_address(c.allocations), c.address);
  }
  // Mixes two wire shapes in one list: an object wrapped in "attributes" and a positional array.
  // The second is marked as the default, so p:4 wins over w:3.
  EXPECT_EQ(hs::pick_server_address(
                hs::read_allocations(R"([{"attributes":{"ip":"w","port":3}},["p",null,4,true]])")),
            "p:4");

  struct Sub {
    hs::Subdomain subdomain;
    std::optional<std::string> connect;
  };
  // The hostname is trimmed, and a port, when there is one, is appended. Without a port the name
  // stands alone if the third value is true; if it is false the fallback is used. A blank or
  // absent hostname also gives the fallback, whatever the port says.
  const Sub subs[] = {
      {{" mc.example.net ", std::nullopt, true}, "mc.example.net"},
      {{" mc.example.net ", 25570, false}, "mc.example.net:25570"},
      {{"mc.example.net", std::nullopt, false}, "fallback:1"},
      {{"   ", 25570, true}, "fallback:1"},
      {{std::nullopt, 25570, true}, "fallback:1"},
      {{"::1", 25570, false}, "[::1]:25570"},
  };
  for (const Sub &s : subs) {
    EXPECT_EQ(hs::connect_address_from_subdomain(s.subdomain, "fallback:1"), s.connect);
  }
}

TEST(HostedServerRecords, GameVersionAndMessageOfTheDayRules) {
  // A version is a run of digits and dots containing at least one dot, so "42" is none. A trailing
  // dot is cut after that check, which is why "20." still yields "20", while the empty part in
  // "1..2" spoils the run. With several candidates the later one is taken: the range 1.7.2-1.21.4
  // gives 1.21.4.
  const std::pair<const char *, std::optional<std::string>> texts[] = {
      {"server 1.20.1", "1.20.1"}, {"proxy 3.3.0 1.7.2-1.21.4", "1.21.4"},
      {"1..2", std::nullopt},      {"1.20.", "1.20"},
      {"version 20.", "20"},       {"no digits", std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto &[text, version] : texts) {
    EXPECT_EQ(hs::game_version_from_text(text), version) << text;
  }
  using V = hs::StartupVariable;
  struct Startup {
    std::vector<V> variables;
    std::optional<std::string> version;
  };
  // The third value, the server's own, takes precedence over the second and is trimmed. If it is
  // present but blank the result is empty, with no return to the second value; that one counts
  // when the third is absent. The name must match in case, and the first match decides: the last
  // row gives nothing although its second variable holds 1.2.
  const Startup startups[] = {
      {{V{"MINECRAFT_VERSION", "1.19", " 1.20.1 "}}, "1.20.1"},
      {{V{"MINECRAFT_VERSION", "1.20.1", "  "}}, std::nullopt},
      {{V{"MINECRAFT_VERSION", "1.20.1", std::nullopt}}, "1.20.1"},
      {{V{"MINECRAFT_VERSION", std::nullopt, "latest"}}, std::nullopt},
      {{V{"minecraft_version", std::nullopt, "1.2"}}, std::nullopt},
      {{V{"MINECRAFT_VERSION", std::nullopt, std::nullopt}, V{"MINECRAFT_VERSION", "1.2", "1.2"}},
       std::nullopt},
  };
  for (const Startup &s : startups) {
    EXPECT_EQ(hs::game_version_from_startup(s.variables), s.version);
  }
  // C2 A7 is the UTF-8 section sign, which is removed with the character after it. The literal is
  // split because a hex escape takes in as many hex digits as follow, and the "a" would become
  // part of it.
  EXPECT_EQ(hs::plain_motd("\xC2\xA7"
                           "aHello   \xC2\xA7lWorld\n"),
            "Hello World");
  // The ideographic space (E3 80 80) and the no-break space (C2 A0) count as whitespace, so the
  // mixed run shrinks to one space. A section sign at the very end, with no character after it, is
  // dropped too.
  EXPECT_EQ(hs::plain_motd("\t a\xE3\x80\x80\xC2\xA0 b \xC2\xA7"), "a b");
}

// ---- the commands over the dispatcher -----------------------------------------------

class HostedServers : public ServerCommandsTest {
protected:
  // The worker count is passed down so that a derived fixture can hold many requests open at once.
  // Server 42, which most tests ask about, is added here.
  explicit HostedServers(std::size_t service_workers = 64) : ServerCommandsTest(service_workers) {
    api.add_default_server();
  }

  // Reads the token from the launcher's own store, so a test sees what a command left behind.
  // "(none)" stands for a missing session and matches none of the tokens used here.
  std::string stored_token() {
    auto token =
        maker_account::read_session_token(maker_account::launcher_tolva_context(launcher->store));
    return token.value_or("(none)");
  }

  // Built on the base fixture's services, which are constructed earlier and destroyed later than
  // this member.
  FakeGameServerApi api{services};
};

TEST_F(HostedServers, SignedOutEveryAuthenticatedCommandFailsBeforeSending) {
  // Arguments are valid in each row, so the missing session is the one thing left to fail on.
  const std::pair<const char *, Json> calls[] = {
      {"tolva_servers", Json::object()},
      {"tolva_server_address", {{"id", 42}}},
      {"tolva_server_power", {{"id", 42}, {"signal", "start"}}},
      {"tolva_server_resources", {{"id", 42}}},
      {"tolva_server_requirement", {{"id", 42}}},
      {"tolva_server_client_profile", {{"id", 42}}},
      {"tolva_server_client_content", {{"id", 42}}},
      {"tolva_share_links", Json::object()},
      {"tolva_revoke_share_link", {{"id", 1}}},
  };
  for (const auto &[name, args] : calls) {
    // The list names itself over the cause; the other commands answer the cause alone.
    const std::string context =
        std::string_view(name) == "tolva_servers" ? "loading your game servers: " : "";
    EXPECT_EQ(error(name, args), context + "sign in to your Tolva account first") << name;
  }
  // The detail differs from the other commands: it answers successfully and carries the sign-in
  // message in its fields, with empty client content in place of null.
  EXPECT_EQ(value("tolva_server_detail", {{"id", 42}}).dump(),
            R"({"res":null,"address":null,"connect_address":null,"game":null,"query":null,)"
            R"("client_pack":null,"client_pack_error":"sign in to your Tolva account first",)"
            R"("client_content":{"revision":"none","status":"none","loader":null,"files":[],)"
            R"("gaps":[]},"client_profile":null,"error":"sign in to your Tolva account first",)"
            R"("failure":{"kind":"refused","id":"maker_sign_in_first","params":{}}})");
  // An empty log proves that the check happens in the launcher and not through a 401 from the API.
  EXPECT_TRUE(api.log().empty());
}

// Signs in first, so that a refusal here can come from the arguments alone.
TEST_F(HostedServers, ArgumentsAndSignalsAreCheckedBeforeAnyRequest) {
  sign_in("gs-token");
  // rfind with position 0 equals 0 exactly when the message starts with the given text, which
  // leaves the wording after it free.
  EXPECT_EQ(error("tolva_server_resources", {{"id", "42"}})
                .rfind("invalid args `id` for command `tolva_server_resources`", 0),
            0u);
  // A number with a fraction part is refused as an id even when its value is whole.
  EXPECT_EQ(error("tolva_server_address", {{"id", 4.0}}).rfind("invalid args `id`", 0), 0u);
  EXPECT_EQ(
      error("tolva_server_power", {{"id", 42}, {"signal", 1}}).rfind("invalid args `signal`", 0),
      0u);
  // Signals are compared exactly, without trimming or folding case, and the message repeats the
  // input as it came. For an empty signal it therefore ends in a space.
  for (const char *signal : {"START", "Start", "start ", ""}) {
    EXPECT_EQ(error("tolva_server_power", {{"id", 42}, {"signal", signal}}),
              std::string("unknown power signal ") + signal);
  }
  EXPECT_TRUE(api.log().empty());
}

TEST_F(HostedServers, ListAddressResourcesAndRequirementAnswerTheirShapes) {
  sign_in("gs-token");
  // Compares the dumped text instead of a parsed value, which pins the order of the keys as well
  // as their contents.
  EXPECT_EQ(value("tolva_servers").dump(),
            R"([{"id":42,"name":"Survival","status":"running","pelicanIdentifier":"pel-42",)"
            R"("loader":"fabric","joinable":true,"image":"https://img.test/42.png","game":{)"
            R"("name":"Minecraft","modLoader":"fabric","mapEdition":"java",)"
            R"("image":"https://img.test/42.png","tag":null},"plan":{"title":"Small",)"
            R"("memory":4096,"disk":10240,"cpu":200}}])");
  EXPECT_EQ(value("tolva_server_address", {{"id", 42}}), "127.0.0.1:25565");
  EXPECT_EQ(value("tolva_server_resources", {{"id", 42}}).dump(),
            R"({"state":"running","is_suspended":false,"memory_bytes":1073741824,)"
            R"("memory_limit_bytes":4294967296,"cpu_absolute":12.5,"disk_bytes":2147483648,)"
            R"("uptime":3600000})");
  EXPECT_EQ(value("tolva_server_requirement", {{"id", 42}})["status"], "none");
  // A server with no allocations is a normal answer with a null address, not an error. The
  // negative id shows that the sign reaches the URL unchanged.
  api.network[-5] = Json::array();
  EXPECT_EQ(value("tolva_server_address", {{"id", -5}}), nullptr);
  // An empty object gives zeros and empty text. The cpu figure is written as 0.0, so it stays a
  // floating-point number even at zero.
  api.resources[-5] = Json::object();
  EXPECT_EQ(value("tolva_server_resources", {{"id", -5}}).dump(),
            R"({"state":"","is_suspended":false,"memory_bytes":0,"memory_limit_bytes":0,)"
            R"("cpu_absolute":0.0,"disk_bytes":0,"uptime":0})");
  // A 404 is an error for the requirement, unlike the profile and the content, where it means
  // there is none.
  EXPECT_EQ(error("tolva_server_requirement", {{"id", 9}}),
            "the game-server API returned 404 Not Found");

  // One request per command in call order, so an added retry or an extra lookup would show up
  // here.
  const std::vector<std::string> expected{
      "GET /servers?limit=100",           "GET /servers/42/network",
      "GET /servers/42/resources",        "GET /servers/42/client-requirement",
      "GET /servers/-5/network",          "GET /servers/-5/resources",
      "GET /servers/9/client-requirement"};
  EXPECT_EQ(api.targets(), expected);
  for (const RecordedRequest &request : api.log()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer gs-token");
    EXPECT_EQ(request.header("User-Agent"), "tolva-launcher/0.4.18");
  }
}

TEST_F(HostedServers, FailuresCarryTheClientsMessages) {
  sign_in("gs-token");
  struct Case {
    const char *target;
    Answer answer;
    const char *command;
    const char *error;
  };
  // HTTP failures quote the status line, and 599 has no standard reason phrase to quote. Failures
  // of reading name the path and the position: in "{} {}" the second document starts at column 4,
  // and in the profile answer column 25 is the closing quote of the repeated key.
  const Case cases[] = {
      {"/servers?limit=100", Answer::status_only(500), "tolva_servers",
       "loading your game servers: the game-server API returned 500 Internal Server Error"},
      {"/servers?limit=100", Answer::status_only(599), "tolva_servers",
       "loading your game servers: the game-server API returned 599 <unknown status code>"},
      {"/servers?limit=100", Answer::json(R"({"data":[]})"), "tolva_servers",
       "loading your game servers: reading /servers?limit=100: invalid type: map, expected a "
       "sequence at line 1 column 0"},
      {"/servers/42/network", Answer::json(R"([{"ip":"a"}])"), "tolva_server_address",
       "reading /servers/42/network: data did not match any variant of untagged enum "
       "AllocationEnvelope"},
      {"/servers/42/resources", Answer::json("{} {}"), "tolva_server_resources",
       "reading /servers/42/resources: trailing characters at line 1 column 4"},
      {"/servers/42/client-content", Answer::status_only(500), "tolva_server_client_content",
       "the game-server API returned 500 Internal Server Error"},
      {"/servers/42/client-profile?active=1", Answer::json(R"({"profile":null,"profile":null})"),
       "tolva_server_client_profile",
       "reading /servers/42/client-profile?active=1: duplicate field `profile` at line 1 column "
       "25"},
  };
  // The same arguments serve every row; the list command is not disturbed by an id it does not
  // need.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    api.script("GET", c.target, c.answer);
    EXPECT_EQ(error(c.command, {{"id", 42}}), c.error);
  }
  // None of these statuses or unreadable bodies may sign the player out; a 401 is what does that.
  EXPECT_TRUE(signed_in());
}

TEST_F(HostedServers, ProfileAndContentTreatA404AsNone) {
  sign_in("gs-token");
  // The default server has no profile, so this request meets the 404 that becomes null.
  EXPECT_EQ(value("tolva_server_client_profile", {{"id", 42}}), nullptr);
  EXPECT_EQ(value("tolva_server_client_content", {{"id", -7}}).dump(),
            R"({"revision":"none","status":"none","loader":null,"files":[],"gaps":[]})");
  // Leaves out "enabled" on purpose: a profile without that key counts as enabled.
  const Json profile{
      {"id", 3}, {"gameVersion", "1.21.4"}, {"loader", "fabric"}, {"revision", "r1"}};
  api.profile[42] = profile;
  EXPECT_EQ(value("tolva_server_client_profile", {{"id", 42}})["revision"], "r1");
  // The same profile with enabled set to false is answered as null, just as if the server had
  // none.
  Json disabled = profile;
  disabled["enabled"] = false;
  api.profile[42] = disabled;
  EXPECT_EQ(value("tolva_server_client_profile", {{"id", 42}}), nullptr);
  // The unknown "extra" key must not make the content unreadable.
  api.content[42] = Json{{"revision", "none"}, {"status", "none"}, {"extra", {1}}};
  EXPECT_EQ(value("tolva_server_client_content", {{"id", 42}})["status"], "none");
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(api.targets().back(), "GET /servers/42/client-content");
  EXPECT_EQ(api.targets().at(1), "GET /servers/-7/client-content");
}

TEST_F(HostedServers, PowerSendsOneSignalAndJudgesOnlyTheStatus) {
  sign_in("gs-token");
  // A successful signal has nothing to report, so the command answers null.
  EXPECT_EQ(value("tolva_server_power", {{"id", 42}, {"signal", "restart"}}), nullptr);
  const RecordedRequest sent = api.log().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/servers/42/power");
  EXPECT_EQ(sent.body, R"({"signal":"restart"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer gs-token");

  // A 202 without a body is a success: the body is not parsed, and any JSON in it would make no
  // difference.
  api.script("POST", "/servers/7/power", Answer::status_only(202));
  EXPECT_EQ(value("tolva_server_power", {{"id", 7}, {"signal", "kill"}}), nullptr);
  // The body is valid JSON, yet the 409 decides the outcome.
  api.script("POST", "/servers/8/power", Answer::json("{}", 409));
  EXPECT_EQ(error("tolva_server_power", {{"id", 8}, {"signal", "stop"}}),
            "the game-server API returned 409 Conflict");
  // A server that is gone reads as gone, not as a service to try later.
  api.script("POST", "/servers/9/power", Answer::json("{}", 404));
  // Uses invoke rather than error because the facts beside the text matter here: the page picks
  // its wording by the id, while the kind and status still describe the HTTP failure.
  const shell::Reply gone = invoke("tolva_server_power", {{"id", 9}, {"signal", "start"}});
  EXPECT_EQ(gone.error, "the game server 9 was not found");
  EXPECT_EQ(gone.facts["kind"], "http_status");
  EXPECT_EQ(gone.facts["status"], 404);
  EXPECT_EQ(gone.facts["id"], "hosted_server_not_found");
  // The scripted answers for 7, 8 and 9 bypass the fake's own power handling, so the one signal it
  // recorded is the restart.
  EXPECT_EQ(api.power_signals, std::vector<std::string>{"42:restart"});
}

TEST_F(HostedServers, AFailingStatusIsJudgedWithoutWaitingForItsBody) {
  // The body would stall far past the request's limit; only the head counts.
  configure(Json{{"timeouts_ms", {{"game_server", 120000}}}});
  sign_in("gs-token");
  // The head says 503 and the body then stalls for 120 seconds. With the request limit raised to
  // the same length, a prompt error can only come from the status.
  Answer stalled = Answer::json(std::string(4096, ' '), 503);
  stalled.stall_after = 10;
  stalled.stall_for = std::chrono::seconds(120);
  api.script("GET", "/servers/42/resources", stalled);
  EXPECT_EQ(error("tolva_server_resources", {{"id", 42}}),
            "the game-server API returned 503 Service Unavailable");
  // Ends the stall so that the fake need not sit out the two minutes before the fixture goes.
  services.release_stalls();
}

TEST_F(HostedServers, AnExpiredSessionIsClearedOnlyWhileItHoldsTheSentToken) {
  sign_in("stale-token");
  // The fake answers this token with a 401. The stored token is still the one that was sent, so
  // the session is cleared.
  EXPECT_EQ(error("tolva_servers"),
            "loading your game servers: your Tolva session has expired -- sign in again");
  EXPECT_FALSE(signed_in());

  // A 401 to an old token arrives after the player signed in again.
  sign_in("old-token");
  api.gate("GET", "/servers?limit=100");
  // The command blocks until the gate opens, so it runs on another thread while this one changes
  // the session.
  auto reply = std::async(std::launch::async, [&] { return invoke("tolva_servers"); });
  // Once the request is held, the old token has already been sent. Changing the session before
  // this point could send the new token instead.
  ASSERT_TRUE(api.wait_for_held(1));
  {
    // The inner scope gives up the database lock before the gates open; the command needs the
    // store to compare tokens once its 401 arrives.
    auto db = launcher->store->lock_db();
    db->exec("UPDATE tolva_session SET token = 'gs-token' WHERE id = 1");
  }
  api.open_gates();
  EXPECT_EQ(reply.get().error,
            "loading your game servers: your Tolva session has expired -- sign in again");
  // The command still reports an expired session for its own request, but the token stored
  // meanwhile stays.
  EXPECT_EQ(stored_token(), "gs-token");
}

// The list's failure names the list; a cause the player can act on (an
// expired session) keeps its own entry.
TEST_F(HostedServers, AFailedListNamesTheListEntryUnderItsCause) {
  sign_in("stale-token");
  shell::Reply reply = invoke("tolva_servers");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(test::catalogue_entry_of(reply.facts),
            (Json{{"id", "maker_session_expired"}, {"params", Json::object()}}))
      << reply.error;
  // The 401 above cleared the session, so the next failure needs a fresh sign-in to reach the API
  // at all.
  sign_in("gs-token");
  // Status 200 with a web page in place of JSON, as a network's login portal may send. The cause
  // gives the player nothing specific to do, so the list's own entry is used.
  api.script("GET", "/servers?limit=100",
             Answer::ok("<html>Sign in to the network</html>", "text/html"));
  reply = invoke("tolva_servers");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(test::catalogue_entry_of(reply.facts),
            (Json{{"id", "hosted_servers_failed"}, {"params", Json::object()}}))
      << reply.error;
}

// Every authenticated read and write of the game-server API: a 401 to the
// token it sent, arriving after the player signed in again, keeps the new
// session.
TEST_F(HostedServers, ALateAnswerToAnOldTokenNeverEndsANewSession) {
  struct Case {
    const char *command;
    Json args;
    std::vector<std::string> routes; // "METHOD target", each held until the new sign-in
  };
  // A new authenticated command belongs in this table with each route it may send while the old
  // token is stored.
  const Case cases[] = {
      {"tolva_servers", Json::object(), {"GET /servers?limit=100"}},
      {"tolva_server_address", {{"id", 42}}, {"GET /servers/42/network"}},
      {"tolva_server_resources", {{"id", 42}}, {"GET /servers/42/resources"}},
      {"tolva_server_requirement", {{"id", 42}}, {"GET /servers/42/client-requirement"}},
      {"tolva_server_client_profile", {{"id", 42}}, {"GET /servers/42/client-profile?active=1"}},
      {"tolva_server_client_content", {{"id", 42}}, {"GET /servers/42/client-content"}},
      {"tolva_server_power", {{"id", 42}, {"signal", "start"}}, {"POST /servers/42/power"}},
      {"tolva_share_links", Json::object(), {"GET /share-links"}},
      {"tolva_revoke_share_link", {{"id", 1}}, {"DELETE /share-links/1"}},
      {"tolva_server_detail",
       {{"id", 42}},
       {"GET /servers/42/resources", "GET /servers/42/network", "GET /servers/42/startup",
        "GET /servers/42/query", "GET /servers/42/client-requirement",
        "GET /servers/42/client-content", "GET /servers/42/client-profile?active=1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    FakeGameServerApi &held = api;
    // Gates opened or left by the previous row must go first, or this row's requests would not be
    // held as intended.
    held.clear_gates();
    for (const std::string &route : c.routes) {
      // Splits at the first space: "GET /share-links" becomes the method "GET" and the target
      // "/share-links".
      const auto space = route.find(' ');
      held.gate(route.substr(0, space), route.substr(space + 1));
    }
    {
      // Drops whatever the previous row stored, so that the command starts with old-token.
      auto db = launcher->store->lock_db();
      db->exec("DELETE FROM tolva_session");
    }
    sign_in("old-token");
    auto reply = std::async(std::launch::async, [&] { return invoke(c.command, c.args); });
    // A detail has two of its reads out at a time.
    ASSERT_TRUE(held.wait_for_held(
        std::min<std::size_t>(c.routes.size(), hs::max_reads_in_flight_per_server)));
    {
      // Runs while the requests are held. Deleting the row and signing in anew imitates a real
      // second sign-in rather than a token edited in place.
      auto db = launcher->store->lock_db();
      db->exec("DELETE FROM tolva_session");
    }
    sign_in("gs-token");
    held.open_gates();
    // Waits for the command to end, since only then has it had its chance to clear the session.
    // The reply itself may be an error and is not judged.
    reply.get();
    EXPECT_EQ(stored_token(), "gs-token");
  }
}

// A server whose every read is held at the service's gate.
void stall_every_read(FakeGameServerApi &api, std::int64_t id) {
  // These are the seven reads a detail starts with. The subdomain request is left out because it
  // follows them and cannot go out while they are held.
  for (const char *read : {"resources", "network", "startup", "query", "client-requirement",
                           "client-content", "client-profile?active=1"}) {
    api.gate("GET", fmt::format("/servers/{}/{}", id, read));
  }
}

// Asks commands without blocking, so that many can be pending at once, and keeps each reply in
// order to wait for it at the end. Its checks compare a healthy server's detail, the requests in
// flight and the thread count while other servers stall.
class StalledDetails : public HostedServers {
protected:
  // Workers enough for every read a hundred stalled servers may hold at the
  // fake's gates at once, with the healthy one's beside them.
  StalledDetails() : HostedServers(256) {
    // Shortened, yet far beyond the bound a healthy detail is held to.
    configure(Json{{"timeouts_ms", {{"game_server", 20000 * test::time_scale()}}}});
    sign_in("gs-token");
  }

  // A case that ends early still lets every command it started answer
  // before the launcher they run on goes.
  ~StalledDetails() override {
    // Has to come before the wait, because commands held at a gate could not answer until then.
    api.open_gates();
    const auto answered_by =
        std::chrono::steady_clock::now() + wait_limit(std::chrono::seconds(40));
    // The deadline is shared, so a hundred lost replies cost one wait and not a hundred.
    for (const auto &reply : asked_) {
      EXPECT_TRUE(ready_by(reply, answered_by, "every command a case started"));
    }
  }

  std::shared_future<shell::Reply> ask_detail(std::int64_t id) {
    return ask("tolva_server_detail", {{"id", id}});
  }

  std::shared_future<shell::Reply> ask(const std::string &name, const Json &args) {
    // The responder may run after this function has returned, so it shares ownership of the
    // promise.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    std::shared_future<shell::Reply> reply = promise->get_future().share();
    // Kept before the command is started, so the destructor waits for it even if the test stops at
    // its next assertion.
    asked_.push_back(reply);
    shell::CommandRequest request;
    request.name = name;
    request.args = args;
    request.respond =
        shell::Responder([promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    // A true result means the handler took the command; the answer itself arrives later through
    // the responder.
    EXPECT_TRUE(app::invoke_handler(app, request));
    return reply;
  }

  void expect_all_answer(const std::vector<std::shared_future<shell::Reply>> &replies) {
    api.open_gates();
    // One bound for every answer, so that a lost one fails instead of hanging.
    const auto answered_by =
        std::chrono::steady_clock::now() + wait_limit(std::chrono::seconds(40));
    for (const auto &reply : replies) {
      ASSERT_TRUE(ready_by(reply, answered_by, "every held reply once the gates opened"));
      EXPECT_TRUE(reply.get().ok);
    }
  }

  // Server 42's detail, answered at once as it is when nothing stalls.
  void expect_healthy_detail(const std::string &alone) {
    const auto healthy = ask_detail(42);
    // Fails at the time limit instead of blocking in get() when the healthy server is starved by
    // the stalled ones.
    ASSERT_TRUE(ready_within(healthy, healthy_within, "the healthy server's detail"));
    const shell::Reply reply = healthy.get();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.dump(), alone);
    // A separate check, because the comparison text was recorded from the same command and could
    // itself contain an error.
    EXPECT_EQ(reply.value["error"], nullptr);
  }

  // Distinct servers whose every read stalls, their details asked, then a
  // healthy server's: each stalled one holds its allowance of the host's
  // requests (one once the host is past its bound), so the healthy one goes out
  // beside them and is answered in full at once.
  void expect_healthy_beside(std::int64_t stalled_servers) {
    // Recorded before any gate is set, as the picture of a detail that nothing slows down.
    const std::string alone = value("tolva_server_detail", {{"id", 42}}).dump();
    for (std::int64_t id = 1000; id < 1000 + stalled_servers; ++id) {
      stall_every_read(api, id);
    }
    // Taken after the first detail, so threads started for that one are not counted against the
    // stalled ones.
    const std::size_t before = thread_count();
    const auto servers = static_cast<std::size_t>(stalled_servers);
    std::vector<std::shared_future<shell::Reply>> replies;
    for (std::int64_t id = 1000; id < 1000 + stalled_servers; ++id) {
      replies.push_back(ask_detail(id));
    }
    // A server may hold two reads, but once the host is at its bound each gets one. If the bound
    // is below 100, a hundred servers give min(200, 100) = 100 held reads. Waiting for this number
    // makes sure the load is in place before the healthy server is asked.
    ASSERT_TRUE(api.wait_for_held(std::min(2 * servers, std::max(servers, bound)),
                                  std::chrono::seconds(40)));

    expect_healthy_detail(alone);
    // Past the bound each server may still have one request out, so the ceiling is the bound plus
    // one per server, or two per server when that is less.
    EXPECT_LE(services.in_flight(), std::min(2 * servers, bound + servers));
    // Per stalled server its command's worker and one more runner; per read in
    // flight at most one short-lived helper of the HTTP library.
    EXPECT_LE(thread_count(), before + 2 * servers + 2 + services.in_flight() + 2);

    expect_all_answer(replies);
    // Looks at the peak over the whole run, including the rush after the gates open. The extra 2
    // are the healthy server's own reads.
    EXPECT_LE(services.max_in_flight(), std::min(2 * servers, bound + servers) + 2);
  }

  static constexpr std::size_t bound = hs::max_requests_in_flight_per_host;
  // What one healthy detail may take at most, far below the stalled reads'
  // limit: it waits for nothing but its own eight answers.
  static constexpr std::chrono::seconds healthy_within{1};

private:
  // Shared futures let a test read a reply while the destructor can still wait on the same one.
  std::vector<std::shared_future<shell::Reply>> asked_;
};

// The page asks every server's detail at each refresh: 100 details of eight
// servers whose every read stalls. Those of one server share one gathering,
// which sends two reads at a time, so 16 reads stall, and a healthy server's
// detail is answered in full at once beside them.
TEST_F(StalledDetails, AHealthyDetailAnswersBesideHundredStalledOnes) {
  const std::string alone = value("tolva_server_detail", {{"id", 42}}).dump();
  constexpr std::int64_t stalled_servers = 8;
  // Ids 100 to 107, which have a common prefix that server 42 lacks; the count of targets below
  // relies on it.
  for (std::int64_t id = 100; id < 100 + stalled_servers; ++id) {
    stall_every_read(api, id);
  }
  constexpr std::size_t details = 100;
  const std::size_t before = thread_count();
  std::vector<std::shared_future<shell::Reply>> replies;
  for (std::size_t i = 0; i < details; ++i) {
    // Spreads the details in turn: 100 over 8 servers is 12 each, with one more for the first
    // four.
    replies.push_back(ask_detail(100 + static_cast<std::int64_t>(i) % stalled_servers));
  }
  // 2 * 8 = 16 reads. If each detail gathered for itself, far more would be asked for than the
  // servers' allowances permit.
  ASSERT_TRUE(api.wait_for_held(2 * stalled_servers, std::chrono::seconds(40)));

  expect_healthy_detail(alone);
  // One worker per command waiting, one more runner per gathering and, per
  // read in flight, at most one short-lived helper of the HTTP library (name
  // resolution).
  EXPECT_LE(thread_count(),
            before + details + 1 + stalled_servers + std::int64_t{4} * stalled_servers);
  // The details of one server shared one gathering, two reads of it at a time.
  const auto targets = api.targets();
  // Counted while the gates are still closed, so the number covers just the first two reads per
  // server. Later reads would add to it.
  EXPECT_EQ(
      std::count_if(targets.begin(), targets.end(),
                    [](const std::string &target) { return target.starts_with("GET /servers/1"); }),
      2 * stalled_servers);

  expect_all_answer(replies);
  // 16 stalled reads plus at most 2 for the healthy server, measured as a peak that includes the
  // time after the gates open.
  EXPECT_LE(services.max_in_flight(), 2 * stalled_servers + 2);
}

// Ten stalled servers want more reads than the host's bound holds, a hundred
// more than it and all the allowances together: the healthy server's detail
// is complete beside either.
TEST_F(StalledDetails, AHealthyDetailIsCompleteBesideTenStalledServers) {
  expect_healthy_beside(10);
}

TEST_F(StalledDetails, AHealthyDetailIsCompleteBesideAHundredStalledServers) {
  expect_healthy_beside(100);
}

// Past every allowance the host holds, a read of a server with none in flight
// is refused at once rather than queued.
TEST_F(StalledDetails, ARequestPastTheHostsWholeBoundIsRefusedAtOnce) {
  constexpr std::size_t at_most = hs::max_requests_in_flight_per_host_at_most;
  // One read for each of as many distinct servers as the host admits, so that no server's own
  // allowance is what stops a request.
  for (std::size_t n = 0; n < at_most; ++n) {
    api.gate("GET", fmt::format("/servers/{}/resources", 1000 + n));
  }
  std::vector<std::shared_future<shell::Reply>> replies;
  for (std::size_t n = 0; n < at_most; ++n) {
    replies.push_back(ask("tolva_server_resources", {{"id", 1000 + n}}));
  }
  // The bound must be full before the next request is asked; otherwise that one could still find a
  // place.
  ASSERT_TRUE(api.wait_for_held(at_most, std::chrono::seconds(40)));

  const auto refused = ask("tolva_server_resources", {{"id", 42}});
  ASSERT_TRUE(ready_within(refused, healthy_within, "the read asked past the bound"));
  // The reason names the host and port, which shows that the host's limit refused it and not the
  // server's.
  EXPECT_EQ(refused.get().error,
            fmt::format("asking the game-server API for /servers/42/resources: too many "
                        "requests to 127.0.0.1:{} are waiting for an answer",
                        services.port()));
  // The count is unchanged, so the refused read was turned away before being sent and took no
  // one's place.
  EXPECT_EQ(services.in_flight(), at_most);
  api.open_gates();
}

// The token is a secret of the request: a redirect to another host is not
// sent the token (both hosts are loopback fakes here).
TEST_F(HostedServers, TheTokenIsNeverForwardedAcrossHostsOnARedirect) {
  sign_in("gs-token");
  // A second fake on its own port, which makes it a different destination for the redirect.
  FakeServices other;
  other.get("/servers", Answer::json("[]"));
  Answer moved = Answer::status_only(302);
  moved.headers.emplace_back("Location", other.url("/servers"));
  api.script("GET", "/servers?limit=100", moved);
  const shell::Reply reply = invoke("tolva_servers");
  // Passes when nothing arrived. If redirects were ever followed, this would still check that the
  // token stays behind.
  for (const RecordedRequest &request : other.requests()) {
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
  }
  EXPECT_EQ(api.log().at(0).header("Authorization"), "Bearer gs-token");
  // Not followed at all: the redirect's own status is the answer.
  EXPECT_EQ(reply.error, "loading your game servers: the game-server API returned 302 Found");
  EXPECT_TRUE(other.requests().empty());
}

// ---- the detail ---------------------------------------------------------------------

TEST_F(HostedServers, DetailGathersEveryReadThenTheSubdomain) {
  sign_in("gs-token");
  // Shows where each part comes from: the address from the network read, the connect address from
  // the subdomain, and the message of the day with its formatting removed. Client content the
  // server lacks is given as an empty record, not as null.
  EXPECT_EQ(value("tolva_server_detail", {{"id", 42}}).dump(),
            R"({"res":{"state":"running","is_suspended":false,"memory_bytes":1073741824,)"
            R"("memory_limit_bytes":4294967296,"cpu_absolute":12.5,"disk_bytes":2147483648,)"
            R"("uptime":3600000},"address":"127.0.0.1:25565","connect_address":"mc.example.test",)"
            R"("game":"1.21.4","query":{"online":true,"version":"Paper 1.21.4",)"
            R"("motd":"Hello World","players":{"online":2,"max":20}},"client_pack":null,)"
            R"("client_pack_error":null,"client_content":{"revision":"none","status":"none",)"
            R"("loader":null,"files":[],"gaps":[]},"client_profile":null,"error":null,)"
            R"("failure":null})");
  const std::vector<std::string> targets = api.targets();
  // Seven reads plus the subdomain, each sent once.
  ASSERT_EQ(targets.size(), 8u);
  EXPECT_EQ(targets.back(), "GET /servers/42/subdomain");
}

// Each row lists the answers that differ from the default server and the fields that change as a
// result; the remaining fields must equal the full detail.
TEST_F(HostedServers, DetailRoutesEachFailureToItsField) {
  sign_in("gs-token");
  struct Case {
    std::vector<std::pair<std::string, Answer>> scripted;
    Json expected; // the fields that differ from the full detail
  };
  const Answer missing = Answer::status_only(404);
  // A part that failed carries its kind beside its text, so the page words it.
  const auto api_status = [&](int status, const char *reason) {
    return Json{{"kind", "http_status"},
                {"id", "hosted_api_status"},
                {"params", {{"status", std::to_string(status) + " " + reason}}},
                {"status", status},
                {"subject", services.url("/game_server/servers/42/network")}};
  };
  // A failed resources, startup, query or profile read is quiet: its field is empty or has another
  // source. The requirement reports in client_pack_error, while network and content share error
  // and failure, with network winning if both fail. An offline query is hidden, yet its version
  // text can still supply the game: "server 1.20.1" gives 1.20.1 when the startup value is
  // "latest". Without a usable subdomain the plain address becomes the connect address.
  const Case cases[] = {
      {{{"/servers/42/resources", missing}}, {{"res", nullptr}}},
      {{{"/servers/42/network", Answer::status_only(500)}},
       {{"address", nullptr},
        {"error", "the game-server API returned 500 Internal Server Error"},
        {"failure", api_status(500, "Internal Server Error")}}},
      {{{"/servers/42/network", Answer::status_only(500)}, {"/servers/42/subdomain", missing}},
       {{"address", nullptr},
        {"connect_address", nullptr},
        {"error", "the game-server API returned 500 Internal Server Error"},
        {"failure", api_status(500, "Internal Server Error")}}},
      {{{"/servers/42/startup", missing}}, {}},
      {{{"/servers/42/startup",
         Answer::json(R"([{"env_variable":"MINECRAFT_VERSION","server_value":"latest"}])")},
        {"/servers/42/query", Answer::json(R"({"online":false,"version":"server 1.20.1"})")}},
       {{"game", "1.20.1"}, {"query", nullptr}}},
      {{{"/servers/42/startup", missing}, {"/servers/42/query", missing}},
       {{"game", nullptr}, {"query", nullptr}}},
      {{{"/servers/42/client-requirement", missing}},
       {{"client_pack_error", "the game-server API returned 404 Not Found"}}},
      {{{"/servers/42/client-requirement", Answer::json(R"({"status":"ready","projectId":"p"})")}},
       {{"client_pack", json::to_json(hs::read_client_pack_requirement(
                            R"({"status":"ready","projectId":"p"})"))}}},
      {{{"/servers/42/client-content", Answer::json("[1]")}},
       {{"error", "reading /servers/42/client-content: invalid type: integer `1`, expected a "
                  "string at line 1 column 2"},
        {"failure", {{"kind", "bad_document"}, {"subject", ""}}}}},
      {{{"/servers/42/client-content", Answer::status_only(500)},
        {"/servers/42/network", Answer::status_only(502)}},
       {{"address", nullptr},
        {"error", "the game-server API returned 502 Bad Gateway"},
        {"failure", api_status(502, "Bad Gateway")}}},
      {{{"/servers/42/client-profile?active=1", Answer::status_only(500)}}, {}},
      {{{"/servers/42/subdomain", Answer::json(R"({"hostname":"mc.example.test","port":25570})")}},
       {{"connect_address", "mc.example.test:25570"}}},
      {{{"/servers/42/subdomain", Answer::json(R"({"hostname":"  "})")}},
       {{"connect_address", "127.0.0.1:25565"}}},
      {{{"/servers/42/subdomain", missing}}, {{"connect_address", "127.0.0.1:25565"}}},
  };
  const Json full = value("tolva_server_detail", {{"id", 42}});
  for (const Case &c : cases) {
    // Scripts and routes of the previous row would leak into this one, so the services are emptied
    // and a new fake with the default server is set up on them.
    services.clear_routes();
    test::FakeGameServerApi scripted(services);
    scripted.add_default_server();
    for (const auto &[target, answer] : c.scripted) {
      scripted.script("GET", target, answer);
    }
    Json expected = full;
    // A row written as {} holds a null value, which the JSON update call does not accept. It means
    // that nothing differs from the full detail.
    if (!c.expected.is_null()) {
      // Replaces whole top-level fields, so a failure object has to be given complete in the
      // table.
      expected.update(c.expected);
    }
    EXPECT_EQ(value("tolva_server_detail", {{"id", 42}}), expected) << c.expected.dump();
  }
}

TEST_F(HostedServers, DetailRunsItsSevenReadsTwoAtATime) {
  sign_in("gs-token");
  const char *reads[] = {"/servers/42/resources",
                         "/servers/42/network",
                         "/servers/42/startup",
                         "/servers/42/query",
                         "/servers/42/client-requirement",
                         "/servers/42/client-content",
                         "/servers/42/client-profile?active=1"};
  for (const char *target : reads) {
    api.gate("GET", target);
  }
  // Runs on another thread because the detail cannot return before this one opens the gates.
  auto reply = std::async(std::launch::async, [&] {
    return invoke("tolva_server_detail", {{"id", 42}});
  });
  // Two wait at their gates together (read one after another, the second
  // would never start), and no third goes out beside them: the server's
  // allowance of requests in flight.
  EXPECT_TRUE(api.wait_for_held(2));
  // Absence can only be shown by waiting a while: a third read gets 300 milliseconds to appear.
  // The log size after it also covers requests that might have gone past the gates.
  EXPECT_FALSE(api.wait_for_held(3, std::chrono::milliseconds(300)));
  EXPECT_EQ(api.log().size(), 2u);
  api.open_gates();
  EXPECT_TRUE(reply.get().ok);
  const auto targets = api.targets();
  for (const char *target : reads) {
    // Looks for presence and not position, because the order in which the seven reads arrive is
    // not fixed.
    EXPECT_NE(std::find(targets.begin(), targets.end(), std::string("GET ") + target),
              targets.end())
        << target;
  }
  // The subdomain comes after the others, whose network read supplies the address it falls back
  // to.
  EXPECT_EQ(targets.back(), "GET /servers/42/subdomain");
}

TEST_F(HostedServers, TenDetailsCompleteOnABoundedPool) {
  sign_in("gs-token");
  core::Runtime::Options options;
  // Two workers for ten details, each with several reads to run, so a detail must finish even when
  // the pool has no worker to spare.
  options.max_workers = 2;
  core::Runtime small(options);
  const auto context = maker_account::launcher_tolva_context(launcher->store);
  std::vector<std::future<hs::ServerDetail>> details;
  for (int i = 0; i < 10; ++i) {
    details.push_back(small.spawn_future([&] { return hs::server_detail(context, 42); }));
  }
  // One deadline for the ten together; a deadlocked pool then fails the test instead of hanging
  // it.
  const auto answered_by =
      std::chrono::steady_clock::now() + test::wait_limit(std::chrono::seconds(30));
  for (auto &detail : details) {
    ASSERT_TRUE(test::ready_by(detail, answered_by, "the ten server details"));
    EXPECT_EQ(detail.get().game, "1.21.4");
  }
  // Eight requests for each detail that gathered; one asked while the same
  // was gathering took its answer and sent none.
  const std::size_t sent = api.log().size();
  EXPECT_EQ(sent % 8, 0u) << sent;
  EXPECT_GE(sent, 8u);
  EXPECT_LE(sent, 80u);
}

TEST_F(HostedServers, ADetailThatMeetsA401ClearsTheSessionAndStillAnswers) {
  sign_in("stale-token");
  const Json detail = value("tolva_server_detail", {{"id", 42}});
  // The reads run at once: each finds the session expired, or already gone.
  for (const char *field : {"error", "client_pack_error"}) {
    // Whichever read gets the 401 first clears the session. A read that starts later finds none
    // and asks for a sign-in instead, so either message is right.
    EXPECT_THAT(detail[field].get<std::string>(),
                ::testing::AnyOf("your Tolva session has expired -- sign in again",
                                 "sign in to your Tolva account first"))
        << field;
  }
  // The page tells an expiry by the failure's entry beside the text.
  EXPECT_EQ(detail["failure"]["kind"], "refused") << detail.dump();
  EXPECT_THAT(detail["failure"]["id"].get<std::string>(),
              ::testing::AnyOf("maker_session_expired", "maker_sign_in_first"));
  // The content field keeps its normal empty shape, so the page need not handle a null there when
  // the session ends.
  EXPECT_EQ(detail["client_content"], json::to_json(client_content::empty_client_content()));
  EXPECT_FALSE(signed_in());
}

} // namespace
} // namespace tolva::test
