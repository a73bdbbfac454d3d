/*
 * Tests the launcher's updater from its parts up to a whole installation, with signatures made by
 * the real minisign tool. `MinisignKey` makes key pairs and signs files; the first tests use them,
 * or plain text, on the signature, version, manifest and progress functions alone. `UpdaterTest`
 * then puts the parts together: the public key goes into the configuration, a fake host serves a
 * manifest and a package, `check_for_update` turns the manifest into an offer, and
 * `download_and_install` takes that offer to the target file. Refusals are compared by their error
 * text, and the install folder is then examined to see that nothing changed.
 */
#include "core/config.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "host/app_context.hpp"
#include "host/minisign.hpp"
#include "host/updater.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolva::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `body` and returns the text of what it threw. A body that throws nothing gives "no
// failure", so a missing refusal shows up as a readable mismatch in the same comparison that
// checks the message.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

// A minisign key pair made by the minisign tool in a folder of the test.
class MinisignKey {
public:
  // Makes the pair at once, so a key object that exists can sign. `-W` leaves the secret key
  // without a password, which lets `sign` run with no one to answer a prompt. Several pairs can
  // share a folder as long as their names differ; a failure of the tool throws from here and fails
  // the test.
  MinisignKey(const fs::path &folder, const std::string &name)
      : public_file_(folder / (name + ".pub")), secret_file_(folder / (name + ".key")) {
    fs::create_directories(folder);
    run({"minisign", "-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
  }

  // The key file as the tool wrote it, comment line included; the parser is expected to take this
  // form as well as the one below.
  std::string public_text() const { return test::read_file(public_file_); }
  // The form the build setting holds: Base64 of the public-key file.
  std::string public_setting() const { return core::base64_encode(public_text()); }

  // The .minisig text for `file`.
  std::string sign(const fs::path &file, bool legacy = false,
                   const std::string &trusted = "release") const {
    // The suffix is added to the full name: package.bin gives package.bin.minisig. Signing the
    // same file again writes to the same path, which does no harm because callers get the text and
    // not the path.
    fs::path out = file;
    out += ".minisig";
    std::vector<std::string> args{"minisign", "-S",          "-s", secret_file_.string(),
                                  "-m",       file.string(), "-x", out.string(),
                                  "-t",       trusted};
    // `-l` asks for the older form, which signs the content itself; without it the tool signs a
    // hash of the content.
    if (legacy) {
      args.push_back("-l");
    }
    run(args);
    return test::read_file(out);
  }

private:
  static void run(const std::vector<std::string> &args) {
    core::ProcessOptions options;
    options.program = args[0];
    options.args = args;
    // With no input to read, a tool that asks a question fails and doesn't wait for an answer.
    options.null_stdin = true;
    // Bounded: the tool either answers at once or is broken.
    core::RunResult result = core::run_capture(options, test::wait_limit(30s));
    // Both outputs go into the error, so the test log shows the tool's own explanation.
    if (!result.status.success()) {
      throw Error("minisign failed: " + result.err + result.out);
    }
  }

  fs::path public_file_;
  fs::path secret_file_;
};

// What a release's signature vouches for, as the release is signed:
// `minisign -S -t "timestamp:... file:tolva-launcher version:0.4.19"`.
const std::string release_comment = "timestamp:1767323045 file:tolva-launcher version:0.4.19";

class MinisignTest : public test::BaseTest {
protected:
  // Two unrelated pairs: `key` plays the trusted one, and `other` makes signatures that are
  // correct in themselves but come from the wrong signer.
  MinisignTest() : key(temp() / "keys", "trusted"), other(temp() / "keys", "other") {}

  MinisignKey key;
  MinisignKey other;
};

TEST_F(MinisignTest, SignaturesOfTheToolVerifyInBothFormsAndNothingElseDoes) {
  fs::path file = temp() / "package.bin";
  test::write_file(file, "the new launcher\n");
  // The key is read from the Base64 setting here and from the plain file text below; equal key ids
  // show that both forms reach the same key.
  host::MinisignPublicKey trusted = parse_minisign_public_key(key.public_setting());
  EXPECT_EQ(host::key_id_text(trusted.key_id),
            key_id_text(host::parse_minisign_public_key(key.public_text()).key_id));

  // Each check runs for both forms of signature, since a verifier has to treat them differently:
  // one covers the content, the other its hash.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    host::MinisignSignature signature = parse_minisign_signature(key.sign(file, legacy));
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(signature.trusted_comment, "release");
    EXPECT_NO_THROW(host::verify_minisign(trusted, signature, "the new launcher\n"));
    // The variant that reads the file must agree with the one that gets the content in memory.
    EXPECT_NO_THROW(host::verify_minisign_file(trusted, signature, file));
    // The Base64 of the file, as manifests carry it, reads the same.
    EXPECT_NO_THROW(host::verify_minisign(
        trusted, host::parse_minisign_signature(core::base64_encode(key.sign(file, legacy))),
        "the new launcher\n"));

    // One added character in the content is enough to fail.
    EXPECT_EQ(failure_of([&] { host::verify_minisign(trusted, signature, "the new launcher!\n"); }),
              "the signature does not verify");
    // The trusted comment has a signature of its own. Editing the comment leaves the content's
    // signature valid, so this reaches the second check and its separate message. The updater
    // depends on it, because it takes the version and file name from that comment.
    MinisignSignature comment = signature;
    comment.trusted_comment = "release, edited";
    EXPECT_EQ(failure_of([&] { host::verify_minisign(trusted, comment, "the new launcher\n"); }),
              "the signature of the trusted comment does not verify");
    // A signature from the other pair is reported by key id, which tells a maintainer that the
    // wrong key was used and not that the file is damaged.
    MinisignSignature foreign = parse_minisign_signature(other.sign(file, legacy));
    MinisignPublicKey other_key = parse_minisign_public_key(other.public_text());
    EXPECT_EQ(failure_of([&] { host::verify_minisign(trusted, foreign, "the new launcher\n"); }),
              "the signature was made with key " + host::key_id_text(other_key.key_id) +
                  ", not with the trusted key " + key_id_text(trusted.key_id));
    // The same key id with another key's bytes still fails.
    MinisignPublicKey impostor = other_key;
    // The id is a label that can be copied. Here it matches the signature's, so the id comparison
    // passes and the refusal has to come from the cryptographic check against the key's bytes.
    impostor.key_id = trusted.key_id;
    EXPECT_EQ(failure_of([&] { host::verify_minisign(impostor, signature, "the new launcher\n"); }),
              "the signature does not verify");
  }
}

// Each row breaks one thing, and the message must name it, so that a bad build setting can be told
// from a bad release.
TEST_F(MinisignTest, MalformedKeysAndSignaturesAreRefused) {
  struct Row {
    std::string text;
    std::string failure;
  };
  // A key line decodes to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  // "AAAA" decodes to 3 bytes and fails on length; 42 times x has the right length and fails on
  // the algorithm. Three lines are refused as well as one, so surplus text is not passed over.
  const Row keys[] = {
      {"", "reading the minisign public key: expected an untrusted comment and a key line"},
      {"untrusted comment: x\n",
       "reading the minisign public key: expected an untrusted comment and a key line"},
      {"untrusted comment: x\nAAAA\n", "reading the minisign public key: the key line is not 42 "
                                       "bytes of Base64"},
      {"untrusted comment: x\n" + core::base64_encode(std::string(42, 'x')) + "\n",
       "reading the minisign public key: the key is not an Ed25519 key"},
      {"a\nb\nc\n", "reading the minisign public key: expected an untrusted comment and a key "
                    "line"},
  };
  for (const auto &row : keys) {
    EXPECT_EQ(failure_of([&] { host::parse_minisign_public_key(row.text); }), row.failure)
        << row.text;
  }
  fs::path file = temp() / "f";
  test::write_file(file, "x");
  std::string good = key.sign(file);
  // A real signature is taken apart into its four lines. The rows below put them together again
  // with one part missing or replaced, so everything else in them stays genuine.
  std::string lines[4];
  std::size_t at = 0;
  for (auto &line : lines) {
    std::size_t end = good.find('\n', at);
    line = good.substr(at, end - at);
    // Steps over the line break. The text has to hold four lines, each ended by one.
    at = end + 1;
  }
  // The signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // signature. "Xx" and 72 letters make up that length, so the row gets past the length check and
  // fails on the algorithm. In the last row the third line lacks its expected prefix, which counts
  // as a missing trusted comment although there are four lines.
  const Row signatures[] = {
      {"", "reading the minisign signature: expected an untrusted comment, a signature, a trusted "
           "comment and its signature"},
      {lines[0] + "\n" + lines[1] + "\n",
       "reading the minisign signature: expected an untrusted comment, a signature, a trusted "
       "comment and its signature"},
      {lines[0] + "\nAAAA\n" + lines[2] + "\n" + lines[3] + "\n",
       "reading the minisign signature: the signature line is not 74 bytes of Base64"},
      {lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nAAAA\n",
       "reading the minisign signature: the trusted comment's signature is not 64 bytes of "
       "Base64"},
      {lines[0] + "\n" + core::base64_encode("Xx" + std::string(72, 'a')) + "\n" + lines[2] + "\n" +
           lines[3] + "\n",
       "reading the minisign signature: the signature algorithm is not Ed25519"},
      {lines[0] + "\n" + lines[1] + "\nuntrusted: x\n" + lines[3] + "\n",
       "reading the minisign signature: expected an untrusted comment, a signature, a trusted "
       "comment and its signature"},
  };
  for (const auto &row : signatures) {
    EXPECT_EQ(failure_of([&] { host::parse_minisign_signature(row.text); }), row.failure)
        << row.text;
  }
}

// Numbers compare as numbers: 0.4.9 is below 0.4.18 because 9 is less than 18, although as text it
// would sort after it. A pre-release is below its release, and numeric parts of it rank below
// words, so alpha.1 comes before alpha.beta. A leading v and anything after a plus sign make no
// difference.
TEST(UpdaterVersions, SemanticVersionPrecedence) {
  struct Row {
    const char *a;
    const char *b;
    int order;
  };
  const Row rows[] = {
      {"0.4.18", "0.4.18", 0},
      {"0.4.19", "0.4.18", 1},
      {"0.4.9", "0.4.18", -1},
      {"0.10.0", "0.9.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.4.18", "0.4.18", 0},
      {"0.4.18+build.5", "0.4.18", 0},
      {"0.4.19-beta.1", "0.4.18", 1},
      {"0.4.18-beta.1", "0.4.18", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(host::compare_versions(row.a, row.b), row.order) << row.a << " vs " << row.b;
    // Swapping the arguments must flip the sign, otherwise the answer would depend on which side
    // the running version is passed.
    EXPECT_EQ(host::compare_versions(row.b, row.a), -row.order) << row.b << " vs " << row.a;
  }
  // Too few or too many numbers, an empty number, a sign and a dash with nothing after it are all
  // refused. Guessing at such a text could make a release look newer than it is.
  for (const char *bad : {"", "0.4", "0.4.18.1", "a.b.c", "0.4.x", "0.4.18-", "0..1", "-1.0.0"}) {
    EXPECT_EQ(failure_of([&] { host::compare_versions(bad, "0.4.18"); }),
              std::string("\"") + bad + "\" is not a version")
        << bad;
  }
}

// The unknown field `extra` is passed over, so a manifest may gain fields without breaking
// launchers already installed. The signature is kept as the Base64 text it came as; decoding it is
// left to the installation.
TEST(UpdaterManifest, ReadsTheReleaseAndRefusesMalformedOnes) {
  host::UpdateManifest manifest = parse_update_manifest(R"({
    "version": "0.4.19", "notes": "Faster start", "pub_date": "2026-01-02T03:04:05Z",
    "platforms": {"linux-x86_64": {"url": "https://dl.example/p", "signature": "c2ln"}},
    "extra": true})");
  EXPECT_EQ(manifest.version, "0.4.19");
  EXPECT_EQ(manifest.notes, "Faster start");
  EXPECT_EQ(manifest.pub_date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(manifest.platforms.at("linux-x86_64").url, "https://dl.example/p");
  EXPECT_EQ(manifest.platforms.at("linux-x86_64").signature, "c2ln");

  // A null `notes` and an absent `pub_date` both read as empty, and an empty `platforms` is still
  // a readable manifest. That a platform is lacking is reported later, by the check.
  UpdateManifest bare = parse_update_manifest(R"({"version":"1.0.0","notes":null,"platforms":{}})");
  EXPECT_FALSE(bare.notes);
  EXPECT_FALSE(bare.pub_date);

  struct Row {
    const char *text;
    const char *failure;
  };
  // `version` and `platforms` are required, while `notes` may be left out but must be text if it
  // has a value: null passes above, 5 fails here. The version is checked while reading, so "one"
  // is refused before anything compares it.
  const Row rows[] = {
      {"[]", "reading the update manifest: the manifest is not a JSON object"},
      {R"({"platforms":{}})", "reading the update manifest: missing field `version`"},
      {R"({"version":"1.0.0"})", "reading the update manifest: missing field `platforms`"},
      {R"({"version":"one","platforms":{}})",
       "reading the update manifest: \"one\" is not a version"},
      {R"({"version":"1.0.0","notes":5,"platforms":{}})",
       "reading the update manifest: `notes` must be a text"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "reading the update manifest: missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":[]}})",
       "reading the update manifest: the platform linux-x86_64 is not an object"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(failure_of([&] { host::parse_update_manifest(row.text); }), row.failure) << row.text;
  }
}

// The initializers hold the kind, the total length and the chunk length. An unknown total is
// written as null and not left out, while a length that doesn't belong to the event's kind doesn't
// appear at all.
TEST(UpdaterProgress, EventsOfTheDownload) {
  EXPECT_EQ(host::update_progress_json({UpdateProgress::Kind::Started, 1234, 0}).dump(),
            R"({"event":"started","contentLength":1234})");
  EXPECT_EQ(host::update_progress_json({UpdateProgress::Kind::Started, std::nullopt, 0}).dump(),
            R"({"event":"started","contentLength":null})");
  EXPECT_EQ(host::update_progress_json({UpdateProgress::Kind::Progress, std::nullopt, 512}).dump(),
            R"({"event":"progress","chunkLength":512})");
  EXPECT_EQ(host::update_progress_json({UpdateProgress::Kind::Finished, std::nullopt, 0}).dump(),
            R"({"event":"finished"})");
  // Here `notes` is present and the date is not; the date still appears, as null.
  host::UpdateInfo info{"0.4.19", "0.4.18", "notes", std::nullopt, {}};
  EXPECT_EQ(host::update_info_json(info).dump(),
            R"({"version":"0.4.19","currentVersion":"0.4.18","notes":"notes","date":null})");
}

// The whole road against a fake update host: a manifest, a package and its
// signature; the installed executable is a file of the test.
class UpdaterTest : public test::ServicesTest {
protected:
  // The keys come first because the configuration below needs the public one. They are members
  // declared before `package`, and are made before the constructor's body runs.
  UpdaterTest() : key(temp() / "keys", "trusted"), other(temp() / "keys", "other") {
    configure(Json{{"updater_public_key", key.public_setting()}});
    fs::create_directories(temp() / "install");
    test::write_file(target(), "old launcher");
    ::chmod(target().c_str(), 0755);
    package = std::string(300'000, 'n') + "new launcher";
    // These 300,012 bytes (300,000 and the 12 of "new launcher") are written out for the tool to
    // sign; `serve_package` sends the same string, so a signature of this file fits the download.
    test::write_file(temp() / "package", package);
  }

  // The target has a folder to itself, so that a temporary file left beside it would be noticed by
  // `install_folder`.
  fs::path target() const { return temp() / "install" / "tolva-launcher"; }

  // Endpoints and key come through the application's context, as configured above. The running
  // version is fixed at 0.4.18 and the target is the test's file, so no test can replace a real
  // program. The context is built anew at each call.
  UpdaterConfig config() const {
    AppContext context = build_app_context();
    return UpdaterConfig{context.updater.endpoints, context.updater.public_key, "0.4.18", target()};
  }

  // Puts a manifest on the fake host with one package in it. `signature` is the plain .minisig
  // text and is encoded here. The package's address names 0.4.19 whatever `version` says, and
  // nothing is served there until a test adds a route, which lets a test choose a good package, an
  // error or a cut body.
  void serve_release(const std::string &version, const std::string &signature,
                     const std::string &target_name = "linux-x86_64") {
    Json manifest = {{"version", version},
                     {"notes", "Faster start"},
                     {"pub_date", "2026-01-02T03:04:05Z"},
                     {"platforms",
                      {{target_name,
                        {{"url", services.url("/maker_download/launcher/0.4.19/tolva-launcher")},
                         {"signature", core::base64_encode(signature)}}}}}};
    services.get("/maker_download/launcher/updates/latest.json",
                 test::Answer::json(manifest.dump()));
  }

  void serve_package() {
    services.get("/maker_download/launcher/0.4.19/tolva-launcher", test::Answer::ok(package));
  }

  // Names without their folder. The order of a directory listing is unspecified, which doesn't
  // matter while the tests expect exactly one entry.
  std::vector<fs::path> install_folder() const {
    std::vector<fs::path> out;
    for (const auto &item : fs::directory_iterator(temp() / "install")) {
      out.push_back(item.path().filename());
    }
    return out;
  }

  MinisignKey key;
  MinisignKey other;
  std::string package;
};

// The good case from check to replaced file, with a signature that names both the right file and
// the right version.
TEST_F(UpdaterTest, InstallsAPackageSignedWithTheTrustedKey) {
  serve_release("0.4.19", key.sign(temp() / "package", false, release_comment));
  serve_package();
  std::optional<host::UpdateInfo> info = host::check_for_update(config());
  ASSERT_TRUE(info);
  EXPECT_EQ(host::update_info_json(*info).dump(),
            R"({"version":"0.4.19","currentVersion":"0.4.18","notes":"Faster start",)"
            R"("date":"2026-01-02T03:04:05Z"})");

  std::vector<Json> events;
  download_and_install(config(), *info,
                       [&](const UpdateProgress &p) { events.push_back(update_progress_json(p)); });
  // The whole content is compared, so a truncated or partly written file would fail.
  EXPECT_EQ(test::read_file(target()), package);
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  // The new file must be executable like the one it replaced, or the launcher could not be started
  // after the update.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"tolva-launcher"});

  // At least three events: the start, one or more chunks and the end. The checks on the first and
  // last entries and the loop below rely on this.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().dump(),
            R"({"event":"started","contentLength":)" + std::to_string(package.size()) + "}");
  EXPECT_EQ(events.back().dump(), R"({"event":"finished"})");
  std::uint64_t sum = 0;
  // Leaves out the first and last events. With three events it looks at index 1 alone; the chunk
  // lengths must add up to 300,012 however the transfer was split.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "progress");
    sum += events[i]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package.size());
  auto requests = services.requests_to("/maker_download/launcher/0.4.19/tolva-launcher");
  ASSERT_EQ(requests.size(), 1u);
  // The request names the version that is running, not the one being fetched.
  EXPECT_EQ(requests[0].header("User-Agent"), "tolva-launcher/0.4.18");
}

TEST_F(UpdaterTest, RefusesAPackageThatDoesNotVerifyAndReplacesNothing) {
  struct Row {
    const char *name;
    std::string signature;
    std::string failure;
  };
  // Signing this file gives a signature by the trusted key that is valid, but for other content
  // than the package served.
  test::write_file(temp() / "other-file", "something else");
  host::MinisignPublicKey trusted = parse_minisign_public_key(key.public_text());
  MinisignPublicKey foreign = parse_minisign_public_key(other.public_text());
  // Every signature here names the right file and version in its comment, so the refusal must come
  // from the key or the content. The last row has no signature text to parse and therefore fails
  // while reading, with a message that lacks the words about checking.
  const Row rows[] = {
      {"signed with another key", other.sign(temp() / "package", false, release_comment),
       "installing launcher 0.4.19: checking the package's signature: the signature was made "
       "with key " +
           host::key_id_text(foreign.key_id) + ", not with the trusted key " +
           key_id_text(trusted.key_id)},
      {"signature of another file", key.sign(temp() / "other-file", false, release_comment),
       "installing launcher 0.4.19: checking the package's signature: the signature does not "
       "verify"},
      {"legacy signature of another file", key.sign(temp() / "other-file", true, release_comment),
       "installing launcher 0.4.19: checking the package's signature: the signature does not "
       "verify"},
      {"no signature at all", "",
       "installing launcher 0.4.19: reading the minisign signature: expected an untrusted "
       "comment, a signature, a trusted comment and its signature"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // Routes from the row before are dropped, so that each row meets its own manifest and
    // signature.
    services.clear_routes();
    serve_release("0.4.19", row.signature);
    serve_package();
    std::optional<host::UpdateInfo> info = host::check_for_update(config());
    ASSERT_TRUE(info);
    // The empty callback shows that an installation works without anyone listening for progress.
    EXPECT_EQ(failure_of([&] { host::download_and_install(config(), *info, {}); }), row.failure);
    EXPECT_EQ(test::read_file(target()), "old launcher");
    EXPECT_EQ(install_folder(), std::vector<fs::path>{"tolva-launcher"});
  }
}

// The comment is split into words, and a word counts if it begins with `version:`. So
// file:version:0.4.19 names no version, since the word begins with `file:`. Two version words give
// nothing, even though the first might be the right one: a signature that says two things vouches
// for neither.
TEST(UpdaterSignedVersion, IsTheOneVersionWordOfTheTrustedComment) {
  const std::pair<const char *, std::optional<std::string>> rows[] = {
      {"timestamp:1767323045 file:tolva-launcher version:0.4.19", "0.4.19"},
      {"version:1.0.0", "1.0.0"},
      {"release", std::nullopt},
      {"file:version:0.4.19", std::nullopt},
      {"version:0.4.19 version:0.4.17", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[comment, version] : rows) {
    EXPECT_EQ(host::signed_version(comment), version) << comment;
  }
}

// The manifest is not signed: a genuinely signed older package that the
// manifest calls newer must not roll the launcher back.
TEST_F(UpdaterTest, RefusesAPackageNotSignedAsTheNewerManifestVersion) {
  // Differs from `package`, so if it were ever installed the target's content would show it.
  const std::string old_package = "old but genuinely signed launcher 0.4.17";
  test::write_file(temp() / "old-package", old_package);
  struct Row {
    const char *name;
    std::string manifest_version;
    std::string comment;
    std::string cause;
  };
  // Most of these comments name no file either, yet the message is about the version, so the
  // version is judged before the file name. The last two rows have a manifest and a signature that
  // agree with each other; they fail because 0.4.18 and 0.4.17 are not above the running 0.4.18.
  const Row rows[] = {
      {"an old release under a newer manifest", "0.4.19",
       "timestamp:1767000000 file:tolva-launcher version:0.4.17",
       "the package is signed as version 0.4.17, not as 0.4.19"},
      {"a signature without a version", "0.4.19", "release",
       "the signature names no version in its trusted comment"},
      {"two versions in one comment", "0.4.19", "version:0.4.19 version:0.4.17",
       "the signature names no version in its trusted comment"},
      {"the running release again", "0.4.18", "version:0.4.18",
       "the package's version 0.4.18 is not newer than the running 0.4.18"},
      {"an older release named as such", "0.4.17", "version:0.4.17",
       "the package's version 0.4.17 is not newer than the running 0.4.18"},
  };
  const std::string package_path = "/maker_download/launcher/0.4.19/tolva-launcher";
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    services.clear_routes();
    services.get(package_path, test::Answer::ok(old_package));
    // Made with the trusted key over the very bytes being served, so the signature itself would
    // verify and the comment is the one reason to refuse.
    const std::string signature = key.sign(temp() / "old-package", false, row.comment);
    // Built here rather than checked for: a page may hold on to an offer.
    host::UpdateInfo info{
        row.manifest_version, "0.4.18", std::nullopt, std::nullopt,
        UpdatePackage{services.url(package_path), core::base64_encode(signature)}};
    EXPECT_EQ(failure_of([&] { host::download_and_install(config(), info, {}); }),
              "installing launcher " + row.manifest_version +
                  ": checking the package's signature: " + row.cause);
    EXPECT_EQ(test::read_file(target()), "old launcher");
    EXPECT_EQ(install_folder(), std::vector<fs::path>{"tolva-launcher"});
    // The refusal comes before the download: the comment is already in the offer, so no request
    // for the package may have been made.
    EXPECT_TRUE(services.requests_to(package_path).empty());
  }

  // Through the check as well: the manifest offers 0.4.19, the signature
  // vouches for 0.4.17.
  services.clear_routes();
  serve_release("0.4.19", key.sign(temp() / "old-package", false, "version:0.4.17"));
  services.get(package_path, test::Answer::ok(old_package));
  // The check still makes an offer, since it goes by the manifest's version; the contradiction
  // with the signature stops the installation.
  std::optional<host::UpdateInfo> offered = host::check_for_update(config());
  ASSERT_TRUE(offered);
  EXPECT_EQ(failure_of([&] { host::download_and_install(config(), *offered, {}); }),
            "installing launcher 0.4.19: checking the package's signature: the package is signed "
            "as version 0.4.17, not as 0.4.19");
  EXPECT_EQ(test::read_file(target()), "old launcher");
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"tolva-launcher"});
}

// Tabs separate words as spaces do. A bare `file:` gives an empty name and not an absent one; the
// installation treats both as naming no file. Two names give nothing, and `profile:` doesn't count
// because the word must begin with `file:`.
TEST(UpdaterSignedFile, IsTheOneFileWordOfTheTrustedComment) {
  const std::pair<const char *, std::optional<std::string>> rows[] = {
      {"timestamp:1767323045 file:tolva-launcher version:0.4.19", "tolva-launcher"},
      {"timestamp:1767323045\tfile:tolva-launcher\thashed", "tolva-launcher"},
      {"file:", ""},
      {"version:0.4.19", std::nullopt},
      {"file:tolva-launcher file:another-program", std::nullopt},
      {"profile:tolva-launcher", std::nullopt},
  };
  for (const auto &[comment, file] : rows) {
    EXPECT_EQ(host::signed_file(comment), file) << comment;
  }
}

// The trusted key signs more than this machine's launcher: another system's
// build, or another program. A signature vouches for one file, by name.
TEST_F(UpdaterTest, RefusesAPackageSignedForAnotherFileAndChangesNothing) {
  struct Row {
    std::string version;
    std::string comment;
    std::string cause;
  };
  const std::string other_file = "the package is signed as the file ";
  // The name must match exactly: another case, a folder in front or a longer name that merely
  // begins with tolva-launcher is refused, and no path is cut down to its last part. A version as
  // high as 9.0.0 doesn't make up for the wrong file. The versions agree between offer and comment
  // in each row, so the file name alone decides.
  const Row refused[] = {
      {"9.0.0", "file:another-program version:9.0.0",
       other_file + "another-program, not as tolva-launcher"},
      {"0.4.19", "timestamp:1767323045 version:0.4.19",
       "the signature names no file in its trusted comment"},
      {"0.4.19", "file: version:0.4.19", "the signature names no file in its trusted comment"},
      {"0.4.19", "file:tolva-launcher file:another-program version:0.4.19",
       "the signature names no file in its trusted comment"},
      {"0.4.19", "file:Tolva-Launcher version:0.4.19",
       other_file + "Tolva-Launcher, not as tolva-launcher"},
      {"0.4.19", "file:dist/tolva-launcher version:0.4.19",
       other_file + "dist/tolva-launcher, not as tolva-launcher"},
      {"0.4.19", "file:/usr/bin/tolva-launcher version:0.4.19",
       other_file + "/usr/bin/tolva-launcher, not as tolva-launcher"},
      {"0.4.19", "file:tolva-launcher.tar.gz.evil version:0.4.19",
       other_file + "tolva-launcher.tar.gz.evil, not as tolva-launcher"},
      {"0.4.19", "file:tolva-launcher-windows.exe version:0.4.19",
       other_file + "tolva-launcher-windows.exe, not as tolva-launcher"},
  };
  const std::string package_path = "/maker_download/launcher/0.4.19/tolva-launcher";
  // Builds an offer directly, without a manifest, and signs the real package with the given
  // comment. Content, key and address are right each time, which leaves the comment as the only
  // difference between the refused rows and the accepted ones below.
  const auto offer = [&](const std::string &version, const std::string &comment) {
    return host::UpdateInfo{
        version, "0.4.18", std::nullopt, std::nullopt,
        UpdatePackage{services.url(package_path),
                      core::base64_encode(key.sign(temp() / "package", false, comment))}};
  };
  for (const Row &row : refused) {
    SCOPED_TRACE(row.comment);
    services.clear_routes();
    serve_package();
    EXPECT_EQ(failure_of([&] {
                host::download_and_install(config(), offer(row.version, row.comment), {});
              }),
              "installing launcher " + row.version +
                  ": checking the package's signature: " + row.cause);
    EXPECT_EQ(test::read_file(target()), "old launcher");
    EXPECT_EQ(install_folder(), std::vector<fs::path>{"tolva-launcher"});
    // As with a wrong version, a wrong file name is found before anything is downloaded.
    EXPECT_TRUE(services.requests_to(package_path).empty());
  }

  // The right file and version, as the release is signed or in the tool's
  // own tab-separated form.
  for (const std::string &comment :
       {release_comment,
        std::string("timestamp:1767323045\tfile:tolva-launcher\tversion:0.4.19")}) {
    SCOPED_TRACE(comment);
    // The round before has replaced the target. Without this reset the second comment would pass
    // even if nothing had been installed for it.
    test::write_file(target(), "old launcher");
    services.clear_routes();
    serve_package();
    host::download_and_install(config(), offer("0.4.19", comment), {});
    EXPECT_EQ(test::read_file(target()), package);
  }
}

// The same version, an older one and a pre-release of the running one: 0.4.18-rc.1 ranks below
// 0.4.18. All give an empty result and not an error. The signature is no real one and no package
// is served, so the answer has to come from the version alone.
TEST_F(UpdaterTest, NoUpdateWhenTheReleaseIsNotNewer) {
  for (const char *version : {"0.4.18", "0.4.17", "0.4.18-rc.1"}) {
    services.clear_routes();
    serve_release(version, "unused");
    EXPECT_FALSE(host::check_for_update(config())) << version;
  }
}

TEST_F(UpdaterTest, FailuresOfTheCheckAndTheDownloadSayWhat) {
  // Kept because the error is expected to name the full address that failed.
  const std::string manifest_url = services.url("/maker_download/launcher/updates/latest.json");
  services.get("/maker_download/launcher/updates/latest.json", test::Answer::status_only(404));
  EXPECT_EQ(failure_of([&] { host::check_for_update(config()); }),
            "checking for a launcher update: the server answered 404 for " + manifest_url);

  services.clear_routes();
  // A newer release that lacks a package for this system is reported as an error, not as "no
  // update", so a gap in a release doesn't go unnoticed.
  serve_release("0.4.19", key.sign(temp() / "package", false, release_comment), "windows-x86_64");
  EXPECT_EQ(failure_of([&] { host::check_for_update(config()); }),
            "checking for a launcher update: the release 0.4.19 has no package for linux-x86_64");

  services.clear_routes();
  serve_release("0.4.19", key.sign(temp() / "package", false, release_comment));
  // The manifest is good and the package's address fails, so the check succeeds and the error
  // belongs to the installation. The address appears twice in the text: once for the step, once in
  // the server's answer.
  services.get("/maker_download/launcher/0.4.19/tolva-launcher", test::Answer::status_only(500));
  auto info = host::check_for_update(config());
  ASSERT_TRUE(info);
  EXPECT_EQ(failure_of([&] { host::download_and_install(config(), *info, {}); }),
            "installing launcher 0.4.19: downloading " +
                services.url("/maker_download/launcher/0.4.19/tolva-launcher") +
                ": the server answered 500 for " +
                services.url("/maker_download/launcher/0.4.19/tolva-launcher"));
  EXPECT_EQ(test::read_file(target()), "old launcher");
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"tolva-launcher"});

  // A body cut short is a failed download, not a package.
  services.clear_routes();
  serve_release("0.4.19", key.sign(temp() / "package", false, release_comment));
  // The body stops after 1,000 of 300,012 bytes. The offer from above is used again, as it still
  // points to the same address.
  test::Answer cut = test::Answer::ok(package);
  cut.cut_after = 1000;
  services.get("/maker_download/launcher/0.4.19/tolva-launcher", cut);
  std::string text = failure_of([&] { host::download_and_install(config(), *info, {}); });
  // `rfind` from position 0 tests whether the text starts this way. The rest is left open, as it
  // depends on how the transfer reports the break.
  EXPECT_EQ(text.rfind("installing launcher 0.4.19: downloading ", 0), 0u) << text;
  EXPECT_EQ(test::read_file(target()), "old launcher");
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"tolva-launcher"});
}

// The second address is on the loopback host and is refused all the same: being local excuses a
// missing https for plain http, not for any other scheme. Both messages speak of the address
// itself, not of a failed connection.
TEST_F(UpdaterTest, OnlyHttpsAddressesBeyondTheLoopbackHost) {
  host::UpdaterConfig plain = config();
  plain.endpoints = {"http://updates.example/latest.json"};
  EXPECT_EQ(failure_of([&] { host::check_for_update(plain); }),
            "checking for a launcher update: the address http://updates.example/latest.json is "
            "not an https address");
  plain.endpoints = {"ftp://127.0.0.1/latest.json"};
  EXPECT_EQ(failure_of([&] { host::check_for_update(plain); }),
            "checking for a launcher update: the address ftp://127.0.0.1/latest.json is not an "
            "https address");
}

} // namespace
} // namespace tolva::host
