// The exact bytes of the replies the page reads: every key in its order,
// absent values as null or left out as each reply says, numbers as integers.
// Each reply is pinned with its optional values both set and absent.
#include "auth/accounts.hpp"
#include "client_profile/apply.hpp"
#include "client_profile/plan.hpp"
#include "content/files.hpp"
#include "content/instance_fit.hpp"
#include "content/plan.hpp"
#include "content/worlds.hpp"
#include "fetch/download_set.hpp"
#include "fetch/verified_store.hpp"
#include "install/progress.hpp"
#include "instances/files.hpp"
#include "instances/instance.hpp"
#include "java/discovery.hpp"
#include "maker_account/session.hpp"
#include "modpacks/import.hpp"
#include "modpacks/install_instance.hpp"
#include "modpacks/state.hpp"
#include "servers/ping/presentation.hpp"
#include "store/settings.hpp"
#include "store/settings_reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolva {
namespace {

// The expected text is a std::string so that cases can join it from shared pieces, such as an
// instance inside a list. The name shows up just in failure messages.
struct Case {
  const char *name;
  Json value;
  std::string wire;
};

// Compares the printed text and not Json values, so key order, number form and escaping all count.
// dump() without an argument puts no spaces or line breaks between tokens. A mismatch does not
// stop the loop, and since each failure points at this one line, the name is what tells the cases
// apart.
void expect_wire(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    EXPECT_EQ(c.value.dump(), c.wire) << c.name;
  }
}

// Sets each optional value, with some at awkward ends of their range: last_played is negative, and
// memory_mb is 4294967295, the largest unsigned 32-bit number, which would print as -1 if it
// passed through a signed 32-bit integer.
instances::Instance full_instance() {
  instances::Instance i;
  i.id = 7;
  i.name = "Pack";
  i.game = "1.20.1";
  i.loader = install::LoaderKind::fabric;
  i.loader_version = "0.15.0";
  i.dir = "Pack";
  i.created_at = 1700000000;
  i.last_played = -5;
  i.icon_url = "https://x/i.png";
  i.custom_icon_data_url = "data:image/png;base64,AA";
  i.bound_server_key = "server:1";
  i.bound_revision = "r2";
  i.memory_mb = 4294967295u;
  i.jvm_args = {"-Xss1M", "-Da=b"};
  return i;
}

// Leaves the optional values unset and the rest at their defaults, so its wire text also pins
// those defaults. The profile sync and modpack fetch cases nest this instance too.
instances::Instance bare_instance() {
  instances::Instance i;
  i.id = 1;
  i.name = "Plain";
  i.game = "1.8.9";
  i.loader = install::LoaderKind::vanilla;
  i.dir = "Plain";
  return i;
}

// Adjacent literals join with nothing between them, so each piece has to carry its own commas. The
// text must follow full_instance key by key.
const std::string full_instance_wire =
    R"({"id":7,"name":"Pack","game":"1.20.1","loader":"fabric","loader_version":"0.15.0",)"
    R"("dir":"Pack","created_at":1700000000,"last_played":-5,"icon_url":"https://x/i.png",)"
    R"("custom_icon_data_url":"data:image/png;base64,AA","bound_server_key":"server:1",)"
    R"("bound_revision":"r2","memory_mb":4294967295,"jvm_args":["-Xss1M","-Da=b"]})";
// Absent optionals are written as null, an empty jvm_args as [] and an unset created_at as 0: no
// key is dropped. A new field on the instance has to be added here and in the full text, and the
// cases that nest these strings then follow.
const std::string bare_instance_wire =
    R"({"id":1,"name":"Plain","game":"1.8.9","loader":"vanilla","loader_version":null,)"
    R"("dir":"Plain","created_at":0,"last_played":null,"icon_url":null,)"
    R"("custom_icon_data_url":null,"bound_server_key":null,"bound_revision":null,)"
    R"("memory_mb":null,"jvm_args":[]})";

// The list case joins the two single texts, which shows that an instance reads the same alone and
// inside an array. An empty vector has to give [] and not null.
TEST(ReplyWire, Instances) {
  expect_wire({
      {"full", json::to_json(full_instance()), full_instance_wire},
      {"bare", json::to_json(bare_instance()), bare_instance_wire},
      {"list", json::to_json(std::vector<instances::Instance>{full_instance(), bare_instance()}),
       "[" + full_instance_wire + "," + bare_instance_wire + "]"},
      {"empty list", json::to_json(std::vector<instances::Instance>{}), "[]"},
  });
}

TEST(ReplyWire, InstanceFileEntries) {
  // The folder carries an item count and no size, the file below a size and no item count, so
  // between them each optional is seen both set and null. The initialisers go by position: size
  // comes before items, and modified before created.
  instances::InstanceFileEntry folder{"saves", true, std::nullopt, 3u, 1700000000, std::nullopt};
  // The created value of -1 has to stay a negative integer; it is a set value and must not turn
  // into null.
  instances::InstanceFileEntry file{"latest.log", false, 12u, std::nullopt, std::nullopt, -1};
  expect_wire({
      {"folder", json::to_json(folder),
       R"({"name":"saves","is_dir":true,"size":null,"items":3,"modified":1700000000,)"
       R"("created":null})"},
      {"file", json::to_json(file),
       R"({"name":"latest.log","is_dir":false,"size":12,"items":null,"modified":null,)"
       R"("created":-1})"},
  });
}

// Two treatments of absence meet in one record: project_id, version_id and version_number become
// null, while disabled_by_world is left out altogether unless it is set.
TEST(ReplyWire, InstalledContent) {
  content::InstalledContentEntry known{"a.jar", true, "P", "V", "1.0", 42};
  // The name goes out with its ".disabled" ending intact, next to the separate enabled flag.
  content::InstalledContentEntry unknown{"b.jar.disabled", false,        std::nullopt,
                                         std::nullopt,     std::nullopt, 0};
  content::InstalledContentEntry in_world{"On", true, std::nullopt, std::nullopt, std::nullopt, 0};
  // Set by name after construction, as the initialiser stops at size. The entry keeps enabled true
  // alongside it: the two flags are written independently, and this key comes last.
  in_world.disabled_by_world = true;
  const std::string known_wire =
      R"({"filename":"a.jar","enabled":true,"project_id":"P","version_id":"V",)"
      R"("version_number":"1.0","size":42})";
  const std::string unknown_wire =
      R"({"filename":"b.jar.disabled","enabled":false,"project_id":null,"version_id":null,)"
      R"("version_number":null,"size":0})";
  expect_wire({
      {"known", json::to_json(known), known_wire},
      {"unknown", json::to_json(unknown), unknown_wire},
      {"list", json::to_json(std::vector<content::InstalledContentEntry>{known, unknown}),
       "[" + known_wire + "," + unknown_wire + "]"},
      {"empty list", json::to_json(std::vector<content::InstalledContentEntry>{}), "[]"},
      {"in a world", json::to_json(in_world),
       R"({"filename":"On","enabled":true,"project_id":null,"version_id":null,)"
       R"("version_number":null,"size":0,"disabled_by_world":true})"},
  });
}

TEST(ReplyWire, WorldSummaries) {
  content::WorldSummary full{"w1", "World", "1.20.1", "data:image/png;base64,UE5H", 200, 4, true};
  // Besides the two nulls this pins that a count of 0 and a false flag are still written, so a
  // reader need not treat them as missing.
  content::WorldSummary bare{"w2", "w2", "1.12", std::nullopt, std::nullopt, 0, false};
  expect_wire({
      {"full", json::to_json(full),
       R"({"id":"w1","name":"World","game":"1.20.1","icon_data_url":"data:image/png;base64,UE5H",)"
       R"("modified_at":200,"datapack_count":4,"supports_datapacks":true})"},
      {"bare", json::to_json(bare),
       R"({"id":"w2","name":"w2","game":"1.12","icon_data_url":null,"modified_at":null,)"
       R"("datapack_count":0,"supports_datapacks":false})"},
  });
}

// Fills just the values the plans need to tell versions apart and leaves the rest at their
// defaults. version_wire spells out those defaults, so the two have to be changed together.
modrinth::ModrinthVersion version(const std::string &id, const std::string &project) {
  modrinth::ModrinthVersion v;
  v.id = id;
  v.project_id = project;
  v.content_kind = instances::ContentKind::mod;
  return v;
}

// Matches what version() builds. The tail goes in just before the closing brace, so a tail that is
// not empty has to start with a comma. The id and project are pasted in without escaping and must
// not contain quotes or backslashes.
std::string version_wire(const std::string &id, const std::string &project,
                         const std::string &tail = "") {
  return R"({"id":")" + id + R"(","project_id":")" + project +
         R"(","name":"","version_number":"","version_type":"","loaders":[],"game_versions":[],)"
         R"("dependencies":[],"files":[],"date_published":null,"changelog":null,)"
         R"("featured":false,"status":"","environment":"","offline":false,)"
         R"("content_kind":"mod")" +
         tail + "}";
}

// A plan prints as a bare array of versions with no object around it. The three dependency lists
// belong to the single version and are left out when empty.
TEST(ReplyWire, ContentPlans) {
  const content::ContentPlan within{version("D1", "d"), version("R1", "r")};

  content::ContentPlan capped{version("D1", "d"), version("R1", "r")};
  // Only the second version gets the lists, so the first one in the same plan shows that its keys
  // stay away even when a neighbour has them.
  capped.back().satisfied_dependencies = {"s"};
  capped.back().left_out_dependencies = {"x", "y"};
  capped.back().left_out_names = {"Ex", "y"};

  expect_wire({
      {"within the cap", json::to_json(within),
       "[" + version_wire("D1", "d") + "," + version_wire("R1", "r") + "]"},
      {"past the cap", json::to_json(capped),
       "[" + version_wire("D1", "d") + "," +
           version_wire("R1", "r",
                        R"(,"satisfied_dependencies":["s"],"left_out_dependencies":["x","y"],)"
                        R"("left_out_names":["Ex","y"])") +
           "]"},
      {"empty", json::to_json(content::ContentPlan{}), "[]"},
  });
  // The plan goes back to the install, which reads past the left-out lists.
  const auto back = json::from_json<modrinth::ModrinthVersion>(json::to_json(capped.back()));
  // The JSON read back does contain both left-out lists, with "x" and "y" in the first. Just
  // satisfied_dependencies survives the trip; the two checks below would fail if reading began to
  // fill the others.
  EXPECT_EQ(back.satisfied_dependencies, std::vector<std::string>{"s"});
  EXPECT_TRUE(back.left_out_dependencies.empty());
  EXPECT_TRUE(back.left_out_names.empty());
}

// These records use camelCase keys, but the instance nested in the result keeps its own snake_case
// ones, because it goes through the same binder as everywhere else.
TEST(ReplyWire, ProfileSyncPlanAndResult) {
  // Filled by position: after the two flags come 3 to download, 1 to overwrite and 2 to remove,
  // then 4096 bytes. The counts all differ, so swapping two of them would show in the text.
  client_profile::ProfileSyncPlan found{7, "Hub", false, true, 3, 1, 2, 4096, false};
  client_profile::ProfileSyncPlan fresh;
  // Both flags are set together to show that each is written as it stands; the conversion does not
  // derive one from the other. The id and name stay unset and come out as null.
  fresh.needsCreate = true;
  fresh.upToDate = true;
  client_profile::ProfileSyncResult result{bare_instance(), true, 5, 0, false};
  expect_wire({
      {"bound", json::to_json(found),
       R"({"instanceId":7,"instanceName":"Hub","needsCreate":false,"needsRuntimeChange":true,)"
       R"("filesToDownload":3,"filesToOverwrite":1,"filesToRemove":2,)"
       R"("totalDownloadBytes":4096,"upToDate":false})"},
      {"fresh", json::to_json(fresh),
       R"({"instanceId":null,"instanceName":null,"needsCreate":true,"needsRuntimeChange":false,)"
       R"("filesToDownload":0,"filesToOverwrite":0,"filesToRemove":0,)"
       R"("totalDownloadBytes":0,"upToDate":true})"},
      {"result", json::to_json(result),
       R"({"instance":)" + bare_instance_wire +
           R"(,"changed":true,"filesWritten":5,"filesRemoved":0,"runtimeChanged":false})"},
  });
}

// The same record is pinned in two forms: compact as the reply, and indented as the text made by
// settings_to_text. Values not set here, such as 854 by 480, are the defaults.
TEST(ReplyWire, SettingsReplyAndFile) {
  store::Settings settings;
  settings.memoryMb = 2048;
  settings.javaArgs = "-Xss1M";
  // The line break has to reach the wire as a backslash and an n. The expected text is a raw
  // string, where \n is just those two characters.
  settings.envVars = "A=1\nB=2";
  settings.javaPaths = {{"17", "/j17"}, {"8", "/j8"}};
  expect_wire({
      {"reply", json::to_json(settings),
       R"({"fullscreen":true,"width":854,"height":480,"memoryMb":2048,"javaArgs":"-Xss1M",)"
       R"("envVars":"A=1\nB=2","javaPaths":{"17":"/j17","8":"/j8"},"analytics":true,)"
       R"("closeGameOnExit":false})"},
  });
  // Starts from untouched settings, so a changed default, for instance memoryMb other than 3072,
  // fails here. The text ends at the closing brace with no newline after it, and an empty
  // javaPaths stays {} on one line.
  EXPECT_EQ(store::settings_to_text(store::Settings{}),
            "{\n  \"fullscreen\": true,\n  \"width\": 854,\n  \"height\": 480,\n"
            "  \"memoryMb\": 3072,\n  \"javaArgs\": \"\",\n  \"envVars\": \"\",\n"
            "  \"javaPaths\": {},\n  \"analytics\": true,\n  \"closeGameOnExit\": false\n}");
}

TEST(ReplyWire, InstallProgressEvents) {
  // The byte count is 2^64 - 1, which would print as -1 from a signed 64-bit integer and lose
  // digits in a double. It is also far above the total of 10, so the text shows that it is not
  // clamped.
  fetch::DownloadProgress progress{
      "https://x/y", 3, 7, std::numeric_limits<std::uint64_t>::max(), 10, 1};
  // A copy with two changes, so the waiting case differs from the first in its phase, its
  // operation id and the added waiting_seconds. The phase was not set before: "download" in the
  // other cases is the default.
  fetch::DownloadProgress waiting = progress;
  waiting.phase = fetch::InstallPhase::processors;
  waiting.waiting_seconds = 90;
  // An absent operation id or waiting time drops its key, unlike the nulls of other replies. A
  // fresh progress still writes its zeros and an empty current, so those keys can be relied on.
  expect_wire({
      {"with an id", json::to_json(fetch::progress_event(progress, "op-1")),
       R"({"operation_id":"op-1","phase":"download","done":3,"total":7,)"
       R"("bytes":18446744073709551615,"total_bytes":10,"failed":1,"current":"https://x/y"})"},
      {"without an id", json::to_json(fetch::progress_event(progress, std::nullopt)),
       R"({"phase":"download","done":3,"total":7,"bytes":18446744073709551615,)"
       R"("total_bytes":10,"failed":1,"current":"https://x/y"})"},
      {"waiting", json::to_json(fetch::progress_event(waiting, "op-2")),
       R"({"operation_id":"op-2","phase":"processors","done":3,"total":7,)"
       R"("bytes":18446744073709551615,"total_bytes":10,"failed":1,"current":"https://x/y",)"
       R"("waiting_seconds":90})"},
      {"fresh", json::to_json(fetch::progress_event(fetch::DownloadProgress{}, std::nullopt)),
       R"({"phase":"download","done":0,"total":0,"bytes":0,"total_bytes":0,"failed":0,)"
       R"("current":""})"},
  });
}

TEST(ReplyWire, DownloadSummaries) {
  fetch::DownloadTally clean;
  clean.cached = 1;
  clean.fetched = 2;
  clean.bytes = 30;
  // Starts from the clean tally, so the counts of cached, fetched and bytes are equal in both
  // cases and the difference lies in the failures alone.
  fetch::DownloadTally failed = clean;
  // Each pair becomes one line joined by a colon and a space: "disk" and "full" give "disk: full".
  // The file named in the failure object is a.jar, the last part of the first address.
  failed.failures = {{"https://x/a.jar", "HTTP 404"}, {"disk", "full"}};
  // Set higher than the two texts on purpose: the failure object's count has to be 3, which shows
  // that it comes from this number and not from the length of the list.
  failed.failed = 3;
  // A plain runtime_error is what gives the kind "internal" in the expected text. The clean tally
  // has no exception stored, and its summary has no failure key.
  failed.first_failure = std::make_exception_ptr(std::runtime_error("HTTP 404"));
  expect_wire({
      {"clean", json::to_json(install::summarize(clean)),
       R"({"cached":1,"fetched":2,"bytes":30,"failures":[]})"},
      {"failed", json::to_json(install::summarize(failed)),
       R"({"cached":1,"fetched":2,"bytes":30,"failures":["https://x/a.jar: HTTP 404",)"
       R"("disk: full"],"failure":{"kind":"internal","id":"install_file_failed",)"
       R"("params":{"file":"a.jar"},"count":3}})"},
      // A failed modpack install says only its text: no failure object.
      {"text only", json::to_json(install::AssetSyncSummary{0, 0, 0, {"the pack is gone"}}),
       R"({"cached":0,"fetched":0,"bytes":0,"failures":["the pack is gone"]})"},
  });
}

// The offline account names just three values; the server and expiry left out of the initialiser
// are empty optionals and come out as null, with their keys kept.
TEST(ReplyWire, AccountSummaries) {
  expect_wire({
      {"signed in", json::to_json(auth::AccountSummary{"Alex", "u", "live", "https://auth.x", 42}),
       R"({"username":"Alex","uuid":"u","origin":"live","server":"https://auth.x",)"
       R"("expires_at":42})"},
      {"offline", json::to_json(auth::AccountSummary{"Steve", "v", "offline"}),
       R"({"username":"Steve","uuid":"v","origin":"offline","server":null,"expires_at":null})"},
  });
}

// The three bad bytes give two U+FFFD: \xff is one, and the cut-off sequence \xe2\x82 together is
// the other. The literals are broken before "dk" because d is a hexadecimal digit and would
// otherwise be read as part of the escape. The quotes in the banner test escaping.
TEST(ReplyWire, JavaInstallations) {
  expect_wire({
      {"plain path",
       json::to_json(java::JavaInstallation{"/opt/jdk/bin/java", 17, "openjdk \"17\""}),
       R"({"path":"/opt/jdk/bin/java","major":17,"banner":"openjdk \"17\""})"},
      // Bytes that are not UTF-8 each become U+FFFD; the rest stays.
      {"lossy path",
       json::to_json(java::JavaInstallation{"/opt/j\xff\xe2\x82"
                                            "dk/java",
                                            8, ""}),
       "{\"path\":\"/opt/j\xef\xbf\xbd\xef\xbf\xbd"
       "dk/java\",\"major\":8,\"banner\":\"\"}"},
  });
}

// The same bad bytes as in the Java path give three U+FFFD here, one for each byte, so the two
// conversions are not interchangeable. store_stats looks at the real file system, so the case
// relies on /nowhere not existing.
TEST(ReplyWire, StoreStats) {
  // A store folder that is not there counts nothing; its root still shows,
  // each byte that is not UTF-8 as one U+FFFD.
  expect_wire({
      {"plain root", json::to_json(fetch::store_stats("/nowhere/tolva-store")),
       R"({"files":0,"bytes":0,"root":"/nowhere/tolva-store"})"},
      {"lossy root", json::to_json(fetch::store_stats("/nowhere/st\xff\xe2\x82ore")),
       "{\"files\":0,\"bytes\":0,\"root\":\"/nowhere/st\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdore\"}"},
  });
}

// An empty title stays an empty string, while an absent icon becomes null: the page can tell
// "known but blank" from "not there".
TEST(ReplyWire, ServerPresentations) {
  expect_wire({
      {"with an icon",
       json::to_json(servers::ping::ServerPresentation{"Hub", "data:image/png;base64,AA"}),
       R"({"title":"Hub","iconDataUrl":"data:image/png;base64,AA"})"},
      {"without", json::to_json(servers::ping::ServerPresentation{"", std::nullopt}),
       R"({"title":"","iconDataUrl":null})"},
  });
}

TEST(ReplyWire, InstanceFit) {
  // The reason travels as its rule and what the rule names, never as a
  // sentence: the page words it in its own language.
  content::InstanceFitEntry fits{7,    "Pack", "1.20.1",    install::LoaderKind::fabric,
                                 true, "ok",   std::nullopt};
  // The "other_games" rule fills the builds and leaves the loaders empty. Once there is a reason,
  // both lists are written, here as "loaders":[], and the builds keep the order they were given
  // in.
  content::InstanceFitEntry blocked{
      8,
      "Old",
      "1.8.9",
      install::LoaderKind::forge,
      false,
      "no_build",
      modrinth::FitReason{
          "other_games", install::LoaderKind::forge, "1.8.9", {}, {"1.21", "1.20.4"}}};
  // The mirror of the entry above: "loader_needed" fills the loaders and leaves the builds empty,
  // so each list is seen both full and empty.
  content::InstanceFitEntry bare{
      9,
      "Bare",
      "1.12",
      install::LoaderKind::vanilla,
      false,
      "unsupported",
      modrinth::FitReason{
          "loader_needed", install::LoaderKind::vanilla, "1.12", {"fabric", "quilt"}, {}}};
  // The first entry has no reason and its object ends after the status: the key is dropped, not
  // null. The loader and game appear twice in a blocked entry, once for the instance and once
  // inside the reason.
  expect_wire({
      {"list", json::to_json(std::vector<content::InstanceFitEntry>{fits, blocked, bare}),
       R"([{"id":7,"name":"Pack","game":"1.20.1","loader":"fabric","installed":true,)"
       R"("status":"ok"},{"id":8,"name":"Old","game":"1.8.9","loader":"forge",)"
       R"("installed":false,"status":"no_build","reason":{"rule":"other_games",)"
       R"("loader":"forge","game":"1.8.9","loaders":[],"builds":["1.21","1.20.4"]}},)"
       R"({"id":9,"name":"Bare","game":"1.12","loader":"vanilla","installed":false,)"
       R"("status":"unsupported","reason":{"rule":"loader_needed","loader":"vanilla",)"
       R"("game":"1.12","loaders":["fabric","quilt"],"builds":[]}}])"},
      {"empty", json::to_json(std::vector<content::InstanceFitEntry>{}), "[]"},
  });
}

// A user without a name or email keeps both keys as null, so the shape of the reply is the same
// either way.
TEST(ReplyWire, MakerAccountUsers) {
  expect_wire({
      {"named", json::to_json(maker_account::SessionUser{"u-1", "Ann", "ann@x"}),
       R"({"user_id":"u-1","name":"Ann","email":"ann@x"})"},
      {"bare", json::to_json(maker_account::SessionUser{"u-2", std::nullopt, std::nullopt}),
       R"({"user_id":"u-2","name":null,"email":null})"},
  });
}

// Built by position in the order of the wire text. Several neighbours are strings, so a field
// inserted among them can shift the values and still compile; the text below is what would show
// it.
modpacks::ModpackStatus full_pack_status() {
  return {7,           "mrpack", "modrinth",         "P1",      "V1", "1.2.0", "Pack", "A pack", 3,
          "installed", true,     {"mods/extra.jar"}, 1700000000};
}

// Shared with the modpack fetch case, where this status is nested under "pack", so a change to the
// record has to be made here once for both.
const std::string full_pack_status_wire =
    R"({"instance_id":7,"format":"mrpack","provider":"modrinth","project_id":"P1",)"
    R"("version_id":"V1","version_number":"1.2.0","name":"Pack","summary":"A pack",)"
    R"("generation":3,"status":"installed","modified":true,"extra_mods":["mods/extra.jar"],)"
    R"("installed_at":1700000000})";

TEST(ReplyWire, ModpackStatuses) {
  // Fields are set by name here, which leaves the others at their defaults: optionals become null,
  // the list is [], and generation and installed_at are 0.
  modpacks::ModpackStatus bare;
  bare.instance_id = 1;
  bare.format = "mrpack";
  bare.version_id = "V";
  bare.name = "Local";
  bare.status = "installing";
  expect_wire({
      {"full", json::to_json(full_pack_status()), full_pack_status_wire},
      {"bare", json::to_json(bare),
       R"({"instance_id":1,"format":"mrpack","provider":null,"project_id":null,)"
       R"("version_id":"V","version_number":null,"name":"Local","summary":null,)"
       R"("generation":0,"status":"installing","modified":false,"extra_mods":[],)"
       R"("installed_at":0})"},
  });
}

TEST(ReplyWire, ModpackInspections) {
  modpacks::ModpackInspection full;
  full.source = "/p/pack.mrpack";
  full.format_version = 1;
  full.game = "minecraft";
  full.version_id = "1.0";
  full.name = "Pack";
  full.summary = "A pack";
  full.minecraft = "1.20.1";
  full.loader = install::LoaderKind::fabric;
  full.loader_version = "0.15.0";
  // The last number is written as downloads, a plain count and not a list of addresses. The
  // initialiser order is path, size, optional, downloads, the same as on the wire.
  full.files = {{"mods/a.jar", 10, false, 2}};
  full.optional_files = {{"mods/b.jar", 20, true, 1}};
  full.overrides = {{"config/a.txt", "overrides", 5}};
  // Equals 10 + 20 + 5, the sizes of the file, the optional file and the override, but it is set
  // by hand: this case checks how the total is written, not how it is worked out.
  full.total_size = 35;
  full.warnings = {"odd"};
  // Shows that the three file lists and the warnings are written as [] when empty, while an absent
  // summary or loader version is null. The strings left unset come out as "".
  modpacks::ModpackInspection bare;
  bare.source = "s";
  bare.loader = install::LoaderKind::vanilla;
  expect_wire({
      {"full", json::to_json(full),
       R"({"source":"/p/pack.mrpack","format_version":1,"game":"minecraft","version_id":"1.0",)"
       R"("name":"Pack","summary":"A pack","minecraft":"1.20.1","loader":"fabric",)"
       R"("loader_version":"0.15.0",)"
       R"("files":[{"path":"mods/a.jar","size":10,"optional":false,"downloads":2}],)"
       R"("optional_files":[{"path":"mods/b.jar","size":20,"optional":true,"downloads":1}],)"
       R"("overrides":[{"path":"config/a.txt","layer":"overrides","size":5}],)"
       R"("total_size":35,"warnings":["odd"]})"},
      {"bare", json::to_json(bare),
       R"({"source":"s","format_version":0,"game":"","version_id":"","name":"","summary":null,)"
       R"("minecraft":"","loader":"vanilla","loader_version":null,"files":[],)"
       R"("optional_files":[],"overrides":[],"total_size":0,"warnings":[]})"},
  });
}

// The instance and the pack status are nested as whole objects with the same text as on their own.
// The three counters follow at the outer level in the order cached, fetched, bytes, and the
// differing values 1, 2 and 30 would show a swap.
TEST(ReplyWire, ModpackFetchSummaries) {
  expect_wire({
      {"installed",
       json::to_json(modpacks::ModpackFetchSummary{bare_instance(), full_pack_status(), 1, 2, 30}),
       R"({"instance":)" + bare_instance_wire + R"(,"pack":)" + full_pack_status_wire +
           R"(,"cached":1,"fetched":2,"bytes":30})"},
  });
}

} // namespace
} // namespace tolva
