/*
 * Checks how public-server, partner and announcement JSON is read and written back, and how the
 * launcher commands turn service answers into replies. The record tests call the readers directly,
 * comparing written text for good input and a piece of the error message for bad input. The
 * command tests register an answer on the fake services, run a command by name through the
 * fixture, and then look at the reply and at the requests that were sent. Session and seen marks
 * live in the fixture's own launcher, while TOLVA_GS_URL belongs to the whole process, so a test
 * that sets it has to unset it again.
 */
#include "servers/announcements/announcements.hpp"
#include "servers/partners/partners.hpp"
#include "servers/public_servers/records.hpp"

#include "server_commands_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolva::test {
namespace {

// Holds the keys a server record is given when a test wants the rest to default. The tests below
// edit this text by searching for exact fragments such as `"online":1` and `"max":10`, so changing
// a value or the spacing here means changing those searches and their lengths too.
constexpr const char *minimal_server =
    R"({"id":-5,"slug":"s","name":"S","address":"play.test","gameVersion":"1.20.1",)"
    R"("loader":"fabric","status":{"online":true,"players":{"online":1,"max":10},)"
    R"("version":"1.20.1","motd":"hi","checkedAt":"2026-01-01T00:00:00Z"}})";

// Works on text rather than on a Json value, so a case can repeat a key and provoke the
// duplicate-field error. The closing brace is dropped and put back after the new member: `{"a":1}`
// with `"b":2` becomes `{"a":1,"b":2}`. The object must end in `}` and already hold a member,
// otherwise the result is not valid JSON.
std::string with_member(std::string object, const std::string &member) {
  object.pop_back();
  return object + "," + member + "}";
}

// ---- public server records ---------------------------------------------------------

TEST(PublicServerRecords, AbsentKeysTakeTheirDefaultsAndAllTwentyAreWritten) {
  // The unknown `extra` key with nested values and the two newlines after the envelope must both
  // be accepted. Only non-blank text after the value is an error, as the last case of the next
  // test shows.
  const auto servers = servers::public_servers::read_public_server_envelope(
      std::string(R"({"data":[)") + minimal_server +
      R"(],"extra":{"x":[1]}})"
      "\n\n");
  ASSERT_EQ(servers.size(), 1u);
  // The comparison is on dumped text, so it fixes the order of the keys as well as their values. A
  // field that moves in the writer fails here even when its content is unchanged.
  EXPECT_EQ(servers::public_servers::write_public_server(servers[0]).dump(),
            R"({"id":-5,"slug":"s","name":"S","shortDescription":null,"description":null,)"
            R"("iconUrl":null,"bannerUrl":null,"address":"play.test","gameVersion":"1.20.1",)"
            R"("loader":"fabric","accentColor":null,"availabilityStatus":"available",)"
            R"("statusMessage":null,"statusUntil":null,"badges":[],"showAddressCopy":true,)"
            R"("canConnect":true,"clientContent":{"revision":"none","status":"none","loader":null,)"
            R"("files":[],"gaps":[]},"clientProfile":null,"status":{"online":true,)"
            R"("players":{"online":1,"max":10,"list":[]},"version":"1.20.1","motd":"hi",)"
            R"("checkedAt":"2026-01-01T00:00:00Z"}})");
}

// A default stands in for an absent key, not for an explicit null: `badges` and `canConnect` may
// be left out, but null is refused for both. Keys are case-sensitive, so `Slug` counts as unknown
// and `slug` is still missing.
TEST(PublicServerRecords, ReadFailuresNameTheirCause) {
  struct Case {
    std::string body;
    const char *error;
  };
  const std::string server = minimal_server;
  const auto envelope = [](const std::string &element) { return R"({"data":[)" + element + "]}"; };
  // Positions are spelled out just for the short bodies, where they can be counted by hand. In
  // `{"data":null}` the null ends at column 12, and in `{"data":[]} x` the stray `x` is the 13th
  // character. The longer bodies check the message without its position, so editing the minimal
  // server does not disturb them.
  const Case cases[] = {
      {"{}", "missing field `data` at line 1 column 2"},
      {R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {"[]", "invalid length 0, expected struct Envelope with 1 element at line 1 column 2"},
      {envelope(with_member(server, R"("badges":null)")), "invalid type: null"},
      {envelope(with_member(server, R"("name":"again")")), "duplicate field `name`"},
      {envelope(with_member(server, R"("canConnect":null)")), "invalid type: null"},
      {envelope(with_member(server, R"("clientContent":null)")),
       "invalid type: null, expected struct ClientContent"},
      {envelope(with_member(server, R"("clientProfile":5)")),
       "invalid type: integer `5`, expected struct ClientProfile"},
      {envelope(R"({"id":1.0})"), "invalid type: floating point `1.0`, expected i64"},
      {envelope(R"({"id":"1"})"), "invalid type: string \"1\", expected i64"},
      {envelope(R"({"id":1,"Slug":"x"})"), "missing field `slug`"},
      {R"({"data":[]} x)", "trailing characters at line 1 column 13"},
  };
  for (const Case &c : cases) {
    // Every case fails at the same assertion line, so the trace is what tells which body was being
    // read.
    SCOPED_TRACE(c.body);
    const std::string text =
        error_of([&] { servers::public_servers::read_public_server_envelope(c.body); });
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
  // Players counts are unsigned 32-bit; a status needs all five keys.
  std::string negative = server;
  // The search includes the digit, so it skips the earlier `"online":true` of the status and lands
  // on the player count. The 10 is the length of `"online":1`; a wrong length would damage the
  // JSON and the test would see a syntax error instead of the range error.
  negative.replace(negative.find(R"("online":1)"), 10, R"("online":-1)");
  EXPECT_NE(error_of([&] {
              servers::public_servers::read_public_server_envelope(envelope(negative));
            }).find("invalid value: integer `-1`, expected u32"),
            std::string::npos);
  std::string big = server;
  // 4294967296 is 2^32, one more than the largest unsigned 32-bit value, so it is the smallest
  // number that must be refused.
  big.replace(big.find(R"("max":10)"), 8, R"("max":4294967296)");
  EXPECT_NE(error_of([&] {
              servers::public_servers::read_public_server_envelope(envelope(big));
            }).find("expected u32"),
            std::string::npos);
  std::string no_motd = server;
  // The 12 characters removed include the trailing comma, which keeps the remaining object well
  // formed. The failure is then about the missing key and not about syntax.
  no_motd.replace(no_motd.find(R"("motd":"hi",)"), 12, "");
  EXPECT_NE(error_of([&] {
              servers::public_servers::read_public_server_envelope(envelope(no_motd));
            }).find("missing field `motd`"),
            std::string::npos);
}

TEST(PublicServerRecords, PositionalFormsAndProfiles) {
  const Json object = Json::parse(minimal_server);
  // A record may also arrive as an array whose elements follow the order in which the writer emits
  // the keys. The address is the eighth element, index 7, and the status is the last, index 19.
  // Inserting or moving a field in the record changes what these positions mean.
  Json positional = Json::array({-5,
                                 "s",
                                 "S",
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 "play.test",
                                 "1.20.1",
                                 "fabric",
                                 nullptr,
                                 "available",
                                 nullptr,
                                 nullptr,
                                 Json::array(),
                                 true,
                                 true,
                                 Json::object(),
                                 nullptr,
                                 object["status"]});
  const auto read = servers::public_servers::read_public_server_envelope(
      Json{{"data", Json::array({positional})}}.dump());
  EXPECT_EQ(read.at(0).address, "play.test");
  // Copies indexes 0 to 10, so the array ends at `accentColor`, nine elements short. The message
  // must name the full count of 20, not the number that was found.
  Json short_form = Json::array();
  for (int i = 0; i < 11; ++i) {
    short_form.push_back(positional[i]);
  }
  EXPECT_NE(error_of([&] {
              servers::public_servers::read_public_server_envelope(
                  Json{{"data", Json::array({short_form})}}.dump());
            }).find("struct PublicServer with 20 elements"),
            std::string::npos);

  // An absent profile and a null one mean the same to this reader: no value, and no error. This
  // differs from the server list, where a missing `data` is a failure.
  EXPECT_EQ(servers::public_servers::read_profile_envelope("{}"), std::nullopt);
  EXPECT_EQ(servers::public_servers::read_profile_envelope(R"({"profile":null})"), std::nullopt);
  // The reader hands back a disabled profile as it is. Turning it into a null reply happens above
  // the reader, which the command table further down checks with a similar body.
  const auto disabled = servers::public_servers::read_profile_envelope(
      R"({"profile":{"id":1,"enabled":false,"gameVersion":"1.20.1","loader":"fabric","revision":"r"}})");
  ASSERT_TRUE(disabled.has_value());
  EXPECT_FALSE(disabled->enabled);
}

// The client content and profile a public server carries are read by their
// own strict readers, not passed through.
TEST(PublicServerRecords, CarriedClientContentAndProfileAreReadStrictly) {
  const auto envelope = [](const std::string &member) {
    return R"({"data":[)" + with_member(minimal_server, member) + "]}";
  };
  // An empty object is enough for client content, because each of its fields has a default. The
  // result has to equal the shared empty value, which is also what the command answers when the
  // service returns 404.
  const auto servers =
      servers::public_servers::read_public_server_envelope(envelope(R"("clientContent":{})"));
  EXPECT_EQ(servers.at(0).clientContent, client_content::empty_client_content());
  EXPECT_EQ(json::write(servers.at(0).clientContent),
            R"({"revision":"none","status":"none","loader":null,"files":[],"gaps":[]})");

  // The text is left without its closing brace on purpose. Each use appends further members and
  // then the `}`, so the same start serves the unknown-key, overflow and duplicate cases.
  const std::string profile = R"({"id":1,"gameVersion":"1.20.1","loader":"fabric","revision":"r")";
  const auto with_profile = servers::public_servers::read_public_server_envelope(
      envelope(R"("clientProfile":)" + profile + R"(,"unknown":[1]})"));
  EXPECT_EQ(json::to_json(with_profile.at(0).clientProfile).dump(),
            R"({"id":1,"enabled":true,"isolationMode":"dedicated","instanceName":null,)"
            R"("iconUrl":null,"gameVersion":"1.20.1","loader":"fabric","loaderVersion":null,)"
            R"("minMemoryMb":null,"recommendedMemoryMb":null,"jvmArgs":[],"strictMods":false,)"
            R"("revision":"r","files":[],"updatedAt":null})");

  struct Case {
    std::string member;
    const char *error;
  };
  // These errors come from inside the nested objects and must fail the whole list. A bad profile
  // is not dropped or replaced by null to save the server that carries it.
  const Case cases[] = {
      {R"("clientContent":{"revision":"none","revision":"none"})", "duplicate field `revision`"},
      {R"("clientContent":{"files":[{"projectId":"p"}]})", "missing field `versionId`"},
      {R"("clientContent":null)", "invalid type: null, expected struct ClientContent"},
      {R"("clientProfile":)" + profile + R"(,"minMemoryMb":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("clientProfile":)" + profile + R"(,"revision":"again"})", "duplicate field `revision`"},
      {R"("clientProfile":{"id":1})", "missing field `gameVersion`"},
      {R"("clientProfile":"text")", "invalid type: string \"text\", expected struct ClientProfile"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.member);
    // The text streamed after the assertion is evaluated only when the check fails, so the second
    // read costs nothing in a passing run. It prints the message that was actually produced.
    EXPECT_NE(error_of([&] {
                servers::public_servers::read_public_server_envelope(envelope(c.member));
              }).find(c.error),
              std::string::npos)
        << error_of(
               [&] { servers::public_servers::read_public_server_envelope(envelope(c.member)); });
  }
}

// ---- partner and announcement records ----------------------------------------------

TEST(PartnerRecords, DefaultsAndFailures) {
  // The second partner is positional and stops after `primaryUrl`, its eighth element of eleven.
  // That is accepted because `links`, `accentColor` and `live` can all default, unlike the
  // eleven-element server above, which ends too early.
  const auto partners = servers::partners::read_partner_envelope(
      R"({"data":[{"id":1,"slug":"a","name":"A","kind":"streamer","primaryUrl":"https://a",)"
      R"("live":null,"unknown":[1,2]},[2,"b","B","both",null,null,null,"https://b"]]})");
  ASSERT_EQ(partners.size(), 2u);
  EXPECT_EQ(
      servers::partners::write_partner(partners[0]).dump(),
      R"({"id":1,"slug":"a","name":"A","kind":"streamer","tagline":null,"avatarUrl":null,)"
      R"("coverUrl":null,"primaryUrl":"https://a","links":[],"accentColor":null,"live":null})");
  EXPECT_EQ(partners[1].primaryUrl, "https://b");

  struct Case {
    const char *body;
    const char *error;
  };
  // An id must be written as an integer that fits a signed 64-bit value. `7.0` is refused although
  // it is whole, and 18446744073709551615, which is 2^64 - 1, is refused because the limit is 2^63
  // - 1.
  const Case cases[] = {
      {R"({})", "missing field `data`"},
      {R"([])", "struct PartnerEnvelope with 1 element"},
      {R"({"data":[{"id":1,"slug":"a","name":"A","kind":"k","primaryUrl":"u","links":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"data":[{"id":1,"slug":"a","name":"A","kind":"k","primaryUrl":"u",)"
       R"("live":{"platform":"p","status":"live","url":"u"}}]})",
       "missing field `checkedAt`"},
      {R"({"data":[{"id":1,"slug":"a","name":"A","kind":"k","primaryUrl":"u",)"
       R"("links":[{"platform":"p"}]}]})",
       "missing field `url`"},
      {R"({"data":[{"id":7.0,"slug":"a","name":"A","kind":"k","primaryUrl":"u"}]})",
       "expected i64"},
      {R"({"data":[{"id":18446744073709551615,"slug":"a","name":"A","kind":"k","primaryUrl":"u"}]})",
       "expected i64"},
      {R"({"data":[{"id":1,"slug":"a","name":"A","primaryUrl":"u"}]})", "missing field `kind`"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = error_of([&] { servers::partners::read_partner_envelope(c.body); });
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
}

TEST(AnnouncementRecords, DefaultsAndFailures) {
  // Announcements come as a bare array with no `data` envelope around it, so the first failure
  // case below wraps one and must be refused. An announcement with no pages is valid and is kept,
  // and the space after the array is ignored.
  const auto list = servers::announcements::read_announcement_list(
      R"([{"id":12,"revision":3,"pages":[{"title":"T","body":"B"},)"
      R"({"title":"V","body":"W","media":{"type":"video","url":"u"},"ctaLabel":"Go","ctaUrl":"x"}]},)"
      R"({"id":13,"revision":1,"pages":[]}] )");
  EXPECT_EQ(servers::announcements::write_announcement_list(list).dump(),
            R"([{"id":12,"revision":3,"pages":[{"title":"T","body":"B","media":null,)"
            R"("ctaLabel":null,"ctaUrl":null},{"title":"V","body":"W","media":{"type":"video",)"
            R"("url":"u","autoplay":false},"ctaLabel":"Go","ctaUrl":"x"}]},)"
            R"({"id":13,"revision":1,"pages":[]}])");
  struct Case {
    const char *body;
    const char *error;
  };
  // `autoplay` follows the same rule as the other defaulted fields: left out, it is written as
  // false, while null is an error. A second array after the first counts as trailing characters.
  const Case cases[] = {
      {R"({"data":[]})", "invalid type: map, expected a sequence"},
      {R"([{"id":1,"pages":[]}])", "missing field `revision`"},
      {R"([{"id":1,"revision":1,"pages":[{"title":"T"}]}])", "missing field `body`"},
      {R"([{"id":1,"revision":1,"pages":[{"title":"T","body":"B","media":{"type":"image",)"
       R"("url":"u","autoplay":null}}]}])",
       "invalid type: null, expected a boolean"},
      {R"([{"id":1,"revision":1,"pages":[{"title":"T","body":"B","media":{"type":"image"}}]}])",
       "missing field `url`"},
      {R"([] [])", "trailing characters"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text =
        error_of([&] { servers::announcements::read_announcement_list(c.body); });
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
}

// ---- the commands against the fake maker services ---------------------------------

using MakerLists = ServerCommandsTest;

TEST_F(MakerLists, PublicServersAreFetchedWithoutATokenAndPassedOn) {
  // The session is stored before the request so that the missing Authorization header means
  // something. Without it the check would pass even if the command sent the token of any signed-in
  // user.
  sign_in("secret-token");
  services.get("/game_server/launcher/public-servers",
               Answer::json(std::string(R"({"data":[)") + minimal_server + "]}"));
  const Json list = value("launcher_public_servers");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], -5);
  // The service's body has no `clientContent`, so this value shows that the reply is built from
  // the parsed record with its defaults and is not the raw body.
  EXPECT_EQ(list[0]["clientContent"]["revision"], "none");
  const auto sent = services.requests_to("/game_server/launcher/public-servers");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("User-Agent"), "tolva-launcher/0.4.18");
}

// The three commands treat 404 differently: the server list fails, a client profile becomes null,
// and client content becomes the empty content. Other error statuses are failures for all three.
TEST_F(MakerLists, StatusesAndBodiesOfThePublicServerRequests) {
  struct Case {
    const char *command;
    Json args;
    const char *path;
    Answer answer;
    bool ok;
    // Holds the dumped value when `ok` is true and the error message when it is false, so one
    // column serves both outcomes.
    std::string reply;
  };
  const std::string profile =
      R"({"id":4,"enabled":true,"gameVersion":"1.20.1","loader":"fabric","revision":"r"})";
  const std::string profile_written =
      R"({"id":4,"enabled":true,"isolationMode":"dedicated","instanceName":null,"iconUrl":null,)"
      R"("gameVersion":"1.20.1","loader":"fabric","loaderVersion":null,"minMemoryMb":null,)"
      R"("recommendedMemoryMb":null,"jvmArgs":[],"strictMods":false,"revision":"r","files":[],)"
      R"("updatedAt":null})";
  // A disabled profile is answered with null, but it is parsed in full first: one without
  // `gameVersion` still fails, at column 35 where its object closes. The negative id -5 must reach
  // the path unchanged, and the duplicate `revision` is reported at column 26, the end of the
  // second key.
  const Case cases[] = {
      {"launcher_public_servers", Json::object(), "/launcher/public-servers",
       Answer::status_only(404), false, "the public-server API returned 404 Not Found"},
      {"launcher_public_servers", Json::object(), "/launcher/public-servers",
       Answer::status_only(500), false, "the public-server API returned 500 Internal Server Error"},
      {"launcher_public_servers", Json::object(), "/launcher/public-servers",
       Answer::status_only(799), false, "the public-server API returned 799 <unknown status code>"},
      {"launcher_public_servers", Json::object(), "/launcher/public-servers", Answer::json("[]"),
       false,
       "reading public servers: invalid length 0, expected struct Envelope with 1 element at line "
       "1 column 2"},
      {"launcher_public_servers", Json::object(), "/launcher/public-servers", Answer::json("{}"),
       false, "reading public servers: missing field `data` at line 1 column 2"},
      {"launcher_public_client_profile", Json{{"id", -5}},
       "/launcher/public-servers/-5/client-profile", Answer::status_only(404), true, "null"},
      {"launcher_public_client_profile", Json{{"id", 3}},
       "/launcher/public-servers/3/client-profile", Answer::status_only(500), false,
       "the public-server API returned 500 Internal Server Error"},
      {"launcher_public_client_profile", Json{{"id", 3}},
       "/launcher/public-servers/3/client-profile", Answer::json(R"({"profile":null})"), true,
       "null"},
      {"launcher_public_client_profile", Json{{"id", 3}},
       "/launcher/public-servers/3/client-profile", Answer::json("{}"), true, "null"},
      {"launcher_public_client_profile", Json{{"id", 3}},
       "/launcher/public-servers/3/client-profile",
       Answer::json(R"({"profile":{"id":4,"enabled":false,"gameVersion":"1.20.1",)"
                    R"("loader":"fabric","revision":"r"}})"),
       true, "null"},
      {"launcher_public_client_profile", Json{{"id", 3}},
       "/launcher/public-servers/3/client-profile", Answer::json(R"({"profile":)" + profile + "}"),
       true, profile_written},
      {"launcher_public_client_profile", Json{{"id", 3}},
       "/launcher/public-servers/3/client-profile",
       Answer::json(R"({"profile":{"id":4,"enabled":false}})"), false,
       "reading public server client profile: missing field `gameVersion` at line 1 column 35"},
      {"launcher_public_client_profile", Json{{"id", 3}},
       "/launcher/public-servers/3/client-profile", Answer::json(R"({"profile":"x"})"), false,
       "reading public server client profile: invalid type: string \"x\", expected struct "
       "ClientProfile at line 1 column 14"},
      {"launcher_public_client_content", Json{{"id", 3}},
       "/launcher/public-servers/3/client-content", Answer::status_only(404), true,
       R"({"revision":"none","status":"none","loader":null,"files":[],"gaps":[]})"},
      {"launcher_public_client_content", Json{{"id", 3}},
       "/launcher/public-servers/3/client-content", Answer::json(R"({"revision":"r"})"), true,
       R"({"revision":"r","status":"none","loader":null,"files":[],"gaps":[]})"},
      {"launcher_public_client_content", Json{{"id", 3}},
       "/launcher/public-servers/3/client-content",
       Answer::json(R"({"revision":"r","revision":"r"})"), false,
       "reading public server client mods: duplicate field `revision` at line 1 column 26"},
      {"launcher_public_client_content", Json{{"id", 3}},
       "/launcher/public-servers/3/client-content", Answer::status_only(503), false,
       "the public-server API returned 503 Service Unavailable"},
      {"launcher_public_client_content", Json{{"id", 3}},
       "/launcher/public-servers/3/client-content", Answer::json("null"), false,
       "reading public server client mods: invalid type: null, expected struct ClientContent at "
       "line 1 column 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    // Several cases use the same path with different answers, so the routes are cleared before the
    // next answer is registered.
    services.clear_routes();
    services.get(std::string("/game_server") + c.path, c.answer);
    const shell::Reply reply = invoke(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.ok ? reply.value.dump() : reply.error, c.reply);
  }
}

// The request count at the end is the point of the test: a wrong argument type must be refused
// before anything goes over the network. It covers all three calls, so it has to stay last.
TEST_F(MakerLists, ArgumentsAreCheckedBeforeAnyRequest) {
  EXPECT_EQ(error("launcher_public_client_profile", {{"id", "3"}}),
            "invalid args `id` for command `launcher_public_client_profile`: invalid type: string "
            "\"3\", expected i64");
  EXPECT_EQ(error("launcher_public_client_content", {{"id", 1.5}}),
            "invalid args `id` for command `launcher_public_client_content`: invalid type: "
            "floating point `1.5`, expected i64");
  // `rfind` with position 0 can match only at the start, which makes this a prefix check. The tail
  // of the message is left open.
  EXPECT_EQ(error("launcher_announcements_mark_seen", {{"keys", "1:1"}})
                .rfind("invalid args `keys` for command `launcher_announcements_mark_seen`: ", 0),
            0u);
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(MakerLists, TrailingSlashesOfTheBaseAreRemoved) {
  ::setenv("TOLVA_GS_URL", (services.url("/gs") + "//").c_str(), 1);
  // The base ends in `/gs//`, and the route is registered with single slashes. If the extra ones
  // were kept, the request would go to `/gs///launcher/partners` and miss it. The fixture built
  // the launcher before the variable was set, so the base has to be looked up when the command
  // runs.
  services.get("/gs/launcher/partners", Answer::json(R"({"data":[]})"));
  // A failed EXPECT does not leave the test, so the variable is still unset afterwards. An ASSERT
  // here could return early and carry the changed base into later tests of the same process.
  EXPECT_EQ(value("launcher_partners"), Json::array());
  ::unsetenv("TOLVA_GS_URL");
}

TEST_F(MakerLists, TransportFailuresCarryTheirContext) {
  FakeServices gone;
  ::setenv("TOLVA_GS_URL", gone.base_url().c_str(), 1);
  // The address is taken while the second fake is running and the fake is stopped afterwards, so
  // the commands are sent to a place that no longer answers. The fixture's own services keep
  // running for the last part of the test.
  gone.stop();
  EXPECT_EQ(error("launcher_public_servers").rfind("asking for public servers: ", 0), 0u);
  EXPECT_EQ(error("launcher_partners").rfind("asking the game-server API for partners: ", 0), 0u);
  EXPECT_EQ(error("launcher_announcements").rfind("asking for launcher announcements: ", 0), 0u);
  ::unsetenv("TOLVA_GS_URL");

  // A body cut short fails as a body, not as a request.
  Answer cut = Answer::json(R"({"data":[]}     )");
  cut.cut_after = 4;
  services.get("/game_server/launcher/partners", cut);
  // The prefix is the one used for a body that arrives whole but has the wrong shape, so callers
  // see one context for both kinds of unreadable body.
  EXPECT_EQ(error("launcher_partners").rfind("reading the partner list: ", 0), 0u);
}

TEST_F(MakerLists, PartnersKeepTheServicesOrderAndFailOnAnyStatus) {
  // The ids arrive as 2 and then 1, so a reply sorted by id would fail the checks below.
  services.get(
      "/game_server/launcher/partners",
      Answer::json(R"({"data":[{"id":2,"slug":"b","name":"B","kind":"k","primaryUrl":"u"},)"
                   R"({"id":1,"slug":"a","name":"A","kind":"k","primaryUrl":"u",)"
                   R"("live":{"platform":"p","status":"live","url":"l","checkedAt":"c"}}]})"));
  const Json list = value("launcher_partners");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_EQ(list[1]["live"].dump(),
            R"({"platform":"p","status":"live","url":"l","checkedAt":"c"})");
  services.clear_routes();
  services.get("/game_server/launcher/partners", Answer::status_only(404));
  // Partners have no special meaning for 404: it is an error here, while the announcements command
  // turns the same status into an empty list.
  EXPECT_EQ(error("launcher_partners"), "the partner API returned 404 Not Found");
  services.clear_routes();
  services.get("/game_server/launcher/partners", Answer::json("[]"));
  EXPECT_EQ(error("launcher_partners").rfind("reading the partner list: ", 0), 0u);
}

TEST_F(MakerLists, AnnouncementsCarryTheVersionAndTheTokenWhenSignedIn) {
  services.get("/game_server/launcher/announcements", Answer::json("[]"));
  // This call must come before the sign-in. The two recorded requests are then told apart by
  // position: index 0 is anonymous and index 1 carries the token.
  EXPECT_EQ(value("launcher_announcements"), Json::array());
  sign_in("secret-token");
  EXPECT_EQ(value("launcher_announcements"), Json::array());
  const auto sent = services.requests_to("/game_server/launcher/announcements");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "version=0.4.18");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer secret-token");

  struct Case {
    Answer answer;
    bool ok;
    std::string reply;
  };
  // The session stored above stays in place for these cases, so the 401 is an answer to a request
  // made while signed in. It must come back as an ordinary error.
  const Case cases[] = {
      {Answer::status_only(404), true, "[]"},
      {Answer::status_only(500), false, "the announcement API returned 500 Internal Server Error"},
      {Answer::status_only(401), false, "the announcement API returned 401 Unauthorized"},
      {Answer::json(R"({"items":[]})"), false,
       "reading launcher announcements: invalid type: map, expected a sequence at line 1 column "
       "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    services.clear_routes();
    services.get("/game_server/launcher/announcements", c.answer);
    const shell::Reply reply = invoke("launcher_announcements");
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.ok ? reply.value.dump() : reply.error, c.reply);
  }
  EXPECT_TRUE(signed_in()); // a 401 leaves the session alone
}

TEST_F(MakerLists, SeenMarksThroughTheCommands) {
  EXPECT_EQ(value("launcher_announcement_seen"), Json::array());
  EXPECT_EQ(value("launcher_announcements_mark_seen", {{"keys", Json::array()}}), nullptr);
  // The repeated key and the empty one are accepted without an error, yet the final list holds
  // `1:1` once and no empty entry.
  EXPECT_EQ(value("launcher_announcements_mark_seen", {{"keys", {"1:1", "1:1", ""}}}), nullptr);
  EXPECT_EQ(value("launcher_announcements_mark_seen", {{"keys", {"12:3", "1:1"}}}), nullptr);
  // This is not plain text order, which would put `12:3` first because `2` sorts before `:`. The
  // key marked earlier comes first, and marking `1:1` again in the later call neither duplicates
  // it nor moves it behind `12:3`.
  EXPECT_EQ(value("launcher_announcement_seen"), Json::array({"1:1", "12:3"}));
}

} // namespace
} // namespace tolva::test
