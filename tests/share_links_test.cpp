/*
 * Checks share links from the JSON records of the game-server API up to the launcher commands that
 * create, list, resolve and revoke them. The record tests pin the exact output, with its defaults
 * and nulls, and the ways a body can fail. The command tests run against a FakeGameServerApi that
 * keeps a log of requests, so they can also prove that a refused call sent nothing. Creating a
 * link depends on the installed files and on the session, in that order, while resolving one is
 * public and leaves the session alone.
 */
#include "core/digest.hpp"
#include "modpacks/state.hpp"
#include "servers/share_links/intake.hpp"
#include "servers/share_links/records.hpp"
#include "support/fake_game_server_api.hpp"

#include "server_commands_fixture.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tolva::test {
namespace {

// The four fields a link cannot do without. The negative id and the empty kind show that the
// reader checks types and presence, not values.
constexpr const char *minimal_link = R"({"id":-3,"kind":"","expiresAt":"e","createdAt":"c"})";

// ---- records ------------------------------------------------------------------------

TEST(ShareLinkRecords, EveryKeyIsWrittenAndNestedRecordsKeepTheirForms) {
  // The input ends in a newline, which the reader accepts. Each optional field that is absent
  // comes out as null, so a listed link has its full set of 15 keys.
  EXPECT_EQ(json::write(servers::share_links::read_share_link_list(std::string("[") + minimal_link +
                                                                   "]\n")),
            R"([{"id":-3,"kind":"","url":null,"title":null,"summary":null,"iconUrl":null,)"
            R"("instanceName":null,"projectId":null,"versionId":null,"versionNumber":null,)"
            R"("minecraftVersion":null,"loader":null,"expiresAt":"e","revokedAt":null,)"
            R"("createdAt":"c"}])");
  // Field names are compared with their case, so "Kind" is an unknown key and is skipped rather
  // than taken as a second "kind".
  const auto preview = servers::share_links::read_public_share_link(
      R"({"kind":"server","expiresAt":"e","Kind":"skipped","server":{"name":"S","status":"ACTIVE",)"
      R"("clientPackStatus":"ready","clientPack":{"status":"ready","projectId":"p"}},)"
      R"("modpack":{"archiveSize":0}})");
  // The client pack is read with projectId but written with project_id, while the records around
  // it keep their camel-case names. Absent client content becomes an empty record with revision
  // "none", but an absent client profile is null. An archive size of 0 is a value and stays 0.
  EXPECT_EQ(json::write(preview),
            R"({"kind":"server","title":null,"summary":null,"iconUrl":null,"instanceName":null,)"
            R"("expiresAt":"e","server":{"id":null,"name":"S","status":"ACTIVE","address":null,)"
            R"("iconUrl":null,"loader":null,"clientPack":{"provider":null,"tolva_release_id":null,)"
            R"("status":"ready","setup_id":null,"project_id":"p","version_id":null,)"
            R"("download_url":null,"archive_url":null,"archive_filename":null,"archive_sha1":null,)"
            R"("archive_size":null,"installed_setup_id":null,"installed_project_id":null,)"
            R"("installed_version_id":null,"pending_setup_id":null,"pending_project_id":null,)"
            R"("pending_version_id":null,"error_code":null,"error_message":null,)"
            R"("install_expires_at":null,"name":null,"version_label":null,)"
            R"("minecraft_version":null,"loader":null,"minimum_memory":null,"minimum_disk":null,)"
            R"("minimum_cpu":null},"clientPackStatus":"ready","clientContent":{"revision":"none",)"
            R"("status":"none","loader":null,"files":[],"gaps":[]},"clientProfile":null},)"
            R"("modpack":{"projectId":null,"versionId":null,"versionNumber":null,)"
            R"("minecraftVersion":null,"loader":null,"archiveUrl":null,"archiveFilename":null,)"
            R"("archiveSha1":null,"archiveSize":0}})");
  // A server in array form may stop after its eighth value; the client content then takes its
  // empty default. Seven values are too few, as the next test shows.
  const auto eight = servers::share_links::read_public_share_link(
      R"({"kind":"server","expiresAt":"e","server":[1,"S","ACTIVE",null,null,null,null,"none"]})");
  EXPECT_EQ(eight.server->clientContent, client_content::empty_client_content());
  // A null server reads the same as none, unlike a null clientContent, which is refused below.
  EXPECT_EQ(servers::share_links::read_public_share_link(
                R"({"kind":"server","expiresAt":"e","server":null})")
                .server,
            std::nullopt);
}

TEST(ShareLinkRecords, ReadFailuresFailTheWholeBody) {
  const auto link = [](const std::string &extra) {
    std::string object = minimal_link;
    // Dropping the closing brace lets another field be added to a link that is otherwise complete,
    // so the added text is what causes the failure.
    object.pop_back();
    return object + "," + extra + "}";
  };
  expect_failures({
      {[] { servers::share_links::read_share_link(R"({"id":1,"kind":"k","expiresAt":"e"})"); },
       "missing field `createdAt`"},
      {[] { servers::share_links::read_share_link(R"({"id":1,"expiresAt":"e"})"); },
       "missing field `kind`"},
      {[] {
         servers::share_links::read_share_link(
             R"({"id":"1","kind":"k","expiresAt":"e","createdAt":"c"})");
       },
       "expected i64"},
      {[] {
         // 12.0 is a whole number in value but is written as a floating point number, and that is
         // enough to refuse it.
         servers::share_links::read_share_link(
             R"({"id":12.0,"kind":"k","expiresAt":"e","createdAt":"c"})");
       },
       "expected i64"},
      {[&] { servers::share_links::read_share_link(link(R"("url":null,"url":"u")")); },
       "duplicate field `url`"},
      {[] { servers::share_links::read_share_link(R"([1,"k"])"); },
       "struct ShareLink with 15 elements"},
      {[] { servers::share_links::read_share_link_list(R"({"data":[]})"); }, "expected a sequence"},
      {[] { servers::share_links::read_share_link_list("[] ]"); }, "trailing characters"},
      {[] { servers::share_links::read_public_share_link("5"); },
       "expected struct PublicShareLink"},
      {[] {
         servers::share_links::read_public_share_link(
             R"({"kind":"i","expiresAt":"e","modpack":{"archiveSize":-1}})");
       },
       "expected u64"},
      {[] {
         servers::share_links::read_public_share_link(
             R"({"kind":"s","expiresAt":"e","server":{"name":"S","status":"A"}})");
       },
       "missing field `clientPackStatus`"},
      {[] {
         // clientContent may be left out, but if the key is there it must hold a record; null is
         // no substitute.
         servers::share_links::read_public_share_link(
             R"({"kind":"s","expiresAt":"e","server":{"name":"S",)"
             R"("status":"A","clientPackStatus":"n","clientContent":null}})");
       },
       "expected struct ClientContent"},
      {[] {
         servers::share_links::read_public_share_link(
             R"({"kind":"s","expiresAt":"e","server":[1,"S","A",null,null,null,null]})");
       },
       "struct SharedServer with 10 elements"},
      {[] {
         // 4294967296 is 2^32, one more than the largest u32.
         servers::share_links::read_public_share_link(
             R"({"kind":"s","expiresAt":"e","server":{"name":"S",)"
             R"("status":"A","clientPackStatus":"n",)"
             R"("clientProfile":{"id":1,"minMemoryMb":4294967296}}})");
       },
       "expected u32"},
  });
}

TEST(ShareLinkText, LongCodesAreBounded) {
  // The 7 characters of the prefix and 249 more make 256, the longest code accepted.
  const std::string longest = "tshare_" + std::string(249, 'a');
  EXPECT_TRUE(servers::share_links::is_share_code(longest));
  EXPECT_FALSE(servers::share_links::is_share_code(longest + "a"));
  EXPECT_EQ(error_of([&] {
              servers::share_links::parse_share_link("https://play.test/j/" + longest + "a");
            }),
            "this is not a valid Tolva share link");
  // The deep-link reader answers an unusable link with no value, where parse_share_link throws.
  EXPECT_EQ(servers::share_links::share_link_from_deep_link("tolva://j/" + longest + "a"),
            std::nullopt);
}

// ---- the commands -------------------------------------------------------------------

class ShareLinkCommands : public ServerCommandsTest {
protected:
  // Every test starts with one server and instance 7, which has no modpack yet. A test that needs
  // one calls install_pack.
  ShareLinkCommands() {
    api.add_default_server();
    launcher->store->with_db([&](store::Connection &db) {
      db.exec("INSERT INTO instances (id, name, version_id, loader, dir, created_at)"
              " VALUES (7, 'My Pack', '1.20.1', 'fabric', 'My-Pack', 0)");
    });
  }
  // The last part must match the dir column of the instance inserted above, or the pack check
  // would look in another folder.
  std::filesystem::path dir() const { return data_root() / "instances" / "My-Pack"; }

  // An installed Modrinth pack with one tracked mod.
  void install_pack(const char *provider = "modrinth", const char *project = "'proj'",
                    const char *status = "ready") {
    // These five bytes are what the file row below describes, with size 5 and the SHA-1 of the
    // same text. Change one without the other and the pack counts as modified.
    write_file(dir() / "mods" / "a.jar", "mod-a");
    launcher->store->with_db([&](store::Connection &db) {
      // The project is pasted into the SQL as written, so callers pass it with its own quotes or
      // pass NULL. Provider and status are bound as values. The doubled braces are how fmt writes
      // a plain pair, here an empty manifest.
      store::Statement pack(
          db,
          fmt::format("INSERT INTO instance_modpacks (instance_id, format, provider, project_id,"
                      " version_id, name, manifest_json, generation, status, modified,"
                      " installed_at) VALUES (7, 'mrpack', ?1, {}, 'ver-1', 'Pack', '{{}}', 1,"
                      " ?2, 0, 0)",
                      project));
      pack.bind(1, provider).bind(2, status).run();
      // The file belongs to generation 1, the same number as in the pack row.
      store::Statement file(db, "INSERT INTO instance_modpack_files (instance_id, generation,"
                                " path, layer, baseline_sha1, size) VALUES (7, 1, 'mods/a.jar',"
                                " 'manifest', ?1, 5)");
      file.bind(1, core::sha1_hex("mod-a")).run();
    });
  }

  // Although it is declared last, this member is built before the constructor body runs, so the
  // body can already use it.
  FakeGameServerApi api{services};
};

TEST_F(ShareLinkCommands, EachKindIsCreatedListedResolvedAndRevoked) {
  sign_in("gs-token");
  install_pack();
  // This link is added straight to the fake, before the instance link is created, and the listing
  // below shows it first.
  const std::string server_code = api.add_server_share_link();

  const Json created = value("tolva_create_instance_share_link", {{"id", 7}});
  EXPECT_EQ(created["kind"], "instance");
  EXPECT_EQ(api.log().back().body,
            R"({"instanceName":"My Pack","projectId":"proj","versionId":"ver-1",)"
            R"("minecraftVersion":"1.20.1","loader":"fabric"})");
  EXPECT_EQ(api.log().back().header("Content-Type"), "application/json");
  const std::string instance_url = created["url"];

  const Json listed = value("tolva_share_links");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["kind"], "server");
  EXPECT_EQ(listed[1]["id"], created["id"]);

  // Resolving is public: signed out it still works and sends no token.
  {
    auto db = launcher->store->lock_db();
    db->exec("DELETE FROM tolva_session");
  }
  // Spaces around the text are ignored, and a deep link is accepted as well as a web address or a
  // bare code.
  const Json server_preview =
      value("tolva_resolve_share_link", {{"code", "  tolva://j/" + server_code}});
  EXPECT_EQ(server_preview["server"]["address"], "127.0.0.1:25565");
  EXPECT_EQ(server_preview["server"]["clientContent"]["revision"], "none");
  const Json instance_preview =
      value("tolva_resolve_share_link", {{"code", instance_url + "?ref=1#top"}});
  EXPECT_EQ(instance_preview["modpack"]["projectId"], "proj");
  // The query and the fragment added to the link must not reach the server, so the request ends in
  // the bare code, the part after the last slash.
  EXPECT_EQ(api.log().back().target,
            "/launcher/share-links/" + instance_url.substr(instance_url.rfind('/') + 1));
  EXPECT_EQ(api.log().back().header("Authorization"), std::nullopt);

  // Revoking and listing need the session that was deleted above.
  sign_in("gs-token");
  EXPECT_EQ(value("tolva_revoke_share_link", {{"id", created["id"]}}), nullptr);
  EXPECT_EQ(api.log().back().method, "DELETE");
  // A revoked link stays in the list at its old place and gains a date; it is resolving that no
  // longer works.
  EXPECT_EQ(value("tolva_share_links")[1]["revokedAt"], "2026-06-01T00:00:00Z");
  EXPECT_EQ(error("tolva_resolve_share_link", {{"code", instance_url}}),
            "this share link is expired, revoked, or no longer available");
}

TEST_F(ShareLinkCommands, ResolveJudgesItsOwnStatusesAndNeverTouchesTheSession) {
  sign_in("gs-token");
  struct Case {
    const char *code;
    // No answer marks the cases that are refused before a request is made.
    std::optional<Answer> answer;
    const char *error;
    const char *kind;
    const char *id; // the catalogue entry, none for nullptr
    long status;    // 0: no status
  };
  // 404 and 410 share one message and one id because the remedy is the same, while the status that
  // arrived is still reported as it was. A body that cannot be read has kind "bad_document" and no
  // status, although the request itself succeeded.
  const Case cases[] = {
      {"   ", std::nullopt, "paste a Tolva share link", "refused", "share_link_blank", 0},
      {"https://play.test/x/ABCDEFGH", std::nullopt, "this is not a valid Tolva share link",
       "refused", "share_link_invalid", 0},
      // A read that fails says so first; the status's own entry stays the one named.
      {"ABCDEFGH", Answer::status_only(401),
       "reading the share link: the game-server API returned 401 Unauthorized", "http_status",
       "hosted_api_status", 401},
      // Revoked is gone, like a link that never was: the friend sends a new one.
      {"ABCDEFGH", Answer::status_only(410),
       "this share link is expired, revoked, or no longer available", "http_status",
       "share_link_gone", 410},
      {"ABCDEFGH", Answer::status_only(404),
       "this share link is expired, revoked, or no longer available", "http_status",
       "share_link_gone", 404},
      {"ABCDEFGH", Answer::json(R"({"kind":"server"})"),
       "reading the share link: reading public share link: missing field `expiresAt` at line 1 "
       "column 17",
       "bad_document", "share_link_read_failed", 0},
      // A network's sign-in page where the answer should be.
      {"ABCDEFGH", Answer::ok("<html><body>Log in to the hotel Wi-Fi</body></html>"), nullptr,
       "bad_document", "share_link_read_failed", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.kind);
    if (c.answer) {
      api.script("GET", "/launcher/share-links/ABCDEFGH", *c.answer);
    }
    const shell::Reply reply = invoke("tolva_resolve_share_link", {{"code", c.code}});
    ASSERT_FALSE(reply.ok);
    // The sign-in page has no expected text, so for that case the kind and the id are what is
    // checked.
    if (c.error) {
      EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_EQ(reply.facts["kind"], c.kind) << reply.facts.dump();
    // The fallback turns a missing id into an empty string, which is also what a null id in the
    // table stands for.
    EXPECT_EQ(reply.facts.value("id", std::string()), c.id ? c.id : "") << reply.facts.dump();
    if (c.status) {
      EXPECT_EQ(reply.facts["status"], c.status) << reply.facts.dump();
      EXPECT_TRUE(
          reply.facts["subject"].get<std::string>().ends_with("/launcher/share-links/ABCDEFGH"))
          << reply.facts.dump();
    }
  }
  // Of the seven cases the two refused as text sent nothing, which leaves five requests.
  EXPECT_EQ(api.log().size(), 5u);
  // Even the 401 leaves the user signed in, unlike a 401 while creating a link.
  EXPECT_TRUE(signed_in());
}

TEST_F(ShareLinkCommands, PublishingChecksTheInstanceBeforeTheSession) {
  EXPECT_EQ(error("tolva_create_instance_share_link", {{"id", 99}}), "instance not found");
  // Instance 7 exists at this point but has no modpack row.
  EXPECT_EQ(error("tolva_create_instance_share_link", {{"id", 7}}),
            "this instance is not a Modrinth modpack");
  install_pack();
  // With an unchanged pack the check of the instance passes, and the missing session is the next
  // thing to fail.
  EXPECT_EQ(error("tolva_create_instance_share_link", {{"id", 7}}),
            "sign in to your Tolva account first");
  // Still signed out, but the edited file is now reported instead of the session, which proves the
  // order of the two checks.
  write_file(dir() / "mods" / "a.jar", "edited");
  EXPECT_EQ(error("tolva_create_instance_share_link", {{"id", 7}}),
            "the modpack must be installed and unchanged before it can be shared");
  EXPECT_TRUE(api.log().empty());
}

TEST_F(ShareLinkCommands, PublishingNeedsAReadyModrinthIdentity) {
  sign_in("gs-token");
  struct Case {
    const char *provider;
    const char *project;
    const char *status;
    const char *error;
  };
  // The provider is compared with its case, so "Modrinth" is refused. The pack from "tolva" fails
  // for its missing project and not for its provider. A project of nothing but spaces counts as
  // missing.
  const Case cases[] = {
      {"modrinth", "'proj'", "installing",
       "the modpack must be installed and unchanged before it can be shared"},
      {"tolva", "NULL", "ready", "the instance has no Modrinth project identity"},
      {"modrinth", "'  '", "ready", "the instance has no Modrinth project identity"},
      {"Modrinth", "'proj'", "ready", "only Modrinth modpack instances can be shared"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    // install_pack adds rows for the same instance each time, so those of the last case have to go
    // first.
    launcher->store->with_db([](store::Connection &db) {
      db.exec("DELETE FROM instance_modpack_files");
      db.exec("DELETE FROM instance_modpacks");
    });
    install_pack(c.provider, c.project, c.status);
    EXPECT_EQ(error("tolva_create_instance_share_link", {{"id", 7}}), c.error);
  }
  launcher->store->with_db([](store::Connection &db) {
    db.exec("DELETE FROM instance_modpack_files");
    db.exec("DELETE FROM instance_modpacks");
  });
  // Spaces around a project id do not make it blank, and it is sent as stored, without trimming.
  install_pack("modrinth", "' proj '");
  // An empty array is taken as the array form of a link with no values, hence the complaint about
  // its length and not its type.
  api.script("POST", "/launcher/instance-share-links", Answer::json("[]"));
  EXPECT_EQ(error("tolva_create_instance_share_link", {{"id", 7}}),
            "reading instance share link: invalid length 0, expected struct ShareLink with 15 "
            "elements at line 1 column 2");
  EXPECT_NE(api.log().back().body.find(R"("projectId":" proj ")"), std::string::npos);
  // Creating a link uses the session, so a 401 here ends it.
  api.script("POST", "/launcher/instance-share-links", Answer::status_only(401));
  EXPECT_EQ(error("tolva_create_instance_share_link", {{"id", 7}}),
            "your Tolva session has expired -- sign in again");
  EXPECT_FALSE(signed_in());
}

// The read that takes the database lock only for its SQL steps gives the
// same verdict as the one under the caller's lock, and records it.
TEST_F(ShareLinkCommands, TheStoreLevelModpackReadRecordsItsVerdict) {
  install_pack();
  const auto state = modpacks::read_modpack_state(*launcher->store, 7, dir());
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->modified);
  // The changed hash marks the pack as modified, and the jar that no file row names is listed as
  // extra.
  write_file(dir() / "mods" / "a.jar", "edited");
  write_file(dir() / "mods" / "extra.jar", "x");
  const auto edited = modpacks::read_modpack_state(*launcher->store, 7, dir());
  EXPECT_TRUE(edited->modified);
  EXPECT_EQ(edited->extra_mods, std::vector<std::string>{"mods/extra.jar"});
  launcher->store->with_db([&](store::Connection &db) {
    store::Statement q(db, "SELECT modified FROM instance_modpacks WHERE instance_id = 7");
    // ASSERT_TRUE returns from the lambda on failure, which works because the lambda returns
    // nothing. It also keeps column_int64 from being called without a row.
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.column_int64(0), 1);
    // This is the form that takes the connection, since the caller already holds the database
    // here.
    EXPECT_EQ(json::to_json(*modpacks::read_modpack_state(db, 7, dir())), json::to_json(*edited));
  });
  // An instance without a modpack gives no state, which is not an error.
  EXPECT_EQ(modpacks::read_modpack_state(*launcher->store, 8, dir()), std::nullopt);
}

TEST_F(ShareLinkCommands, RevokeSendsTheIdAndReadsNoBody) {
  sign_in("gs-token");
  // The negative id goes into the path unchanged, and an answer without a body is a success that
  // yields null.
  api.script("DELETE", "/share-links/-7", Answer::status_only(204));
  EXPECT_EQ(value("tolva_revoke_share_link", {{"id", -7}}), nullptr);
  api.script("DELETE", "/share-links/8", Answer::status_only(500));
  EXPECT_EQ(error("tolva_revoke_share_link", {{"id", 8}}),
            "the game-server API returned 500 Internal Server Error");
  // Searching backwards from position 0 can match just at the start, so a result of 0 means that
  // the text begins this way. Neither a fraction nor a string is accepted as an id.
  EXPECT_EQ(error("tolva_revoke_share_link", {{"id", 42.5}}).rfind("invalid args `id`", 0), 0u);
  EXPECT_EQ(error("tolva_revoke_share_link", {{"id", "42"}}).rfind("invalid args `id`", 0), 0u);
  // The two requests are those for -7 and 8; the ids refused as arguments were not sent.
  EXPECT_EQ(api.log().size(), 2u);
}

} // namespace
} // namespace tolva::test
