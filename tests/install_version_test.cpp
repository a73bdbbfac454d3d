// Reading version files, libraries, artifacts and rules: every case runs
// through the buffer reader and through the stream reader (fed one byte at a
// time, so every token crosses a chunk boundary), and both must agree.
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/zip.hpp"
#include "install/library.hpp"
#include "install/merge.hpp"
#include "install/version.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolva::install {
namespace {

// A stream that hands out one byte per pull.
json::Pull byte_stream(std::string text) {
  // The text and the read position sit behind shared pointers, so they outlive this function, and
  // copies of the returned callable advance one common position instead of each starting again at
  // the first byte.
  auto data = std::make_shared<std::string>(std::move(text));
  auto offset = std::make_shared<std::size_t>(0);
  return [data, offset](char *buffer, std::size_t capacity) -> std::size_t {
    // A return of 0 marks the end of the text. It is also the answer to a zero capacity, where
    // writing buffer[0] would run past the caller's space.
    if (*offset >= data->size() || capacity == 0) {
      return 0;
    }
    buffer[0] = (*data)[(*offset)++];
    return 1;
  };
}

// Result of one read attempt, either a value or an error. After a successful read both strings
// stay empty; after a ReadError the value stays empty and both strings are filled from the
// exception.
template <class T> struct Outcome {
  std::optional<T> value;
  std::string message; // the reader's message without its position
  std::string text;    // the whole error text, position included
};

// Runs the given read and turns a ReadError into data that can be compared. Exceptions of other
// types are not caught here, so they leave the helper and fail the running test.
template <class T, class Read> Outcome<T> attempt(Read read) {
  Outcome<T> out;
  try {
    out.value = read();
  } catch (const json::ReadError &error) {
    out.message = error.message();
    out.text = error.what();
  }
  return out;
}

// Reads through both readers, checks they agree, and gives the buffer's result.
template <class T> Outcome<T> read_both(const std::string &document) {
  Outcome<T> buffer = attempt<T>([&] { return json::read<T>(document); });
  Outcome<T> stream = attempt<T>([&] { return json::read_stream<T>(byte_stream(document)); });
  // The whole text is compared, so the two readers must agree on line and column as well as on the
  // message. After two successful reads both texts are empty and match.
  EXPECT_EQ(buffer.text, stream.text) << document;
  EXPECT_EQ(buffer.value.has_value(), stream.value.has_value()) << document;
  // When just one reader succeeded, the has_value check has already recorded the failure, and
  // dereferencing the empty optional would be undefined behaviour.
  if (buffer.value && stream.value) {
    EXPECT_TRUE(*buffer.value == *stream.value) << document;
  }
  return buffer;
}

// Does the same comparison as read_both, but goes through read_version_bytes and
// read_version_stream, so the entry points for Version are exercised rather than the generic
// json::read pair.
Outcome<Version> read_version_both(const std::string &document) {
  Outcome<Version> buffer = attempt<Version>([&] { return read_version_bytes(document); });
  Outcome<Version> stream =
      attempt<Version>([&] { return read_version_stream(byte_stream(document)); });
  EXPECT_EQ(buffer.text, stream.text) << document;
  EXPECT_EQ(buffer.value.has_value(), stream.value.has_value()) << document;
  if (buffer.value && stream.value) {
    EXPECT_TRUE(*buffer.value == *stream.value) << document;
  }
  return buffer;
}

// One table row. The document is a bare pointer, so a row built from a std::string needs that
// string to stay alive and unchanged until run_cases has finished.
template <class T> struct Case {
  const char *document;
  const char *error;                      // expected message, or nullptr for success
  // May be left empty, in which case a successful read is all the row asks for.
  std::function<void(const T &)> check{}; // for success
};

// Drives a table through a reader. Error rows are compared by exact message without the position,
// so rows need no column numbers; the position still takes part in the comparison between the two
// readers.
template <class T, class Reader> void run_cases(const std::vector<Case<T>> &cases, Reader reader) {
  for (const Case<T> &row : cases) {
    // Adds the document to failures reported in this iteration, including those raised inside a
    // row's check, which could not otherwise be told apart.
    SCOPED_TRACE(row.document);
    Outcome<T> out = reader(row.document);
    if (row.error) {
      EXPECT_FALSE(out.value.has_value());
      EXPECT_EQ(out.message, row.error);
    } else {
      // A failed ASSERT returns from run_cases, so the remaining rows are skipped; this also
      // guards the dereference below. An ASSERT inside a row's check returns from that check
      // alone, and the loop goes on.
      ASSERT_TRUE(out.value.has_value()) << out.text;
      if (row.check) {
        row.check(*out.value);
      }
    }
  }
}

// Expects everything except id to be at its default, and leaves id to the caller because it varies
// by row. The downloads member is a plain struct, not an optional, so its absence shows as four
// empty entries.
void expect_bare(const Version &v) {
  EXPECT_FALSE(v.inheritsFrom);
  EXPECT_FALSE(v.mainClass);
  EXPECT_FALSE(v.minecraftArguments);
  EXPECT_FALSE(v.arguments);
  EXPECT_TRUE(v.libraries.empty());
  EXPECT_FALSE(v.assetIndex);
  EXPECT_FALSE(v.assets);
  EXPECT_FALSE(v.downloads.client);
  EXPECT_FALSE(v.downloads.client_mappings);
  EXPECT_FALSE(v.downloads.server);
  EXPECT_FALSE(v.downloads.server_mappings);
  EXPECT_FALSE(v.javaVersion);
  EXPECT_FALSE(v.type);
  EXPECT_FALSE(v.logging);
}

// Builds balanced brackets: a depth of 3 gives [[[]]]. The parentheses pick the
// count-and-character constructor of std::string; braces would build a two-character string or
// fail to compile.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(VersionRecord, ReadsByTheFieldTable) {
  // These two documents straddle the nesting limit. The surrounding object is a level too, so 126
  // arrays make 127 levels and are read, while 127 arrays make 128 and must fail with the
  // recursion error, even though the value belongs to an unknown key.
  const std::string deep_126 = R"({"id":"x","deep":)" + nested_arrays(126) + "}";
  const std::string deep_127 = R"({"id":"x","deep":)" + nested_arrays(127) + "}";
  const std::string all_fields =
      R"({"id":"1.20.1","inheritsFrom":"p","mainClass":"M","minecraftArguments":"--a",)"
      R"("arguments":{"game":["g"],"jvm":["j"]},"libraries":[{"name":"g:a:1"}],)"
      R"("assetIndex":{"id":"5","url":"u"},"assets":"5","downloads":{"client":{"url":"c"}},)"
      R"("javaVersion":{"component":"c","majorVersion":17},"type":"release","logging":{}})";
  // The same record in positional form: the 12 elements follow the order of the keys in
  // all_fields. Reordering the record's fields changes what each position means, so this text has
  // to change with it.
  const std::string all_fields_array =
      R"(["1.20.1","p","M","--a",{"game":["g"],"jvm":["j"]},[{"name":"g:a:1"}],)"
      R"({"id":"5","url":"u"},"5",{"client":{"url":"c"}},{"component":"c","majorVersion":17},)"
      R"("release",{}])";
  // Shared by the object row and the array row, which proves that both spellings give the same
  // record.
  auto same_as_all_fields = [](const Version &v) {
    EXPECT_EQ(v.id, "1.20.1");
    EXPECT_EQ(v.inheritsFrom, "p");
    EXPECT_EQ(v.mainClass, "M");
    EXPECT_EQ(v.minecraftArguments, "--a");
    ASSERT_TRUE(v.arguments);
    EXPECT_EQ(v.arguments->game, std::vector<Json>{"g"});
    EXPECT_EQ(v.arguments->jvm, std::vector<Json>{"j"});
    ASSERT_EQ(v.libraries.size(), 1u);
    EXPECT_EQ(v.libraries[0].name, "g:a:1");
    ASSERT_TRUE(v.assetIndex);
    EXPECT_EQ(v.assetIndex->id, "5");
    EXPECT_EQ(v.assetIndex->url, "u");
    EXPECT_EQ(v.assets, "5");
    ASSERT_TRUE(v.downloads.client);
    EXPECT_EQ(v.downloads.client->url, "c");
    ASSERT_TRUE(v.javaVersion);
    EXPECT_EQ(v.javaVersion->component, "c");
    EXPECT_EQ(v.javaVersion->majorVersion, 17u);
    EXPECT_EQ(v.type, "release");
    // An empty object is a present value here, distinct from the absent logging that a null gives.
    EXPECT_EQ(v.logging, Json::object());
  };

  // Rows cover presence, null, duplicates, ranges, positional form and syntax. A null makes an
  // optional field absent but still counts as seen, so a second mainClass is a duplicate;
  // libraries and downloads may be left out yet refuse null. In positional form the reported
  // length is the index of the first missing field that cannot be defaulted: five elements leave
  // out libraries at index 5, which defaults to empty, then assetIndex at index 6, hence "invalid
  // length 6".
  const std::vector<Case<Version>> cases = {
      {R"({"id":"x"})", nullptr,
       [](const Version &v) {
         EXPECT_EQ(v.id, "x");
         expect_bare(v);
       }},
      {R"({"id":""})", nullptr,
       [](const Version &v) {
         // The id must be present, but it may be empty; the reader does not judge its content.
         EXPECT_EQ(v.id, "");
         expect_bare(v);
       }},
      {R"({})", "missing field `id`"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","mainClass":null,"mainClass":"M"})", "duplicate field `mainClass`"},
      {R"({"id":"a","mainClass":null})", nullptr, [](const Version &v) { expect_bare(v); }},
      {R"({"id":"a","libraries":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","downloads":null})", "invalid type: null, expected struct Downloads"},
      {R"({"id":"a","arguments":null})", nullptr, [](const Version &v) { expect_bare(v); }},
      {R"({"id":"a","arguments":{"game":null}})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","x":{"b":[1,{"c":[null,true,"s",{"d":[]}]}]},"y":-1.5e3})", nullptr,
       [](const Version &v) { expect_bare(v); }},
      {R"({"id":"a","x":[1,}})", "expected value"},
      {R"({"id":"a","x":{"b" 1}})", "expected `:`"},
      {R"({"id":"a","arguments":{}})", nullptr,
       [](const Version &v) {
         // An empty object gives a present arguments record with two empty lists, whereas null in
         // the row further up leaves arguments absent.
         ASSERT_TRUE(v.arguments);
         EXPECT_TRUE(v.arguments->game.empty());
         EXPECT_TRUE(v.arguments->jvm.empty());
       }},
      {R"({"id":"a","arguments":{"game":["--x",{"rules":[],"value":"v"},3]}})", nullptr,
       [](const Version &v) {
         ASSERT_TRUE(v.arguments);
         // Entries keep their order and their JSON type. The string, the rule object and the
         // number 3 come through unchanged, so the reader does not reject kinds of argument it has
         // no use for.
         const std::vector<Json> expected = {"--x", Json::parse(R"({"rules":[],"value":"v"})"), 3};
         EXPECT_EQ(v.arguments->game, expected);
         EXPECT_TRUE(v.arguments->jvm.empty());
       }},
      {R"({"id":"a","logging":{"client":{"argument":"-D"}}})", nullptr,
       [](const Version &v) {
         // The logging value is kept as whole JSON without a fixed shape, which is why the rows
         // after this one can also store a string or a number.
         EXPECT_EQ(v.logging, Json::parse(R"({"client":{"argument":"-D"}})"));
       }},
      {R"({"id":"a","logging":"text"})", nullptr,
       [](const Version &v) { EXPECT_EQ(v.logging, Json("text")); }},
      {R"({"id":"a","logging":7})", nullptr,
       [](const Version &v) { EXPECT_EQ(v.logging, Json(7)); }},
      {R"({"id":"a","logging":null})", nullptr, [](const Version &v) { EXPECT_FALSE(v.logging); }},
      {R"({"id":"a","javaVersion":{"majorVersion":4294967295}})", nullptr,
       [](const Version &v) { EXPECT_EQ(v.javaVersion->majorVersion, 4294967295u); }},
      {R"({"id":"a","javaVersion":{"majorVersion":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","javaVersion":{"majorVersion":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","javaVersion":{"majorVersion":17.5}})",
       "invalid type: floating point `17.5`, expected u32"},
      {R"({"id":"a","assetIndex":{"id":"5","url":"u","size":0,"totalSize":18446744073709551615}})",
       nullptr,
       [](const Version &v) {
         // Zero must stay distinguishable from an absent size, and EXPECT_EQ on the optional
         // checks both presence and value.
         EXPECT_EQ(v.assetIndex->size, 0u);
         // The largest unsigned 64-bit number, 2^64 - 1. It would overflow a signed 64-bit integer
         // and lose precision in a double, so it shows that the number is carried as unsigned
         // throughout.
         EXPECT_EQ(v.assetIndex->totalSize, 18446744073709551615u);
         EXPECT_FALSE(v.assetIndex->sha1);
       }},
      {R"({"id":"a","assetIndex":{"id":"5","url":"u","size":-3}})",
       "invalid value: integer `-3`, expected u64"},
      {R"({"id":"a","assetIndex":{"id":"5"}})", "missing field `url`"},
      {R"({"id":"a","assetIndex":{"sha1":"s"}})", "missing field `id`"},
      {R"({"id":"a","downloads":{"client":{"url":"c"},"windows_server":{"url":"w"}}})", nullptr,
       [](const Version &v) {
         // The unknown windows_server key is skipped together with its object and does not disturb
         // its neighbour client.
         ASSERT_TRUE(v.downloads.client);
         EXPECT_EQ(v.downloads.client->url, "c");
         EXPECT_FALSE(v.downloads.client_mappings);
         EXPECT_FALSE(v.downloads.server);
         EXPECT_FALSE(v.downloads.server_mappings);
       }},
      {all_fields.c_str(), nullptr, same_as_all_fields},
      {all_fields_array.c_str(), nullptr, same_as_all_fields},
      {R"(["a",null,null,null,null])",
       "invalid length 6, expected struct Version with 12 elements"},
      {R"(["a",null,null,null,null,[],null,null,{},null,null,null,1])", "trailing characters"},
      {R"({"id":"a","javaVersion":["java-runtime-gamma"]})",
       "invalid length 1, expected struct JavaVersion with 2 elements"},
      {R"({"id":"a","arguments":[]})", nullptr,
       [](const Version &v) {
         // An empty array is the positional form with both elements left out, and both lists have
         // defaults. The javaVersion row above fails instead, because its second element has no
         // default.
         ASSERT_TRUE(v.arguments);
         EXPECT_TRUE(v.arguments->game.empty());
         EXPECT_TRUE(v.arguments->jvm.empty());
       }},
      {R"("1.20.1")", "invalid type: string \"1.20.1\", expected struct Version"},
      {R"(42)", "invalid type: integer `42`, expected struct Version"},
      {" \t\r\n{\"id\":\"a\"} \n\t ", nullptr, [](const Version &v) { EXPECT_EQ(v.id, "a"); }},
      {R"({"id":"a"} {"id":"b"})", "trailing characters"},
      {R"({"id":"a"} x)", "trailing characters"},
      {"\xEF\xBB\xBF{\"id\":\"a\"}", "expected value"},
      {"", "EOF while parsing a value"},
      {R"({"id":"a")", "EOF while parsing an object"},
      {R"({"id":"a","libraries":[)", "EOF while parsing a list"},
      {R"({"id":"a)", "EOF while parsing a string"},
      {R"({"id":"a","libraries":[{"name":"n"},]})", "trailing comma"},
      {deep_126.c_str(), nullptr, [](const Version &v) { EXPECT_EQ(v.id, "x"); }},
      {deep_127.c_str(), "recursion limit exceeded"},
  };
  run_cases<Version>(cases, read_version_both);
}

TEST(VersionRecord, ErrorsCarryTheirPosition) {
  auto out = read_version_both("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}");
  EXPECT_EQ(out.text, "duplicate field `id` at line 3 column 6");
  out = read_version_both("{\"mainClass\":\"M\"}");
  // A missing field can be known only once the object ends, so the position is that of the closing
  // brace, the 17th character.
  EXPECT_EQ(out.text, "missing field `id` at line 1 column 17");
}

// An exception thrown by the byte source must leave the reader with its own type and text, so that
// a caller can tell a broken source from a malformed document.
TEST(VersionRecord, StreamFailureReachesTheCallerUnchanged) {
  int pulls = 0;
  json::Pull failing = [&pulls](char *buffer, std::size_t capacity) -> std::size_t {
    // The first pull delivers the opening brace and the key "id", which leaves the object
    // unfinished and forces the reader to pull again. That next pull throws in the middle of
    // parsing.
    if (pulls++ == 0 && capacity >= 5) {
      std::memcpy(buffer, "{\"id\"", 5);
      return 5;
    }
    throw std::runtime_error("inflate failed");
  };
  try {
    read_version_stream(failing);
    FAIL() << "read succeeded";
  } catch (const json::ReadError &error) {
    // This handler comes before the one for std::runtime_error, so a ReadError is caught here even
    // if the two types are related.
    FAIL() << "the stream's failure became a reader error: " << error.what();
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "inflate failed");
  }
}

// Passes a zip entry straight to read_version_stream. The same text is stored under three
// compression methods, and each must give the record that the buffer reader gives.
TEST(VersionRecord, ReadsStraightFromAnArchiveEntry) {
  test::TempDir dir;
  const std::string good =
      R"({"id":"1.20.1-forge-47.2.0","inheritsFrom":"1.20.1","libraries":[{"name":"g:a:1"}]})";
  // Its single library has no name, so the read has to get well into the entry before it can fail.
  const std::string bad = R"({"id":"x","libraries":[{"url":"u"}]})";
  const auto archive = dir / "installer.jar";
  test::make_zip(archive, {{"version.json", good, test::ZipCompression::deflated},
                           {"zstd.json", good, test::ZipCompression::zstd},
                           {"stored.json", good, test::ZipCompression::stored},
                           {"bad.json", bad, test::ZipCompression::deflated}});
  // Opened only after make_zip has written the archive, since the reader needs the finished file.
  core::ZipReader zip(archive);
  for (const char *name : {"version.json", "zstd.json", "stored.json"}) {
    SCOPED_TRACE(name);
    core::ZipEntryStream entry = zip.open_entry(name);
    EXPECT_TRUE(read_version_stream(entry) == read_version_bytes(good));
  }
  core::ZipEntryStream entry = zip.open_entry("bad.json");
  try {
    read_version_stream(entry);
    FAIL() << "read succeeded";
  } catch (const json::ReadError &error) {
    // Column 34 is the closing brace of the nameless library, counted in the decompressed text
    // rather than in the bytes of the archive.
    EXPECT_STREQ(error.what(), "missing field `name` at line 1 column 34");
  }
}

// parse_version_json adds a fixed prefix to whatever goes wrong, be it trailing text, a duplicate,
// a missing field or input that is not JSON.
TEST(VersionRecord, ParseAddsTheOneContext) {
  EXPECT_EQ(parse_version_json(R"({"id":"a"})").id, "a");
  const char *bad[] = {R"({"id":"a"} {"id":"b"})", R"({"id":"a"}x)", R"({"id":"a","id":"a"})",
                       R"({})", "nope"};
  for (const char *document : bad) {
    SCOPED_TRACE(document);
    try {
      parse_version_json(document);
      // Records the failure without leaving the test, so the remaining documents still run.
      ADD_FAILURE() << "parsed";
    } catch (const std::exception &error) {
      const std::string text = error_text(error);
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test; a prefix further along the text gives npos and fails.
      EXPECT_EQ(text.rfind("parsing version JSON: ", 0), 0u) << text;
    }
  }
  try {
    parse_version_json(R"({"id":"a"} {})");
  } catch (const std::exception &error) {
    // The exact match shows that the context appears once, in front of the reader's own message.
    // The first object takes columns 1 to 10 and the space column 11, so the stray brace is at
    // column 12.
    EXPECT_EQ(error_text(error), "parsing version JSON: trailing characters at line 1 column 12");
  }
}

TEST(ArtifactRecord, ReadsByTheFieldTable) {
  // Only url is required. Sizes must be written as integers: 1e2 is refused as the floating point
  // 100.0 although it is a whole number, and a quoted "1" is refused as a string. Keys match by
  // exact case, so "URL" is skipped as unknown and url is then missing.
  const std::vector<Case<Artifact>> cases = {
      {R"({"url":"u"})", nullptr,
       [](const Artifact &a) {
         EXPECT_EQ(a.url, "u");
         EXPECT_FALSE(a.path);
         EXPECT_FALSE(a.sha1);
         EXPECT_FALSE(a.size);
       }},
      {R"({"url":"u","path":null})", nullptr, [](const Artifact &a) { EXPECT_FALSE(a.path); }},
      {R"({"path":"p"})", "missing field `url`"},
      {R"({"url":null})", "invalid type: null, expected a string"},
      {R"({"url":"u","path":"a","path":"b"})", "duplicate field `path`"},
      {R"({"url":"u","path":null,"path":"b"})", "duplicate field `path`"},
      {R"({"url":"u","size":0})", nullptr, [](const Artifact &a) { EXPECT_EQ(a.size, 0u); }},
      {R"({"url":"u","size":18446744073709551615})", nullptr,
       [](const Artifact &a) { EXPECT_EQ(a.size, 18446744073709551615u); }},
      {R"({"url":"u","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"url":"u","size":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"url":"u","size":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"url":"u","size":"1"})", "invalid type: string \"1\", expected u64"},
      {R"(["p",null,5,"u"])", nullptr,
       [](const Artifact &a) {
         // The positions are path, sha1, size and url. The required url comes last, so a
         // three-element array stops at index 3 and is reported as length 3.
         EXPECT_EQ(a.path, "p");
         EXPECT_FALSE(a.sha1);
         EXPECT_EQ(a.size, 5u);
         EXPECT_EQ(a.url, "u");
       }},
      {R"(["p",null,5])", "invalid length 3, expected struct Artifact with 4 elements"},
      {R"(["p",null,5,"u","x"])", "trailing characters"},
      {R"({"URL":"u"})", "missing field `url`"},
      {R"("u")", "invalid type: string \"u\", expected struct Artifact"},
  };
  run_cases<Artifact>(cases, read_both<Artifact>);
}

TEST(LibraryRecord, ReadsByTheFieldTable) {
  // The name is the only required field. In positional form ["n"] reports length 2, not 1, because
  // downloads at index 1 falls back to its default and natives at index 2 is the first that cannot
  // be left out.
  const std::vector<Case<Library>> cases = {
      {R"({"name":"g:a:1"})", nullptr,
       [](const Library &l) {
         EXPECT_EQ(l.name, "g:a:1");
         EXPECT_FALSE(l.downloads.artifact);
         EXPECT_TRUE(l.downloads.classifiers.empty());
         EXPECT_FALSE(l.natives);
         EXPECT_TRUE(l.rules.empty());
         EXPECT_FALSE(l.url);
         EXPECT_FALSE(l.extract);
       }},
      {R"({"url":"x"})", "missing field `name`"},
      {R"({"name":"n","name":"m"})", "duplicate field `name`"},
      {R"({"name":"n","downloads":null})", "invalid type: null, expected struct LibraryDownloads"},
      {R"({"name":"n","rules":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","downloads":{"classifiers":null}})", "invalid type: null, expected a map"},
      {R"({"name":"n","downloads":{"classifiers":{"natives-linux":null}}})",
       "invalid type: null, expected struct Artifact"},
      {R"({"name":"n","natives":null,"url":null,"extract":null,"downloads":{"artifact":null}})",
       nullptr,
       [](const Library &l) {
         // These four accept null as absent, unlike downloads, rules and classifiers in the rows
         // above, which may be missing but not null.
         EXPECT_FALSE(l.natives);
         EXPECT_FALSE(l.url);
         EXPECT_FALSE(l.extract);
         EXPECT_FALSE(l.downloads.artifact);
       }},
      {R"({"name":"n","natives":{}})", nullptr,
       [](const Library &l) {
         // An empty map stays present; code that asks whether natives is set sees a difference
         // between {} and null.
         ASSERT_TRUE(l.natives);
         EXPECT_TRUE(l.natives->empty());
       }},
      {R"({"name":"n","natives":{"linux":"natives-linux","linux":"natives-${arch}"}})", nullptr,
       [](const Library &l) {
         ASSERT_TRUE(l.natives);
         // Repeated keys inside a map are allowed and the last one wins, in contrast to repeated
         // record fields, which are errors. The ${arch} text is stored as written, with no
         // substitution at this stage.
         EXPECT_EQ(l.natives->size(), 1u);
         EXPECT_EQ(l.natives->at("linux"), "natives-${arch}");
       }},
      {R"({"name":"n","natives":{"linux":null}})", "invalid type: null, expected a string"},
      {R"({"name":"n","natives":["linux"]})", "invalid type: sequence, expected a map"},
      {R"({"name":"n","extract":5})", nullptr,
       [](const Library &l) { EXPECT_EQ(l.extract, Json(5)); }},
      {R"({"name":"n","extract":[1,"a"]})", nullptr,
       [](const Library &l) { EXPECT_EQ(l.extract, Json::parse(R"([1,"a"])")); }},
      {R"({"name":"n","extract":{"other":true}})", nullptr,
       [](const Library &l) { EXPECT_EQ(l.extract, Json::parse(R"({"other":true})")); }},
      {R"(["n"])", "invalid length 2, expected struct Library with 6 elements"},
      {R"({"name":"n","URL":"https://x/","Rules":5})", nullptr,
       [](const Library &l) {
         // Both keys differ from the real ones by case alone, so they are skipped as unknown. Had
         // "Rules" matched, its value 5 would have raised a type error.
         EXPECT_FALSE(l.url);
         EXPECT_TRUE(l.rules.empty());
       }},
      {R"({"name":"n","downloads":{"classifiers":{"natives-linux":["p","s",3,"u"]},)"
       R"("artifact":{"url":"main"}}})",
       nullptr,
       [](const Library &l) {
         // The document puts classifiers before artifact, so object keys may come in any order.
         // The classifier itself is written as an array, which shows that positional form also
         // works for records nested in a map.
         ASSERT_TRUE(l.downloads.artifact);
         EXPECT_EQ(l.downloads.artifact->url, "main");
         const Artifact &native = l.downloads.classifiers.at("natives-linux");
         EXPECT_EQ(native.path, "p");
         EXPECT_EQ(native.sha1, "s");
         EXPECT_EQ(native.size, 3u);
         EXPECT_EQ(native.url, "u");
       }},
      {R"({"name":"n","downloads":[null]})", nullptr,
       [](const Library &l) { EXPECT_TRUE(l.downloads.classifiers.empty()); }},
      {R"({"name":"n","downloads":[]})",
       "invalid length 0, expected struct LibraryDownloads with 2 elements"},
      {R"({"name":"n","rules":[{"action":"allow","os":{"name":"linux"}}]})", nullptr,
       [](const Library &l) {
         ASSERT_EQ(l.rules.size(), 1u);
         EXPECT_EQ(l.rules[0].action, "allow");
         EXPECT_EQ(l.rules[0].os->name, "linux");
       }},
      {R"(true)", "invalid type: boolean `true`, expected struct Library"},
  };
  run_cases<Library>(cases, read_both<Library>);
}

TEST(LibraryRecord, ListReaderRefusesAnythingButAnArray) {
  // A lone library object is not treated as a list of one.
  auto out = read_both<std::vector<Library>>(R"({"name":"n"})");
  EXPECT_EQ(out.message, "invalid type: map, expected a sequence");
  out = read_both<std::vector<Library>>(R"([{"name":"a"},{"name":"b"}])");
  ASSERT_TRUE(out.value);
  ASSERT_EQ(out.value->size(), 2u);
  EXPECT_EQ((*out.value)[1].name, "b");
  // One bad element fails the whole read, and the valid library before it is not handed back as a
  // partial list.
  out = read_both<std::vector<Library>>(R"([{"name":"a"},{}])");
  EXPECT_EQ(out.message, "missing field `name`");
}

TEST(RuleRecord, ReadsByTheFieldTable) {
  // The action must be a string, but its wording is not checked here. Values under features must
  // be booleans, so the number 1 is refused.
  const std::vector<Case<Rule>> cases = {
      {R"({"action":"allow"})", nullptr,
       [](const Rule &r) {
         EXPECT_EQ(r.action, "allow");
         EXPECT_FALSE(r.os);
         EXPECT_FALSE(r.features);
       }},
      {R"(["allow",null,null])", nullptr,
       [](const Rule &r) {
         // Positional form needs the nulls spelled out: ["allow"] alone is an error, since os and
         // features have no default when an element is missing.
         EXPECT_EQ(r.action, "allow");
         EXPECT_FALSE(r.os);
         EXPECT_FALSE(r.features);
       }},
      {R"({"os":{}})", "missing field `action`"},
      {R"({"action":"allow","os":null,"os":{}})", "duplicate field `os`"},
      {R"(["allow"])", "invalid length 1, expected struct Rule with 3 elements"},
      {R"(["allow",null,null,null])", "trailing characters"},
      {R"("allow")", "invalid type: string \"allow\", expected struct Rule"},
      {R"({"action":5})", "invalid type: integer `5`, expected a string"},
      {R"({"action":"allow","features":{"a":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"action":"allow","features":[]})", "invalid type: sequence, expected a map"},
      {R"({"action":"allow","features":{"a":true,"a":false}})", nullptr,
       [](const Rule &r) { EXPECT_EQ(r.features->at("a"), false); }},
      {R"({"action":"allow","comment":{"x":[1,2]},"os":{"name":"linux","build":[{}]}})", nullptr,
       [](const Rule &r) {
         // The comment key in the rule and the build key in os are both unknown, and each is
         // skipped with its nested value.
         ASSERT_TRUE(r.os);
         EXPECT_EQ(r.os->name, "linux");
       }},
      {R"({"action":"allow","os":["linux","^6\\.",null]})", nullptr,
       [](const Rule &r) {
         EXPECT_EQ(r.os->name, "linux");
         // In the raw literal the pattern has two backslashes, which JSON unescapes to one; the
         // ordinary literal on this line also yields one, so both sides are ^6\. in memory.
         EXPECT_EQ(r.os->version, "^6\\.");
         EXPECT_FALSE(r.os->arch);
       }},
      {R"({"action":"allow","os":["linux"]})",
       "invalid length 1, expected struct OsRule with 3 elements"},
      {R"({"action":"allow","os":{"arch":"x86","arch":null}})", "duplicate field `arch`"},
      {R"({"action":"allow","os":"linux"})",
       "invalid type: string \"linux\", expected struct OsRule"},
  };
  run_cases<Rule>(cases, read_both<Rule>);
}

// Reads rules from an already parsed value, where no line or column is known, so what() must equal
// the bare message with nothing appended.
TEST(RuleRecord, FromAParsedValueCarriesNoPosition) {
  EXPECT_EQ(read_rule_list(Json::parse(R"([{"action":"allow"}])")).size(), 1u);
  // A null message marks a row that must be read without an error.
  struct Row {
    const char *value;
    const char *message;
  };
  // A surplus element is reported differently here. The parsed array has a known length, so the
  // error names 4, while the text readers report "trailing characters" for the same array.
  const Row rows[] = {
      {R"([{"action":"allow","os":null,"features":null,"extra":1}])", nullptr},
      {R"([["allow",null,null,1]])", "invalid length 4, expected fewer elements in array"},
      {R"([["allow"]])", "invalid length 1, expected struct Rule with 3 elements"},
      {R"([{}])", "missing field `action`"},
      {R"({"action":"allow"})", "invalid type: map, expected a sequence"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.value);
    try {
      read_rule_list(Json::parse(row.value));
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(row.message, nullptr);
    } catch (const json::ReadError &error) {
      // If a row meant to succeed throws, this ends the test and prints the unexpected error,
      // instead of comparing its text with a null pointer.
      ASSERT_NE(row.message, nullptr) << error.what();
      EXPECT_STREQ(error.what(), row.message);
    }
  }
}

} // namespace
} // namespace tolva::install
