/*
 * Checks how exceptions become text, typed facts and JSON, and how secrets are blanked from text.
 * Contexts wrap a cause as nested exceptions; the helpers then search that chain to join its
 * messages, to find a catalogue entry or a full disk, or to build the failure object. throw_flat
 * turns a chain into one message, and the tests require the entry, kind and fields to survive that
 * step. The redaction tests use slow regular expressions as the reference for the scanners, so a
 * new credential shape has to be added to both.
 */
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "failure_catalogue.hpp"
#include "fetch/sources.hpp"
#include "fetch/verified_store.hpp"
#include "net/http.hpp"
#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <system_error>
#include <vector>

namespace tolva {
namespace {

TEST(ErrorText, JoinsEveryLevelOfTheChain) {
  try {
    // Each with_context runs its body and, when that throws, throws its own text with the caught
    // error nested inside. The innermost throw is "c", then "b" wraps it, then "a", and error_text
    // reads from the outside in.
    with_context("a", [] { with_context("b", [] { throw Error("c"); }); });
    FAIL() << "no throw";
  } catch (...) {
    EXPECT_EQ(error_text(std::current_exception()), "a: b: c");
  }
}

TEST(ErrorText, KeepsTheOsErrorAsInnermostCauseAndItsCode) {
  try {
    with_context("writing /x", [] { throw_errno(ENOSPC); });
    FAIL();
  } catch (const std::exception &e) {
    EXPECT_EQ(error_text(e), "writing /x: No space left on device");
    // The outermost exception is only the context, so ENOSPC has to be found by its code further
    // down the chain. ENOENT below takes the same path and must not count.
    EXPECT_TRUE(is_disk_full(e));
  }
  try {
    with_context("writing /x", [] { throw_errno(ENOENT); });
  } catch (const std::exception &e) {
    EXPECT_FALSE(is_disk_full(e));
  }
}

TEST(ErrorText, TypedOutcomesAreFoundThroughContext) {
  auto error = [] {
    try {
      with_context("installing", [] { throw Cancelled(); });
    } catch (...) {
      // The exception_ptr keeps the whole nested chain alive after the handler ends, so it can be
      // searched outside the catch. The empty pointer below is reached only if nothing was thrown.
      return std::current_exception();
    }
    return std::exception_ptr();
  }();
  EXPECT_TRUE(chain_has<Cancelled>(error));
  EXPECT_FALSE(chain_has<DiskFull>(error));
  EXPECT_EQ(error_text(error), "installing: download cancelled");
  EXPECT_EQ(DiskFull(10, 3).what(), std::string("DISK_FULL:10:3"));
}

TEST(Failure, TheCatalogueBuildsTheExactTextWithItsIdAndParams) {
  const Failure plain = failures::content_no_build("sodium", "fabric", std::string("1.20.1"));
  EXPECT_STREQ(plain.what(), "no build of sodium for fabric 1.20.1");
  EXPECT_EQ(plain.id(), "content_no_build");
  EXPECT_EQ(plain.params(),
            (Failure::Params{{"project", "sodium"}, {"loader", "fabric"}, {"game", "1.20.1"}}));
  const Failure counted =
      failures::content_downloads_failed(std::size_t{1}, 3, "a.jar", "HTTP 503");
  EXPECT_STREQ(counted.what(), "1 of 3 downloads failed, first: a.jar: HTTP 503");
  EXPECT_EQ(counted.params().front(), (std::pair<std::string, std::string>{"failed", "1"}));
  EXPECT_STREQ(failures::share_link_gone().what(),
               "this share link is expired, revoked, or no longer available");
}

TEST(Failure, TheInnermostCataloguedLevelNamesTheChain) {
  struct Case {
    const char *name;
    std::function<void()> body;
    const char *text;
    const char *id; // nullptr: nothing catalogued
  };
  const std::vector<Case> cases = {
      {"a catalogued context over a library error",
       [] {
         with_context(failures::modpack_zip_unreadable(), [] { throw Error("Not a zip archive"); });
       },
       "reading modpack ZIP: Not a zip archive", "modpack_zip_unreadable"},
      {"a catalogued cause under plain context",
       [] { with_context("installing", [] { throw failures::instance_needs_name(); }); },
       "installing: an instance needs a name", "instance_needs_name"},
      {"a catalogued cause under a catalogued context",
       [] {
         // Both levels are catalogued here. The text has both, but the id must be that of the
         // inner one, hosted_api_status.
         with_context(failures::maker_sign_in_start(),
                      [] { throw failures::hosted_api_status("503 Service Unavailable"); });
       },
       "asking tolva-auth to start a device authorization: the game-server API returned 503 "
       "Service Unavailable",
       "hosted_api_status"},
      {"nothing catalogued", [] { with_context("a", [] { throw Error("b"); }); }, "a: b", nullptr},
      {"a catalogued cause flattened into one message",
       [] {
         try {
           with_context("installing",
                        [] { throw failures::instance_name_taken(std::string("Terralith")); });
         } catch (const std::exception &error) {
           // throw_flat leaves one joined message, yet the entry of the inner level must still be
           // found afterwards, its parameters included.
           throw_flat(error);
         }
       },
       "installing: an instance called Terralith already exists", "instance_name_taken"},
      {"a flattened chain with nothing catalogued",
       [] {
         try {
           with_context("a", [] { throw Error("b"); });
         } catch (const std::exception &error) {
           throw_flat(error);
         }
       },
       "a: b", nullptr},
  };
  for (const auto &c : cases) {
    try {
      c.body();
      ADD_FAILURE() << c.name << ": no throw";
    } catch (...) {
      EXPECT_EQ(error_text(std::current_exception()), c.text) << c.name;
      const CatalogueEntry *found = catalogued(std::current_exception());
      // A null result means no entry in the chain; it is turned into "none" so that both sides
      // compare as text and no null is read.
      EXPECT_EQ(found ? found->id() : "none", c.id ? c.id : "none") << c.name;
      if (found && found->id() == "instance_name_taken") {
        EXPECT_EQ(found->params(), (CatalogueEntry::Params{{"name", "Terralith"}})) << c.name;
      }
    }
  }
}

TEST(Failure, CatalogueEntriesAreUniqueAndTheirTextsPlain) {
  std::set<std::string_view> ids;
  for (const auto &entry : failures::catalogue) {
    EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
    EXPECT_FALSE(entry.text.empty()) << entry.id;
    EXPECT_EQ(entry.text.find('\n'), std::string_view::npos) << entry.id;
  }
  // A lower bound, not the exact count: entries can be added without touching the test, while
  // losing many at once is noticed.
  EXPECT_GE(ids.size(), 40u);
}

TEST(DiskFull, TheTypeOrTheOsCodeAnywhereInTheChainDecidesNeverTheText) {
  // throw_with_nested stores the exception being handled at that moment, so the inner one is
  // rethrown first and the outer thrown inside its handler. inner must not be null, as rethrowing
  // a null pointer is undefined.
  auto nested = [](std::exception_ptr inner, const char *outer) {
    try {
      try {
        std::rethrow_exception(inner);
      } catch (...) {
        std::throw_with_nested(Error(outer));
      }
    } catch (...) {
      return std::current_exception();
    }
  };
  auto os = [](int code) {
    return std::make_exception_ptr(OsError(std::error_code(code, std::generic_category()), "os"));
  };
  // Like nested, but the outer level is itself an OS error. With EIO around ENOSPC the answer is
  // true, so the search may not stop at the first OS code it meets.
  auto os_over = [](int code, std::exception_ptr inner) {
    try {
      try {
        std::rethrow_exception(inner);
      } catch (...) {
        std::throw_with_nested(OsError(std::error_code(code, std::generic_category()), "os"));
      }
    } catch (...) {
      return std::current_exception();
    }
  };
  struct Row {
    const char *name;
    std::exception_ptr error;
    bool full;
  };
  // Number and category count together: ENOSPC matches in the generic and EDQUOT in the system
  // category, while the same number in the future category is another error. Texts never count,
  // not even one in the form DiskFull prints. A thrown int, which is no std::exception, and a null
  // pointer both have to give false without throwing.
  const Row rows[] = {
      {"the typed finding", std::make_exception_ptr(DiskFull(1, 2)), true},
      {"the typed finding under context", nested(std::make_exception_ptr(DiskFull(1, 2)), "x"),
       true},
      {"ENOSPC under context", nested(os(ENOSPC), "writing x"), true},
      {"EDQUOT under context", nested(os(EDQUOT), "writing x"), true},
      {"another OS error", nested(os(EIO), "writing x"), false},
      {"ENOSPC beneath another OS error", os_over(EIO, os(ENOSPC)), true},
      {"another errno (39)", os(39), false},
      {"a system error, generic",
       std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())), true},
      {"a system error, system",
       std::make_exception_ptr(std::system_error(EDQUOT, std::system_category())), true},
      {"a filesystem error",
       nested(std::make_exception_ptr(std::filesystem::filesystem_error(
                  "copy", std::error_code(ENOSPC, std::generic_category()))),
              "placing x"),
       true},
      {"the same number in another category",
       std::make_exception_ptr(std::system_error(ENOSPC, std::future_category())), false},
      {"the aborted sibling", std::make_exception_ptr(DiskFullAborted()), false},
      {"the marker as text", std::make_exception_ptr(Error("DISK_FULL:1:2")), false},
      {"the marker as text, lower case", std::make_exception_ptr(Error("disk_full:3:4")), false},
      {"the marker as text under context",
       nested(std::make_exception_ptr(Error("DISK_FULL:1:2")), "outer"), false},
      {"the system's text", std::make_exception_ptr(Error("No space left on device")), false},
      {"another platform's text",
       std::make_exception_ptr(Error("write: There is Not Enough Space On The Disk.")), false},
      {"no exception object", std::make_exception_ptr(42), false},
      {"no error", std::exception_ptr(), false},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(is_disk_full(row.error), row.full) << row.name << ": " << error_text(row.error);
  }
  EXPECT_EQ(std::string(DiskFullAborted().what()), "__DISK_FULL_ABORTED__");
}

TEST(Redact, HidesTokensInCommandLinesHeadersAndJson) {
  struct Row {
    const char *in;
    const char *out;
  };
  const Row rows[] = {
      {"java --username Steve --accessToken abc.def --uuid 1",
       "java --username Steve --accessToken <redacted> --uuid 1"},
      {"Authorization: Bearer xyz123", "Authorization: <redacted>"},
      {R"({"access_token":"s3cret","x":1})", R"({"access_token":"<redacted>","x":1})"},
      {"refresh_token=abc&x=1", "refresh_token=<redacted>&x=1"},
      {"nothing here", "nothing here"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(redact(row.in), row.out) << row.in;
  }
  // Nothing in this sentence has the shape of a credential; the value is blanked only because the
  // caller lists it as a known secret.
  EXPECT_EQ(redact("launch with secret-value-1 now", {"secret-value-1"}),
            "launch with <redacted> now");
}

// The credential shapes written as regular expressions: what the scanners
// must match, in the same order. Slow on long texts, so only the reference.
std::string redact_by_patterns(const std::string &text) {
  // In each pattern group 1 is the part to keep and the rest is the secret. The last one has an
  // empty group, so the shared replacement works there too and the whole token goes; it alone is
  // case sensitive. Static, so the expressions are compiled once and not for each of the thousands
  // of texts.
  static const std::regex patterns[] = {
      std::regex(R"re((--(?:accessToken|session|password|clientToken)\s+)\S+)re",
                 std::regex::icase),
      std::regex(R"re((\b(?:authorization|x-tolva-token|cookie)\s*:\s*)(?:bearer\s+)?\S+)re",
                 std::regex::icase),
      std::regex(
          R"re(("(?:access_?token|accessToken|refresh_?token|refreshToken|id_token|token|password|Token|session_token|clientToken|device_code)"\s*:\s*")[^"]*)re",
          std::regex::icase),
      std::regex(R"re(((?:access_token|refresh_token|password|token|code)=)[^&\s]+)re",
                 std::regex::icase),
      std::regex(R"re(()eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*)re"),
  };
  std::string out = text;
  for (const auto &pattern : patterns) {
    // Each pattern works on the result of the one before, so the order matters. In "token=a=b&c"
    // the value "a=b" is blanked and "&c" stays: only an ampersand or white space ends the value,
    // not a second equals sign.
    out = std::regex_replace(out, pattern, "$1<redacted>");
  }
  return out;
}

TEST(Redact, EdgesOfEachShapeAsTheirPatternsHaveThem) {
  // A few are easy to get wrong. "Authorization: Bearer" has no space after the scheme, so the
  // word Bearer is itself taken as the value. "--clientToken --accessToken v" blanks the second
  // option and leaves v. "my-x-tolva-token" matches because a hyphen is a word boundary; "_cookie"
  // does not, because an underscore is a word character. "passcode=1" is blanked, as "code=" needs
  // no boundary. An empty JSON string is replaced, an empty "token=" is not. Seven symbols after
  // eyJ are too few, eight are enough.
  const char *texts[] = {
      "--accessToken\tx y",
      "--accessToken",
      "--accessToken ",
      "---session  a--password b",
      "--accessTokenX y",
      "--ACCESSTOKEN z",
      "--clientToken --accessToken v",
      "Authorization: Bearer",
      "authorization:bearer x",
      "AUTHORIZATION :  BEARER  t u",
      "Authorization: Bearerx y",
      "preauthorization: x",
      "my-x-tolva-token: v",
      "cookie:",
      "cookie:   ",
      "Cookie:\n a=b",
      "_cookie: x",
      "Authorization : Bearer \n",
      R"({"Token" : "a","password":"")",
      R"("token":)",
      R"("token":"abc)",
      R"(""token":"x")",
      R"({"id_token":"a"}{"device_code": "b"})",
      R"("accessToken":"a","refresh_token":"b")",
      "xtoken=a&code=&password=p q",
      "token=a=b&c",
      "TOKEN=v",
      "passcode=1",
      "token=",
      "eyJabcdefgh.abcdefgh.",
      "eyJabcdefg.abcdefgh.x",
      "eyJeyJabcdefgh.abcdefgh.z",
      "xeyJ-_abcdefg.12345678.sig rest",
      "eyJabcdefgh.abcdefgh",
      "aeyJabcdefgh.abcdefgh.c",
  };
  for (const char *text : texts) {
    EXPECT_EQ(redact(text), redact_by_patterns(text)) << text;
  }
}

// Texts put together from the shapes' own pieces, many at random (a fixed
// seed): whatever the mix, the scanners blank what the patterns blank.
TEST(Redact, MixedTextsAsTheirPatternsHaveThem) {
  const std::vector<std::string> pieces = {
      "--", "-",      "accessToken", "session",       "password",      "clientToken",
      " ",  "\t",     "\n",          "Authorization", "x-tolva-token", "cookie",
      ":",  "Bearer", "\"",          "token",         "id_token",      "Token",
      "=",  "&",      "code",        "eyJ",           "abcdefgh",      ".",
      "_",  "x",      "Q9",          "access_token"};
  // The generator's sequence is fixed by the standard, but what the distributions make of it is up
  // to the library, so the texts are sure to repeat only with the same standard library.
  std::mt19937 random(20260101);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      text += pieces[piece(random)];
    }
    ASSERT_EQ(redact(text), redact_by_patterns(text)) << text;
  }
}

TEST(Redact, TheSessionsSecretsAreItsTokenAndEachLongSegmentOfAJwt) {
  struct Row {
    const char *token;
    std::vector<std::string> secrets;
  };
  // The whole token comes first, then its segments in order. One without dots is listed once and
  // not repeated as its own segment. Short values give no secret: with "0" in the list, each zero
  // in a log would be blanked.
  const Row rows[] = {
      {"0", {}},
      {"short", {}},
      {"0f8e7d6c5b4a3928", {"0f8e7d6c5b4a3928"}},
      {"eyJhbGciOi.eyJzdWIiOiJ4In0.c2lnbmF0dXJl",
       {"eyJhbGciOi.eyJzdWIiOiJ4In0.c2lnbmF0dXJl", "eyJhbGciOi", "eyJzdWIiOiJ4In0",
        "c2lnbmF0dXJl"}},
      // A segment too short to be a secret would blank ordinary words.
      {"eyJhbGciOi.abc.c2lnbmF0dXJl",
       {"eyJhbGciOi.abc.c2lnbmF0dXJl", "eyJhbGciOi", "c2lnbmF0dXJl"}},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(session_secrets(row.token), row.secrets) << row.token;
  }
  // Only the signature part appears, not the whole token, and "sig=" is none of the known shapes.
  // It is found because the long segments are secrets in their own right.
  EXPECT_EQ(redact("sig=c2lnbmF0dXJl width 0", session_secrets("eyJhbGciOi.abc.c2lnbmF0dXJl")),
            "sig=<redacted> width 0");
}

// The failure object of every kind, built from the chains the launcher
// throws: typed errors bare, under contexts, catalogued and flattened.
TEST(FailureKind, TheChainsTypesDecideTheKindAndItsFields) {
  const std::string url = "https://files.example/pack.mrpack";
  const Json gone_entry = {{"id", "share_link_gone"}, {"params", Json::object()}};
  struct Case {
    const char *name;
    std::function<void()> body;
    // Compared as a whole, so a field too many fails as surely as one missing.
    Json failure;
  };
  // Fields depend on the kind: a cancel has none, a full disk has its two numbers, a status its
  // code and address. ENOSPC comes without sizes, so both numbers are 0, where DiskFull(100, 5)
  // passes its own on.
  const Case cases[] = {
      {"a cancel under context",
       [] { with_context("installing", [] { throw Cancelled(); }); },
       {{"kind", "cancelled"}}},
      {"the sign-in window closed",
       [] { throw Cancelled("Sign-in cancelled"); },
       {{"kind", "cancelled"}}},
      {"a cancel wins over the status around it",
       [&] {
         try {
           throw Cancelled();
         } catch (...) {
           std::throw_with_nested(HttpStatus(503, url, "HTTP 503"));
         }
       },
       {{"kind", "cancelled"}}},
      {"a full disk with its numbers",
       [] { with_context("copying", [] { throw DiskFull(100, 5); }); },
       {{"kind", "disk_full"}, {"required", 100}, {"available", 5}}},
      {"ENOSPC from the system",
       [] { with_context("writing", [] { throw_errno(ENOSPC); }); },
       {{"kind", "disk_full"}, {"required", 0}, {"available", 0}}},
      {"a status under context",
       [&] { with_context("fetching", [&] { throw HttpStatus(404, url, "HTTP 404"); }); },
       {{"kind", "http_status"}, {"status", 404}, {"subject", url}}},
      {"a catalogued status keeps its entry",
       [&] { throw CataloguedHttpStatus(410, url, failures::share_link_gone()); },
       {{"kind", "http_status"},
        {"id", "share_link_gone"},
        {"params", Json::object()},
        {"status", 410},
        {"subject", url}}},
      {"the innermost of a time-out inside a status",
       [&] {
         try {
           throw net::ChunkTimeout(url);
         } catch (...) {
           // The outer level has a status and an address of its own. The subject still comes from
           // the time-out inside, so kind and address belong to the same level.
           std::throw_with_nested(HttpStatus(500, "https://other.example/", "HTTP 500"));
         }
       },
       {{"kind", "timed_out"}, {"subject", url}}},
      {"the minimum-rate abort",
       [&] { throw net::SlowTransfer(1024, std::chrono::milliseconds(1000), url); },
       {{"kind", "timed_out"}, {"subject", url}}},
      {"curl found no host",
       [&] {
         // No kind is given here; the true flag after the braces is what leads to unreachable. The
         // next case passes its kind outright, and the one with neither falls back to internal.
         throw net::TransportError("Could not resolve host", false, {}, true, std::nullopt, url);
       },
       {{"kind", "unreachable"}, {"subject", url}}},
      {"curl timed out",
       [&] {
         throw net::TransportError("Operation timed out", true, {}, false, FailureKind::timed_out,
                                   url);
       },
       {{"kind", "timed_out"}, {"subject", url}}},
      {"a transport fault of no kind",
       [] { throw net::TransportError("curl_easy_init failed", false); },
       {{"kind", "internal"}}},
      {"a short file",
       [&] { throw Damaged(url, "size", "size mismatch: expected 3 bytes, got 2"); },
       {{"kind", "damaged"}, {"subject", url}, {"check", "size"}}},
      {"a wrong digest",
       [&] { throw fetch::HashMismatch("aa", "bb", url); },
       {{"kind", "damaged"}, {"subject", url}, {"check", "digest"}}},
      {"every source failed, the origin's 404 decides",
       [&] {
         // The exception has no nested cause to search. The kind, address and status come from the
         // mark it carries, and with an empty one, as in the next case, the result is internal.
         throw fetch::SourcesFailed("all sources failed for x: y",
                                    FailureMark{FailureKind::http_status, url, 404, {}, 0, 0});
       },
       {{"kind", "http_status"}, {"status", 404}, {"subject", url}}},
      {"every source failed with faults",
       [] { throw fetch::SourcesFailed("all sources", {}); },
       {{"kind", "internal"}}},
      {"a web page where JSON was asked, with its address from the context",
       [&] {
         with_context("reading the version list", [&] {
           try {
             json::parse("<html><body>Sign in to the network</body></html>");
           } catch (...) {
             // The parse error inside knows no address, so the subject comes from this level
             // around it. Without such a level, as in the next case, the kind is still
             // bad_document and the subject is empty.
             std::throw_with_nested(BadDocument(url, "reading the version manifest from " + url));
           }
         });
       },
       {{"kind", "bad_document"}, {"subject", url}}},
      {"JSON that does not read, no address known",
       [] { with_context("modrinth search", [] { json::parse("{\"hits\": ["); }); },
       {{"kind", "bad_document"}, {"subject", ""}}},
      {"a busy database",
       [] {
         with_context("saving", [] {
           // Busy and locked give the same kind, read-only has its own, and a constraint failure,
           // which has none, ends as internal.
           throw store::SqliteError(SQLITE_BUSY, SQLITE_BUSY, "database is locked");
         });
       },
       {{"kind", "store_locked"}}},
      {"a locked table",
       [] { throw store::SqliteError(SQLITE_LOCKED, SQLITE_LOCKED, "database table is locked"); },
       {{"kind", "store_locked"}}},
      {"a read-only database under a catalogued context",
       [] {
         // The two levels each give a part: the database error inside sets the kind, the
         // catalogued context outside adds the id and parameters.
         with_context(failures::share_link_gone(), [] {
           throw store::SqliteError(SQLITE_READONLY, SQLITE_READONLY,
                                    "attempt to write a readonly database");
         });
       },
       {{"kind", "store_read_only"}, {"id", "share_link_gone"}, {"params", Json::object()}}},
      {"a constraint says nothing to the player",
       [] { throw store::SqliteError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT, "UNIQUE failed"); },
       {{"kind", "internal"}}},
      {"only an entry",
       [] { with_context("a", [] { throw failures::share_link_gone(); }); },
       {{"kind", "refused"}, {"id", "share_link_gone"}, {"params", Json::object()}}},
      {"nothing typed",
       [] { with_context("a", [] { throw Error("b"); }); },
       {{"kind", "internal"}}},
      {"a flattened status keeps kind, fields and entry",
       [&] {
         try {
           // Kind and entry come from different levels again, and throw_flat has to keep both: the
           // 404 with its address from the cause, the id from the context.
           with_context(failures::share_link_gone(),
                        [&] { throw HttpStatus(404, url, "HTTP 404"); });
         } catch (const std::exception &e) {
           throw_flat(e);
         }
       },
       {{"kind", "http_status"},
        {"id", "share_link_gone"},
        {"params", Json::object()},
        {"status", 404},
        {"subject", url}}},
      {"a flattened full disk keeps its numbers",
       [] {
         try {
           with_context("x", [] { throw DiskFull(7, 3); });
         } catch (const std::exception &e) {
           throw_flat(e);
         }
       },
       {{"kind", "disk_full"}, {"required", 7}, {"available", 3}}},
      {"a flattened cancel",
       [] {
         try {
           with_context("x", [] { throw Cancelled(); });
         } catch (const std::exception &e) {
           throw_flat(e);
         }
       },
       {{"kind", "cancelled"}}},
      {"a flattened fault",
       [] {
         try {
           with_context("x", [] { throw Error("y"); });
         } catch (const std::exception &e) {
           throw_flat(e);
         }
       },
       {{"kind", "internal"}}},
      {"a secret in the address stays out",
       [] { throw HttpStatus(401, "https://api.example/x?token=abcdef123456", "HTTP 401"); },
       {{"kind", "http_status"},
        {"status", 401},
        {"subject", "https://api.example/x?token=<redacted>"}}},
  };
  (void)gone_entry;
  for (const auto &c : cases) {
    try {
      c.body();
      ADD_FAILURE() << c.name << ": no throw";
    } catch (...) {
      // The subject passes through redaction: in the last row the value after "token=" is blanked
      // and the rest of the address stays readable.
      EXPECT_EQ(failure_json(std::current_exception()), c.failure) << c.name;
    }
  }
  // With no exception at all there is still an object, of kind internal, so a null pointer needs
  // no check first.
  EXPECT_EQ(failure_json(std::exception_ptr()), (Json{{"kind", "internal"}}));
}

} // namespace
} // namespace tolva
