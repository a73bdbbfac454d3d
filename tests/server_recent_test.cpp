/*
 * Checks the list of recently joined servers, first as records read from JSON and then through the
 * launcher commands that store, list, remove and query them. A record is reduced to a key, and
 * that key decides whether an entry is new or replaces an older one. The command tests share the
 * launcher's database and sometimes write rows directly, to set up times or payloads that the
 * commands would not produce. The last tests follow a stored or hosted server to its address and
 * ping a FakeGameServer there.
 */
#include "servers/recent/list.hpp"
#include "servers/recent/record.hpp"
#include "support/fake_game_server.hpp"

#include "server_commands_fixture.hpp"

#include <gtest/gtest.h>

namespace tolva::test {
namespace {

namespace rs = servers::recent;

// ---- the record ---------------------------------------------------------------------

TEST(RecentServerRecord, ObjectAndArrayForms) {
  // Name and address are enough. The unknown iconUrl is skipped, absent optional fields are
  // written as null, joinedAt falls back to 0 and key to an empty string.
  const rs::RecentServer minimal =
      rs::read_recent_server(Json{{"name", "A"}, {"address", "a.test"}, {"iconUrl", "x"}});
  EXPECT_EQ(rs::write_recent_server(minimal),
            R"({"name":"A","address":"a.test","gameVersion":null,"loader":null,"serverId":null,)"
            R"("shareCode":null,"publicServerId":null,"joinedAt":0,"key":""})");
  // The array form goes by position, in the order in which the fields are written. Six values end
  // at shareCode, and the last three then take their defaults; with nine, the 7 lands in
  // publicServerId, 99 in joinedAt and "k" in key. Five are refused below.
  const rs::RecentServer six =
      rs::read_recent_server(Json::array({"A", "a.test", "1.20.1", nullptr, -1, "code"}));
  EXPECT_EQ(six.serverId, -1);
  EXPECT_EQ(six.publicServerId, std::nullopt);
  const rs::RecentServer nine = rs::read_recent_server(
      Json::array({"A", "a.test", nullptr, nullptr, nullptr, nullptr, 7, 99, "k"}));
  EXPECT_EQ(nine.publicServerId, 7);
  EXPECT_EQ(nine.joinedAt, 99);
  // White space after the document, here a space and a newline, is accepted, while the "x" further
  // down is not.
  EXPECT_EQ(rs::read_recent_server(std::string_view(R"({"name":"A","address":"b"} )"
                                                    "\n"))
                .address,
            "b");

  struct Case {
    Json value;
    const char *error;
  };
  // joinedAt and key may be absent but not null, unlike the optional fields. An id must be a whole
  // number that fits a signed 64-bit integer: 12.5 and "12" have the wrong type, while
  // 18446744073709551615 has the right type and is out of range, which gives "invalid value".
  const Case cases[] = {
      {Json{{"address", "a"}}, "missing field `name`"},
      {Json{{"name", "A"}}, "missing field `address`"},
      {Json{{"name", nullptr}, {"address", "a"}}, "invalid type: null, expected a string"},
      {Json{{"name", "A"}, {"address", "a"}, {"joinedAt", nullptr}},
       "invalid type: null, expected i64"},
      {Json{{"name", "A"}, {"address", "a"}, {"key", nullptr}},
       "invalid type: null, expected a string"},
      {Json{{"name", "A"}, {"address", "a"}, {"serverId", 12.5}},
       "invalid type: floating point `12.5`, expected i64"},
      {Json{{"name", "A"}, {"address", "a"}, {"serverId", "12"}},
       "invalid type: string \"12\", expected i64"},
      {Json{{"name", "A"}, {"address", "a"}, {"serverId", 18446744073709551615ull}},
       "invalid value: integer `18446744073709551615`, expected i64"},
      {Json::array({"A", "a", nullptr, nullptr, nullptr}),
       "invalid length 5, expected struct RecentServer with 9 elements"},
      {"text", "invalid type: string \"text\", expected struct RecentServer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(error_of([&] { rs::read_recent_server(c.value); }), c.error);
  }
  EXPECT_EQ(error_of([] {
              // A repeated field has to be tested on text, because a Json object holds one value
              // for each name. Column 18 is the closing quote of the second "name".
              rs::read_recent_server(std::string_view(R"({"name":"A","name":"B","address":"a"})"));
            }),
            "duplicate field `name` at line 1 column 18");
  EXPECT_EQ(
      error_of([] { rs::read_recent_server(std::string_view(R"({"name":"A","address":"a"}x)")); }),
      "trailing characters at line 1 column 27");
}

TEST(RecentServerRecord, KeysFollowTheFirstIdentityPresent) {
  struct Case {
    Json value;
    const char *key;
  };
  // The share code comes first, then the owned id, then the public id, and the address last.
  // Presence is what counts, so an empty share code still wins and gives "share:". An address is
  // trimmed and lowered in case and loses the default port, even when it is there twice; another
  // port stays, so host:25566 remains distinct from host.
  const Case cases[] = {
      {Json{{"address", " MyServer:25565 "}}, "address:myserver"},
      {Json{{"address", "MyServer:25565:25565"}}, "address:myserver"},
      {Json{{"address", "host:25566"}}, "address:host:25566"},
      {Json{{"address", "a"}, {"shareCode", "ABC"}, {"serverId", 4}}, "share:ABC"},
      {Json{{"address", "a"}, {"shareCode", ""}}, "share:"},
      {Json{{"address", "a"}, {"serverId", -4}, {"publicServerId", 9}}, "owned:-4"},
      {Json{{"address", "a"}, {"publicServerId", 9}}, "public:9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value.dump());
    Json value = c.value;
    // The reader refuses a record without a name, so one is added to each case; it has no part in
    // the key.
    value["name"] = "N";
    EXPECT_EQ(rs::recent_server_key(rs::read_recent_server(value)), c.key);
  }
}

// ---- the commands -------------------------------------------------------------------

class RecentServers : public ServerCommandsTest {
protected:
  Json record(Json server) {
    // The command answers with the whole list after the write and not just with the new entry, so
    // tests can index straight into the result.
    return value("record_recent_server", {{"server", std::move(server)}});
  }
  static Json server(const std::string &name, const std::string &address) {
    return Json{{"name", name}, {"address", address}};
  }
  std::vector<std::string> keys(const Json &list) {
    std::vector<std::string> out;
    for (const Json &entry : list) {
      out.push_back(entry["key"]);
    }
    return out;
  }
  void exec(const char *sql) {
    // The lock lasts until the end of this function, so it is released before the test sends its
    // next command.
    auto db = launcher->store->lock_db();
    db->exec(sql);
  }
};

TEST_F(RecentServers, RecordingListsNewestFirstAndKeepsTwenty) {
  const Json first = record(server(" Spaced Name ", " MyServer:25565 "));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["name"], "Spaced Name");
  // The stored address is trimmed but keeps its case and port; the lower-case form without the
  // port is used for the key alone.
  EXPECT_EQ(first[0]["address"], "MyServer:25565");
  EXPECT_EQ(first[0]["key"], "address:myserver");
  // joinedAt counts milliseconds. The same moment in seconds would be about a thousand times
  // smaller and fail here.
  EXPECT_GT(first[0]["joinedAt"].get<std::int64_t>(), 1'600'000'000'000);

  EXPECT_EQ(value("recent_servers"), first);
}

TEST_F(RecentServers, TheNewestTwentyStayAndRecordingAgainMovesToTheTop) {
  // Times are given here: entries recorded within one millisecond tie.
  const auto add = [&](const std::string &address, std::int64_t at) {
    // This goes past the command to the function below it, which takes the time as an argument.
    return launcher->store->with_db([&](store::Connection &conn) {
      return rs::add_recent_server(conn, rs::read_recent_server(server("S", address)), at);
    });
  };
  // The times run from 1001 to 1021. Of the 21 entries host1 is the oldest and must go, which
  // leaves host21 first and host2 last.
  for (int i = 1; i <= 21; ++i) {
    add("host" + std::to_string(i), 1000 + i);
  }
  const Json list = value("recent_servers");
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["key"], "address:host21");
  EXPECT_EQ(list[0]["joinedAt"], 1021);
  EXPECT_EQ(list[19]["key"], "address:host2"); // the oldest is gone
  for (const Json &entry : list) {
    // All nine fields are listed, those without a value included.
    EXPECT_EQ(entry.size(), 9u);
  }
  // HOST3:25565 has the same key as host3, so the row is replaced and nothing is pushed out. The
  // entry takes over the new spelling and time and moves from near the end to the top.
  const auto again = add("HOST3:25565", 5000);
  EXPECT_EQ(again.size(), 20u);
  EXPECT_EQ(again[0].key, "address:host3");
  EXPECT_EQ(again[0].address, "HOST3:25565");
  EXPECT_EQ(again[0].joinedAt, 5000);
  EXPECT_EQ(again[1].key, "address:host21");
}

TEST_F(RecentServers, EqualTimesListTheLaterRowFirstAndColumnsWin) {
  // The first payload carries a key and a time of its own. Both lose to the columns, so the entry
  // is listed as k1 with 100. With equal times the row inserted later comes first.
  exec("INSERT INTO recent_servers (key, payload, joined_at) VALUES "
       "('k1', '{\"name\":\"One\",\"address\":\"a\",\"key\":\"inner\",\"joinedAt\":5}', 100),"
       "('k2', '{\"name\":\"Two\",\"address\":\"b\"}', 100)");
  const Json list = value("recent_servers");
  EXPECT_EQ(keys(list), (std::vector<std::string>{"k2", "k1"}));
  EXPECT_EQ(list[1]["joinedAt"], 100);
  // Removing an unknown key is no error and returns the list unchanged.
  EXPECT_EQ(value("remove_recent_server", {{"key", "nope"}}), list);
  EXPECT_EQ(keys(value("remove_recent_server", {{"key", "k2"}})), (std::vector<std::string>{"k1"}));
}

TEST_F(RecentServers, InvalidEntriesAreRefusedUnstored) {
  struct Case {
    Json server;
    const char *error;
  };
  // The public id 0 is refused even though the share code would supply the key, so fields are
  // checked whether or not they identify the entry. The missing address fails earlier, while the
  // arguments are read, which is why its text names the command.
  const Case cases[] = {
      {server("N", "   "), "invalid server address"},
      {server("N", std::string(513, 'a')), "invalid server address"},
      {server("   ", "a"), "invalid server name"},
      {server(std::string(513, 'n'), "a"), "invalid server name"},
      {Json{{"name", "N"}, {"address", "a"}, {"shareCode", std::string(513, 'c')}},
       "invalid share code"},
      {Json{{"name", "N"}, {"address", "a"}, {"shareCode", "c"}, {"publicServerId", 0}},
       "invalid public server"},
      {Json{{"name", "N"}}, "invalid args `server` for command `record_recent_server`: missing "
                            "field `address`"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error("record_recent_server", {{"server", c.server}}), c.error);
  }
  EXPECT_EQ(value("recent_servers"), Json::array());
  // 512 characters is the longest name accepted, one less than the case refused above.
  EXPECT_EQ(record(server(std::string(512, 'n'), "a"))[0]["name"], std::string(512, 'n'));
}

TEST_F(RecentServers, AnUnreadablePayloadFailsEveryListingButTheWriteStays) {
  exec("INSERT INTO recent_servers (key, payload, joined_at) VALUES ('bad', '{\"name\":1}', 1)");
  const std::string bad = "invalid type: integer `1`, expected a string at line 1 column 9";
  EXPECT_EQ(error("recent_servers"), bad);
  // The new entry is written first and the listing for the answer then fails on the bad row. The
  // error does not undo the write: once the bad row is deleted, address:a is there.
  EXPECT_EQ(error("record_recent_server", {{"server", server("N", "a")}}), bad);
  EXPECT_EQ(error("query_recent_server", {{"key", "bad"}}), bad);
  exec("DELETE FROM recent_servers WHERE key = 'bad'");
  EXPECT_EQ(keys(value("recent_servers")), (std::vector<std::string>{"address:a"}));
}

TEST_F(RecentServers, QueryPingsTheStoredAddress) {
  FakeGameServer game({status_packet(R"({"description":"Lobby"})")});
  record(server("Local", "127.0.0.1:" + std::to_string(game.port())));
  // The fake's port stays in the key because just the default port is dropped.
  const std::string key = "address:127.0.0.1:" + std::to_string(game.port());
  EXPECT_EQ(value("query_recent_server", {{"key", key}}).dump(),
            R"({"title":"Lobby","iconDataUrl":null})");
  EXPECT_EQ(error("query_recent_server", {{"key", "address:elsewhere"}}),
            "recent server not found");

  // The short deadline is set after the first query, so it limits just the query to the server
  // that stays silent.
  configure(Json{{"timeouts_ms", {{"server_status", 300}}}});
  FakeGameServer silent({"", true});
  record(server("Silent", "127.0.0.1:" + std::to_string(silent.port())));
  EXPECT_EQ(
      error("query_recent_server", {{"key", "address:127.0.0.1:" + std::to_string(silent.port())}}),
      "server status query timed out");
}

TEST_F(RecentServers, HostedServerPresentationPingsItsDefaultAllocation) {
  FakeGameServer game({status_packet(R"({"description":{"text":"Hosted"}})")});
  const std::string port = std::to_string(game.port());
  // Without a session the command stops before it sends a request, which the count of 0 confirms.
  EXPECT_EQ(error("tolva_server_presentation", {{"id", 7}}), "sign in to your Tolva account first");
  EXPECT_EQ(services.request_count(), 0u);

  sign_in("gs-token");
  // The two entries have different shapes: one holds its fields directly, the other wraps them in
  // "attributes". The wrapped one is marked as default and so is chosen although it comes second.
  // Its alias is blank, and the ip is used instead.
  services.get("/game_server/servers/7/network",
               Answer::json(R"([{"ip":"10.9.9.9","port":1},{"attributes":{"ip":"127.0.0.1",)"
                            R"("ip_alias":"  ","port":)" +
                            port + R"(,"is_default":true}}])"));
  EXPECT_EQ(value("tolva_server_presentation", {{"id", 7}}).dump(),
            R"({"title":"Hosted","iconDataUrl":null})");
  EXPECT_EQ(services.requests_to("/game_server/servers/7/network").at(0).header("Authorization"),
            "Bearer gs-token");

  services.get("/game_server/servers/8/network", Answer::json("[]"));
  EXPECT_EQ(error("tolva_server_presentation", {{"id", 8}}), "server has no reachable address");
  // is_default may be missing, as in the first answer above, but a null there makes the entry fit
  // neither shape, and the whole read fails.
  services.get("/game_server/servers/9/network",
               Answer::json(R"([{"ip":"a","port":1,"is_default":null}])"));
  EXPECT_EQ(error("tolva_server_presentation", {{"id", 9}}),
            "reading /servers/9/network: data did not match any variant of untagged enum "
            "AllocationEnvelope");
  services.get("/game_server/servers/10/network", Answer::status_only(404));
  EXPECT_EQ(error("tolva_server_presentation", {{"id", 10}}),
            "the game-server API returned 404 Not Found");
  // A 401 ends the session as well as the command, whereas the 404 before it leaves the user
  // signed in.
  services.get("/game_server/servers/11/network", Answer::status_only(401));
  EXPECT_EQ(error("tolva_server_presentation", {{"id", 11}}),
            "your Tolva session has expired -- sign in again");
  EXPECT_FALSE(signed_in());
  // An id given as a string is refused while the arguments are read, so this text appears although
  // nobody is signed in any more.
  EXPECT_EQ(error("tolva_server_presentation", {{"id", "7"}}),
            "invalid args `id` for command `tolva_server_presentation`: invalid type: string "
            "\"7\", expected i64");
}

} // namespace
} // namespace tolva::test
