/*
 * Runs the provisioning of a Java runtime against scripted HTTP answers and checks the files on
 * disk or the error text. Data is linked by hash: the index names a manifest by its SHA-1 and
 * size, and the manifest names each file in the same way. Tests therefore build file entries
 * first, alter them if needed, and publish the manifest and index last, because later edits would
 * not reach the served bytes.
 */
#include "core/digest.hpp"
#include "fetch_fixture.hpp"
#include "java/provision.hpp"

#include <sys/stat.h>

namespace tolva::java {
namespace {

namespace fs = std::filesystem;

class ProvisionTest : public fetch::testing::FetchTest {
protected:
  ProvisionTest() {
    // The mirror carries nothing here; every file comes from its origin.
    services.route({"GET", "/mirror/", test::PathMatch::prefix, test::Answer::status_only(404)});
  }
  std::string index_path() const {
    return "/launcher_meta/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/"
           "all.json";
  }
  // Serves a file at its origin path; returns its entry for a manifest.
  Json serve_file(const std::string &name, const std::string &bytes, bool executable,
                  bool with_sha1 = true) {
    services.get(origin_path(name), test::Answer::ok(bytes));
    // Size and hash come from the very bytes being served, so the entry verifies unless a test
    // changes it afterwards.
    Json raw{{"url", origin_url(name)}, {"size", bytes.size()}};
    if (with_sha1) {
      raw["sha1"] = core::sha1_hex(bytes);
    }
    return Json{{"type", "file"}, {"executable", executable}, {"downloads", {{"raw", raw}}}};
  }
  void serve_runtime(const Json &files, const std::string &component = "java-runtime-gamma",
                     const std::string &manifest_name = "runtime/manifest.json") {
    // Dumped once, so the text that is served is the same text whose hash and size go into the
    // index.
    const std::string manifest = Json{{"files", files}}.dump();
    services.get(origin_path(manifest_name), test::Answer::ok(manifest));
    // Platform, then component, then a list of builds; the extra braces around the build make it a
    // one-element list. The delta component is present with an empty list, which gives tests a
    // component that is known but has no build.
    const Json index{{"linux",
                      {{component,
                        {{{"manifest",
                           {{"sha1", core::sha1_hex(manifest)},
                            {"size", manifest.size()},
                            {"url", origin_url(manifest_name)}}},
                          {"version", {{"name", "17.0.8"}}}}}},
                       {"java-runtime-delta", Json::array()}}}};
    services.get(index_path(), test::Answer::json(index.dump()));
  }
  std::string failure(const std::string &component) {
    try {
      provision_runtime(store(), data_root() / "runtimes", component);
    } catch (const std::exception &) {
      return error_text(std::current_exception());
    }
    // Matches no expected error, so an unexpected success shows up as a readable mismatch.
    return "(provisioned)";
  }
};

TEST_F(ProvisionTest, InstallsAnExecutableJavaWithContainedLinks) {
  // The link target is relative to the link's own folder, so lib/current leads to lib/modules and
  // stays inside the runtime.
  const Json files{
      {"bin", {{"type", "directory"}}},
      {"bin/java",
       serve_file("runtime/java", "#!/bin/sh\necho 'openjdk version \"17.0.8\" 2023-07-18' >&2\n",
                  true)},
      {"lib/modules", serve_file("runtime/modules", "modules", false)},
      {"lib/current", {{"type", "link"}, {"target", "modules"}}},
  };
  serve_runtime(files);
  const auto java = provision_runtime(store(), data_root() / "runtimes", "java-runtime-gamma");
  const auto runtime = data_root() / "runtimes" / "linux" / "java-runtime-gamma";
  EXPECT_EQ(java, runtime / "bin" / "java");
  struct stat info {};
  ASSERT_EQ(::stat(java.c_str(), &info), 0);
  // The mask drops the file type bits and leaves just the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  const auto probed = java_version_probe(java);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->major, 17u);
  ASSERT_TRUE(fs::is_symlink(runtime / "lib" / "current"));
  EXPECT_EQ(fs::canonical(runtime / "lib" / "current"), fs::canonical(runtime / "lib" / "modules"));
  // A later discovery finds the laid-out runtime.
  const auto found = find_java_installations(
      {data_root() / "runtimes"},
      DiscoveryPlaces{[](const char *) { return std::optional<std::string>(); }, {}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, fs::canonical(java));
}

TEST_F(ProvisionTest, RefusalsBeforeAnyRuntimeFileIsFetched) {
  serve_runtime(Json{{"bin/java", serve_file("runtime/java", "x", true, false)}});
  // An empty build list and a component absent from the index give the same kind of message.
  EXPECT_EQ(failure("java-runtime-delta"), "no java-runtime-delta for linux");
  EXPECT_EQ(failure("jre-legacy"), "no jre-legacy for linux");
  EXPECT_EQ(failure("java-runtime-gamma"), "the runtime file bin/java has no sha1");
  EXPECT_TRUE(services.requests_to(origin_path("runtime/java")).empty());
}

TEST_F(ProvisionTest, AFailedFileIsCountedAndNamed) {
  Json files{{"bin/java", serve_file("runtime/java", "x", true)}};
  // Replaced before the manifest is built, so the manifest itself verifies and the mismatch
  // appears only when the file arrives.
  files["bin/java"]["downloads"]["raw"]["sha1"] = std::string(40, '0');
  serve_runtime(files);
  const auto text = failure("java-runtime-gamma");
  EXPECT_EQ(text.rfind("1 of the runtime's files failed, first: ", 0), 0u) << text;
  // The damaged file is named by its address, then what was wrong with it.
  EXPECT_NE(text.find(origin_path("runtime/java") + ": hash mismatch"), std::string::npos) << text;
}

// The runtime is laid out in a hidden staging folder; a refusal names the
// runtime, and leaves neither that folder nor the runtime behind.
TEST_F(ProvisionTest, ARefusedLayoutNamesTheRuntimeAndLeavesNothing) {
  // From bin, the first ".." reaches the runtime folder and the second leaves it. In the second
  // row x/.. looks harmless as text, but x is a link to the runtime folder itself, so following it
  // and then going up lands in the parent; zbin would build on that. In the third row the entry's
  // own name climbs out.
  const std::pair<Json, std::string> rows[] = {
      {Json{{"bin/l", {{"type", "link"}, {"target", "../../outside"}}}},
       "the runtime link bin/l of java-runtime-gamma points outside its folder"},
      {Json{{"x", {{"type", "link"}, {"target", "."}}},
            {"u0", {{"type", "link"}, {"target", "x/.."}}},
            {"zbin", {{"type", "link"}, {"target", "u0/usr/bin/id"}}}},
       "the runtime entry u0 of java-runtime-gamma goes through the link x"},
      {Json{{"../escape", {{"type", "directory"}}}},
       "the runtime entry ../escape of java-runtime-gamma leaves its folder"},
  };
  int row = 0;
  for (const auto &[files, text] : rows) {
    // A manifest of its own per row, and the index read anew.
    services.clear_routes();
    // Clearing the routes also removed the mirror answer set by the constructor, so it is added
    // again.
    services.route({"GET", "/mirror/", test::PathMatch::prefix, test::Answer::status_only(404)});
    store().lock_db()->exec("DELETE FROM manifest_cache");
    serve_runtime(files, "java-runtime-gamma", fmt::format("runtime/{}/manifest.json", ++row));
    EXPECT_EQ(failure("java-runtime-gamma"), text) << files.dump();
    // A leftover staging folder would be noticed although its name is hidden, because directory
    // listing here includes dot names.
    EXPECT_TRUE(fs::is_empty(data_root() / "runtimes" / "linux")) << files.dump();
  }
}

TEST_F(ProvisionTest, AnUnreachableIndexNamesTheIndex) {
  // The mirror already answers 404, so with the origin failing too there is no source left for the
  // index.
  services.get(index_path(), test::Answer::status_only(500));
  EXPECT_EQ(failure("java-runtime-gamma").rfind("fetching the Tolva runtime index: ", 0), 0u)
      << failure("java-runtime-gamma");
}

} // namespace
} // namespace tolva::java
