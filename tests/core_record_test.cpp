/*
 * Pins down how JSON text becomes a struct and how a struct becomes text again. Each struct has a
 * json_record that ties its members to keys; read and from_json fill a struct through it, and
 * write and to_json go the other way. Most tests are tables that pair a document with either the
 * record written back or the exact failure text, so wording, line and column are all part of what
 * is checked. Many tables go through read_every_way, which demands the same outcome from the
 * buffer reader and from the stream reader. The order of fields in a record matters, because it
 * sets the written key order and the positions of the array form.
 */
#include "core/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolva::json {
namespace {

// A record set shaped like a game version file, written back with absent
// optionals left out so that a row's expected result stays short.
struct Artifact {
  std::optional<std::string> path;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::string url;
};

// The order of the fields is also the order of the array form: ["p",null,3,"u"] gives path "p", no
// sha1, size 3 and url "u". Moving a field here changes that meaning as well as the written key
// order.
const Record<Artifact> &json_record(Tag<Artifact>) {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const Record<Artifact> record{
      "Artifact", optional("path", &Artifact::path).omit_if_absent(),
      optional("sha1", &Artifact::sha1).omit_if_absent(),
      optional("size", &Artifact::size).omit_if_absent(), required("url", &Artifact::url)};
  return record;
}

// All four members are optional, so {} is a valid value and is written back as {}. An empty array
// is refused, because an optional() field may not be left off the end of the array form: []
// already lacks position 0, which gives "invalid length 0, expected struct Downloads with 4
// elements".
struct Downloads {
  std::optional<Artifact> client;
  std::optional<Artifact> client_mappings;
  std::optional<Artifact> server;
  std::optional<Artifact> server_mappings;
};

const Record<Downloads> &json_record(Tag<Downloads>) {
  static const Record<Downloads> record{
      "Downloads", optional("client", &Downloads::client).omit_if_absent(),
      optional("client_mappings", &Downloads::client_mappings).omit_if_absent(),
      optional("server", &Downloads::server).omit_if_absent(),
      optional("server_mappings", &Downloads::server_mappings).omit_if_absent()};
  return record;
}

struct AssetIndexRef {
  std::string id;
  std::optional<std::string> sha1;
  // Holds the full 64-bit range. 18446744073709551615 is read and written back digit for digit;
  // one more no longer fits an integer, is taken as the floating point 1.8446744073709552e19 and
  // fails on its type. A value of -5 is still an integer, so it fails as an invalid value instead.
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> totalSize;
  std::string url;
};

// Missing required keys are reported in the order given here and not in the order of the document.
// With {"sha1":"s"} both id and url are missing, and the message names id.
const Record<AssetIndexRef> &json_record(Tag<AssetIndexRef>) {
  static const Record<AssetIndexRef> record{
      "AssetIndexRef",
      required("id", &AssetIndexRef::id),
      optional("sha1", &AssetIndexRef::sha1).omit_if_absent(),
      optional("size", &AssetIndexRef::size).omit_if_absent(),
      optional("totalSize", &AssetIndexRef::totalSize).omit_if_absent(),
      required("url", &AssetIndexRef::url)};
  return record;
}

struct JavaVersion {
  std::optional<std::string> component;
  // The 32-bit limit is checked after the number has been read as an integer, so 4294967295 passes
  // and 4294967296 is an "invalid value". Numbers written with a fraction or an exponent are
  // floating point even when whole: 1e3 is refused as `1000.0`. So is -0, which is read as `-0.0`
  // to keep its sign.
  std::optional<std::uint32_t> majorVersion;
};

// Both fields are optional(), so {} is accepted but a short array is not: ["java-runtime-gamma"]
// ends before position 1 and fails with "invalid length 1, expected struct JavaVersion with 2
// elements".
const Record<JavaVersion> &json_record(Tag<JavaVersion>) {
  static const Record<JavaVersion> record{
      "JavaVersion", optional("component", &JavaVersion::component).omit_if_absent(),
      optional("majorVersion", &JavaVersion::majorVersion).omit_if_absent()};
  return record;
}

struct Arguments {
  // The elements stay raw JSON because one list may mix kinds, as in
  // ["--demo",{"rules":[],"value":"a"},7], and has to be written back unchanged.
  std::vector<Json> game;
  std::vector<Json> jvm;
};

// With both lists defaulted, {} and [] are equally valid and give two empty lists, written as
// "game":[],"jvm":[]. A missing key falls back to the default, but null does not: for a vector it
// fails with "expected a sequence".
const Record<Arguments> &json_record(Tag<Arguments>) {
  static const Record<Arguments> record{"Arguments", defaulted("game", &Arguments::game),
                                        defaulted("jvm", &Arguments::jvm)};
  return record;
}

struct Library {
  std::string name;
  // An absent map and an empty one are different values here. The field is left out only when the
  // optional is empty, so "natives":{} comes back as {}. Repeated keys inside the map are allowed
  // and the last one wins, unlike repeated keys of a record, which are an error.
  std::optional<std::map<std::string, std::string>> natives;
  std::optional<std::string> url;
};

// In the array form natives sits between name and url, so a library without natives needs a null
// there: ["b",null,"u"].
const Record<Library> &json_record(Tag<Library>) {
  static const Record<Library> record{"Library", required("name", &Library::name),
                                      optional("natives", &Library::natives).omit_if_absent(),
                                      optional("url", &Library::url).omit_if_absent()};
  return record;
}

struct Version {
  std::string id;
  std::optional<std::string> inheritsFrom;
  std::optional<std::string> mainClass;
  std::optional<std::string> minecraftArguments;
  std::optional<Arguments> arguments;
  std::vector<Library> libraries;
  std::optional<AssetIndexRef> assetIndex;
  std::optional<std::string> assets;
  // Not an optional, so it is written even when nothing was read, as {}. For the same reason null
  // is refused here, while it simply means absent for the optional members around it.
  Downloads downloads;
  std::optional<JavaVersion> javaVersion;
  std::optional<std::string> type;
  // Kept as raw JSON of whatever kind: an object, a text or a number comes back as it was. A null
  // leaves the optional empty. A key repeated inside it keeps its first place and takes the last
  // value, so {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
  std::optional<Json> logging;
};

// Twelve fields, and their order is what the array form rows rely on. Since id takes position 0,
// the third element of ["x",null,"Main",...] is mainClass. Adding or moving a field changes the
// written key order, those rows and the "12 elements" in their messages.
const Record<Version> &json_record(Tag<Version>) {
  static const Record<Version> record{
      "Version",
      required("id", &Version::id),
      optional("inheritsFrom", &Version::inheritsFrom).omit_if_absent(),
      optional("mainClass", &Version::mainClass).omit_if_absent(),
      optional("minecraftArguments", &Version::minecraftArguments).omit_if_absent(),
      optional("arguments", &Version::arguments).omit_if_absent(),
      defaulted("libraries", &Version::libraries),
      optional("assetIndex", &Version::assetIndex).omit_if_absent(),
      optional("assets", &Version::assets).omit_if_absent(),
      defaulted("downloads", &Version::downloads),
      optional("javaVersion", &Version::javaVersion).omit_if_absent(),
      optional("type", &Version::type).omit_if_absent(),
      optional("logging", &Version::logging).omit_if_absent()};
  return record;
}

// Feeds a document to the stream reader `step` bytes at a time, so every
// token boundary falls at a chunk boundary somewhere.
Pull trickle(std::string_view document, std::size_t step) {
  // The position is shared by pointer because a lambda's own copies are const when it is called,
  // and because a copy of the returned function then carries on from the same place instead of
  // starting over.
  auto at = std::make_shared<std::size_t>(0);
  // Only a view of the document is captured, so the text must outlive the returned function.
  return [document, step, at](char *buffer, std::size_t capacity) {
    // The smallest of the chunk size, the room in the buffer and what is left. With 10 bytes,
    // steps of 3 and enough room the calls return 3, 3, 3, 1 and then 0, which tells the reader
    // that the document has ended.
    std::size_t n = std::min({step, capacity, document.size() - *at});
    std::copy_n(document.data() + *at, n, buffer);
    *at += n;
    return n;
  };
}

// The record written back, or the exact failure text.
template <class T> std::string outcome(const std::function<T()> &read) {
  // Reading and writing both happen inside the try, so a table can hold successes and failures
  // side by side. An exception that is not a ReadError is let through and fails the test, since it
  // is not an outcome a row may expect.
  try {
    return write(read());
  } catch (const ReadError &error) {
    return error.what();
  }
}

// Reads `document` through the buffer reader and through the stream reader in
// chunks of 1, 2, 3 and 4096 bytes; all must agree, and the agreed outcome is
// returned.
template <class T> std::string read_every_way(std::string_view document) {
  // The type is given explicitly because it cannot be deduced from a lambda passed as a
  // std::function.
  std::string from_buffer = outcome<T>([&] { return read<T>(document); });
  // Steps of 1, 2 and 3 cut escapes, numbers and multi-byte characters at different places, which
  // is where a stream reader can lose its state or miscount a column. The last step is longer than
  // the documents in the tables, so it covers the case without such cuts.
  for (std::size_t step : {1, 2, 3, 4096}) {
    std::string from_stream = outcome<T>([&] {
      TextInput in(trickle(document, step), step);
      // Starts from the member initialisers, because keys missing from the document leave the
      // members as they are.
      T out{};
      read_value(in, out);
      // Must follow the value: read_value stops at its end, and this call is what turns leftovers
      // such as the second object in {"id":"x"} {"id":"y"} into "trailing characters".
      in.finish();
      return out;
    });
    // Does not stop at the first mismatch, so one run shows which chunk sizes disagree with the
    // buffer reader.
    EXPECT_EQ(from_stream, from_buffer) << "stream in chunks of " << step << ": " << document;
  }
  return from_buffer;
}

struct Row {
  std::string doc;
  // A result starting with "{" is the record written back; anything else is
  // the exact failure text.
  std::string expected;
};

// What a Version with nothing but an id looks like when written. libraries and downloads appear
// because they are defaulted without an omit option; the absent optionals are dropped.
const std::string id_only = R"({"id":"x","libraries":[],"downloads":{}})";

// Gives balanced lists inside one another: nested(2) is "[[]]". The innermost one is empty, so the
// depth equals the argument.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The columns follow one rule: they count the bytes consumed so far on the current line. A scalar
// is consumed before it is judged, so true in {"id":true} is reported at its last letter, column
// 10. A list or an object is not entered when the type is wrong, so {"id":{"a":1}} gives column 6,
// the colon before the brace. A line break sets the count back to 0.
TEST(RecordReader, VersionFileRules) {
  // Unknown keys and kept values are held to different rules. A skipped value must be well-formed,
  // but 1e999, a repeated key and a stray \xC3 byte pass because nothing is stored. A raw value
  // under logging is converted, so 1e400 there is "number out of range". In the nesting rows the
  // outer object counts as a level: 14 bytes come before the brackets of the z row, so the 127th
  // bracket is level 128 and fails at column 14 + 127 = 141.
  const std::vector<Row> rows = {
      // Present, absent and null.
      {R"({"id":"x"})", id_only},
      {R"({"id":""})", R"({"id":"","libraries":[],"downloads":{}})"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"x","mainClass":null})", id_only},
      {R"({"id":"x","arguments":null})", id_only},
      {R"({"id":"x","logging":null})", id_only},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","mainClass":null,"mainClass":"M"})",
       "duplicate field `mainClass` at line 1 column 38"},
      {R"({"id":"a","id" : "b"})", "duplicate field `id` at line 1 column 15"},
      {R"({"id":"x","libraries":null})",
       "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"id":"x","downloads":null})",
       "invalid type: null, expected struct Downloads at line 1 column 26"},
      {R"({"id":"x","downloads":[]})",
       "invalid length 0, expected struct Downloads with 4 elements at line 1 column 24"},
      {R"({"id":"x","arguments":{"game":null}})",
       "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":{"a":1}})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":["a"]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"ID":"x","Id":"y","id":"z"})", R"({"id":"z","libraries":[],"downloads":{}})"},

      // Unknown keys are skipped, whatever they hold, but must be well-formed.
      {R"({"x":[[{"a":[1,-2.5e3,"s\n\u00e9",true,false,null,{}]}]],"id":"x","y":{}})", id_only},
      {R"({"id":"x","z":{"a":1,"a":2}})", id_only},
      {R"({"id":"x","z":[1,}})", "expected value at line 1 column 18"},
      {R"({"id":"x","z":{"a":1,}})", "key must be a string at line 1 column 22"},
      {R"({"id":"x","z":[1 2]})", "expected `,` or `]` at line 1 column 18"},
      {R"({"id":"x","z":tru})", "expected ident at line 1 column 18"},
      {R"({"id":"x","z":01})", "invalid number at line 1 column 16"},
      {R"({"id":"x","z":"\q"})", "invalid escape at line 1 column 17"},
      {"{\"id\":\"x\",\"z\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a "
                                        "string at line 1 column 17"},
      {R"({"id":"x","z":1e999})", id_only},

      // Nested records and lists of raw values.
      {R"({"id":"x","arguments":{}})",
       R"({"id":"x","arguments":{"game":[],"jvm":[]},"libraries":[],"downloads":{}})"},
      {R"({"id":"x","arguments":[]})",
       R"({"id":"x","arguments":{"game":[],"jvm":[]},"libraries":[],"downloads":{}})"},
      {R"({"id":"x","arguments":{"game":["--demo",{"rules":[],"value":"a"},7]}})",
       R"({"id":"x","arguments":{"game":["--demo",{"rules":[],"value":"a"},7],"jvm":[]},)"
       R"("libraries":[],"downloads":{}})"},
      {R"({"id":"x","logging":{"client":{"argument":"-D"}}})",
       R"({"id":"x","libraries":[],"downloads":{},"logging":{"client":{"argument":"-D"}}})"},
      {R"({"id":"x","logging":"text"})",
       R"({"id":"x","libraries":[],"downloads":{},"logging":"text"})"},
      {R"({"id":"x","logging":-12})", R"({"id":"x","libraries":[],"downloads":{},"logging":-12})"},
      {R"({"id":"x","logging":{"a":1,"b":2,"a":3}})",
       R"({"id":"x","libraries":[],"downloads":{},"logging":{"a":3,"b":2}})"},
      {R"({"id":"x","logging":[1,]})", "trailing comma at line 1 column 24"},
      {R"({"id":"x","logging":{"a":1,}})", "trailing comma at line 1 column 28"},
      {R"({"id":"x","logging":1e400})", "number out of range at line 1 column 25"},
      {R"({"id":"x","libraries":[{"name":"a:b:1","natives":{"linux":"n1","linux":"n2"}}]})",
       R"({"id":"x","libraries":[{"name":"a:b:1","natives":{"linux":"n2"}}],"downloads":{}})"},
      {R"({"id":"x","libraries":[{"name":"a","natives":{}}]})",
       R"({"id":"x","libraries":[{"name":"a","natives":{}}],"downloads":{}})"},
      {R"({"id":"x","libraries":[{"name":"a","natives":{"linux":null}}]})",
       "invalid type: null, expected a string at line 1 column 58"},
      {R"({"id":"x","libraries":[{"name":"a","natives":[]}]})",
       "invalid type: sequence, expected a map at line 1 column 45"},
      {R"({"id":"x","libraries":[{"name":"a"},{"url":"u"}]})",
       "missing field `name` at line 1 column 47"},
      {R"({"id":"x","libraries":[{"name":"a"},]})", "trailing comma at line 1 column 37"},

      // Integers.
      {R"({"id":"x","javaVersion":{"majorVersion":4294967295}})",
       R"({"id":"x","libraries":[],"downloads":{},"javaVersion":{"majorVersion":4294967295}})"},
      {R"({"id":"x","javaVersion":{"majorVersion":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
      {R"({"id":"x","javaVersion":{"majorVersion":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {R"({"id":"x","javaVersion":{"majorVersion":17.5}})",
       "invalid type: floating point `17.5`, expected u32 at line 1 column 44"},
      {R"({"id":"x","javaVersion":{"majorVersion":1e3}})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 43"},
      {R"({"id":"x","javaVersion":{"majorVersion":-0}})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 42"},
      {R"({"id":"x","javaVersion":{"majorVersion":"17"}})",
       "invalid type: string \"17\", expected u32 at line 1 column 44"},
      {R"({"id":"x","assetIndex":{"id":"i","url":"u","size":0}})",
       R"({"id":"x","libraries":[],"assetIndex":{"id":"i","size":0,"url":"u"},"downloads":{}})"},
      {R"({"id":"x","assetIndex":{"id":"i","url":"u","size":18446744073709551615}})",
       R"({"id":"x","libraries":[],"assetIndex":{"id":"i","size":18446744073709551615,"url":"u"},)"
       R"("downloads":{}})"},
      {R"({"id":"x","assetIndex":{"id":"i","url":"u","size":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 70"},
      {R"({"id":"x","assetIndex":{"id":"i","url":"u","size":-5}})",
       "invalid value: integer `-5`, expected u64 at line 1 column 52"},

      // Missing keys of nested records, in position order.
      {R"({"id":"x","assetIndex":{"id":"i"}})", "missing field `url` at line 1 column 33"},
      {R"({"id":"x","assetIndex":{"sha1":"s"}})", "missing field `id` at line 1 column 35"},
      {R"({"id":"x","downloads":{"client":{"url":"c"},"extra":[1]}})",
       R"({"id":"x","libraries":[],"downloads":{"client":{"url":"c"}}})"},

      // Array forms.
      {R"(["x",null,"Main",null,null,[],null,null,{},{"majorVersion":8},"release",null])",
       R"({"id":"x","mainClass":"Main","libraries":[],"downloads":{},)"
       R"("javaVersion":{"majorVersion":8},"type":"release"})"},
      {R"(["x",null,null,null,null])",
       "invalid length 6, expected struct Version with 12 elements at line 1 column 25"},
      {R"(["x",null,null,null,null,[],null,null,{},null,null,null,1])",
       "trailing characters at line 1 column 57"},
      {R"(["x",null,null,null,null,[],null,null,{},null,null,null,])",
       "trailing comma at line 1 column 57"},
      {R"({"id":"x","javaVersion":["java-runtime-gamma"]})",
       "invalid length 1, expected struct JavaVersion with 2 elements at line 1 column 46"},
      {R"({"id":"x","assetIndex":["i",null,null,null,"u"]})",
       R"({"id":"x","libraries":[],"assetIndex":{"id":"i","url":"u"},"downloads":{}})"},
      {R"({"id":"x","downloads":{"client":["p",null,3,"u"]}})",
       R"({"id":"x","libraries":[],"downloads":{"client":{"path":"p","size":3,"url":"u"}}})"},

      // The document as a whole.
      {R"("x")", "invalid type: string \"x\", expected struct Version at line 1 column 3"},
      {R"(5)", "invalid type: integer `5`, expected struct Version at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct Version at line 1 column 4"},
      {" \t\r\n {\"id\":\"x\"} \n\t ", id_only},
      {R"({"id":"x"} {"id":"y"})", "trailing characters at line 1 column 12"},
      {R"({"id":"x"}x)", "trailing characters at line 1 column 11"},
      {"\xEF\xBB\xBF{\"id\":\"x\"}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"id":"x")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"x",)", "EOF while parsing a value at line 1 column 10"},
      {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
      {R"({"id")", "EOF while parsing an object at line 1 column 5"},
      {R"({"id":"x)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"x","libraries":[)", "EOF while parsing a list at line 1 column 23"},
      {R"({"id":"x","z":[)", "EOF while parsing a list at line 1 column 15"},
      {R"({"id":"x","z":{)", "EOF while parsing an object at line 1 column 15"},
      {R"({"id":"x","z":1.)", "invalid number at line 1 column 16"},
      {R"({"id":"x","logging":1.)", "EOF while parsing a value at line 1 column 22"},
      {R"({"id":"x","logging":1e)", "EOF while parsing a value at line 1 column 22"},
      {R"({"id":"x","logging":-)", "EOF while parsing a value at line 1 column 21"},
      {R"({"id":"x","logging":-x})", "invalid number at line 1 column 22"},
      {R"({"id":"x","logging":1.e5})", "invalid number at line 1 column 23"},
      {R"({"id":"x",})", "trailing comma at line 1 column 11"},
      {R"({"id":"x","libraries":[],})", "trailing comma at line 1 column 26"},
      {R"({"id" "x"})", "expected `:` at line 1 column 7"},
      {R"({id:"x"})", "key must be a string at line 1 column 2"},
      {R"({"id":"x" "y":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"x","mainClass":nul})", "expected ident at line 1 column 26"},
      {"{\n  \"id\": \"x\",\n  \"libraries\": 7\n}",
       "invalid type: integer `7`, expected a sequence at line 3 column 16"},
      {"{\n  \"id\": \"x\",\n  \"javaVersion\": {\n  }\n",
       "EOF while parsing an object at line 5 column 0"},
      {"{\n\"id\":\"x\",\n\"type\":nu\nll}", "expected ident at line 4 column 0"},
      {"{\n}", "missing field `id` at line 2 column 1"},

      // Texts.
      {R"({"id":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00z"})",
       "{\"id\":\"a\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80z\",\"libraries\":[],"
       "\"downloads\":{}}"},
      {R"({"id":"\u0001"})", R"({"id":"\u0001","libraries":[],"downloads":{}})"},
      {R"({"id":"\ude00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"\ud83dx"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud83d\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"id":"\u12g4"})", "invalid escape at line 1 column 12"},
      {"{\"id\":\"\xC3\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"x\",\"z\":\"\xC3\"}", id_only},
      {"{\"id\":\"caf\xC3\xA9\"}", "{\"id\":\"caf\xC3\xA9\",\"libraries\":[],\"downloads\":{}}"},
      {"{\"id\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at "
                            "line 2 column 0"},

      // Nesting: 127 levels read, the 128th fails, whatever holds it.
      {R"({"id":"x","z":)" + nested(126) + "}", id_only},
      {R"({"id":"x","z":)" + nested(127) + "}", "recursion limit exceeded at line 1 column 141"},
      {R"({"id":"x","logging":)" + nested(126) + "}",
       R"({"id":"x","libraries":[],"downloads":{},"logging":)" + nested(126) + "}"},
      {R"({"id":"x","logging":)" + nested(127) + "}",
       "recursion limit exceeded at line 1 column 147"},
      {R"({"id":"x","arguments":{"game":)" + nested(125) + "}}",
       R"({"id":"x","arguments":{"game":)" + nested(125) +
           R"(,"jvm":[]},"libraries":[],"downloads":{}})"},
      {R"({"id":"x","arguments":{"game":)" + nested(126) + "}}",
       "recursion limit exceeded at line 1 column 156"},
  };
  // A mismatch is recorded and the loop goes on, with the document printed, so one broken rule
  // does not hide the others.
  for (const auto &row : rows) {
    EXPECT_EQ(read_every_way<Version>(row.doc), row.expected) << row.doc;
  }
}

TEST(RecordReader, StreamFailureKeepsItsOwnMessage) {
  int calls = 0;
  // Hands over one brace first, so the failure strikes while the reader is inside an object and
  // waiting for more. That is when it could be mistaken for the end of the document and reported
  // as bad JSON.
  Pull broken = [&calls](char *buffer, std::size_t) -> std::size_t {
    if (++calls == 1) {
      buffer[0] = '{';
      return 1;
    }
    throw Error("inflating entry: invalid block type");
  };
  // The handler for ReadError stands before the one for Error, so that a failure wrapped as a JSON
  // error is caught by the first and told apart.
  try {
    read_stream<Version>(broken);
    FAIL() << "no throw";
  } catch (const ReadError &) {
    FAIL() << "a stream failure is not a JSON failure";
  } catch (const Error &error) {
    EXPECT_STREQ(error.what(), "inflating entry: invalid block type");
  }
}

TEST(RecordReader, ReadErrorKeepsMessageAndPositionApart) {
  try {
    read<Version>("{\n\"id\": 1}");
    FAIL() << "no throw";
  } catch (const ReadError &error) {
    EXPECT_EQ(error.message(), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(error.line(), 2u);
    EXPECT_EQ(error.column(), 7u);
  }
}

// Every plain document (a request body, an answer, a file) is parsed with
// the nesting bounded while it is read, so no depth reaches the stack.
TEST(DocumentParse, NestingIsBoundedWhileReadingAndValuesKeepTheirShape) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 opening and 127 closing brackets make 254 characters, so the size alone shows that no
  // level was lost at the deepest allowed nesting.
  EXPECT_EQ(parse(nested(127)).dump().size(), 254u);
  struct Row {
    std::string document;
    std::string failure;
  };
  // The limit must trip at the 128th level however much follows: 100,000 brackets, closed or not,
  // fail at the same column as 128. In the row that starts with {"a": the object is level 1 and
  // takes 5 bytes, so the 127th bracket is the one too many, at column 5 + 127 = 132.
  const Row rows[] = {
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {nested(100'000), "recursion limit exceeded at line 1 column 128"},
      {std::string(100'000, '['), "recursion limit exceeded at line 1 column 128"},
      {R"({"a":)" + std::string(200'000, '['), "recursion limit exceeded at line 1 column 132"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Row &row : rows) {
    try {
      parse(row.document);
      // Adds a failure without leaving the loop, so the remaining rows still run. The document is
      // cut to 40 characters because some rows are hundreds of thousands long.
      ADD_FAILURE() << "no failure for " << row.document.substr(0, 40);
    } catch (const ReadError &error) {
      EXPECT_EQ(std::string(error.what()), row.failure) << row.document.substr(0, 40);
    }
    // The variant that does not throw has to refuse the same documents, marking the result as
    // discarded.
    EXPECT_TRUE(parse_or_discarded(row.document).is_discarded());
  }
  // Values as the program always read them: key order, repeated keys keeping
  // the first place and the last value, numbers of every kind.
  EXPECT_EQ(parse(R"({"b":1,"a":[true,null,-2,1.5,"\u00e9"],"b":3})").dump(),
            R"({"b":3,"a":[true,null,-2,1.5,"é"]})");
  // Past 16 members repeats are found through an index; the rule is the same.
  std::string many = "{";
  std::string kept = "{";
  // Builds 20 different keys, enough to pass the 16 members named above. Of the two repeated
  // later, k3 was added before that point and k19 after it, so the index must know the early
  // members as well as the late ones.
  for (int k = 0; k < 20; ++k) {
    many += fmt::format(R"("k{}":{},)", k, k);
    // The expected text keeps k3 and k19 in their first places but with the later values, 30 and
    // 190.
    kept += fmt::format(R"("k{}":{},)", k, k == 3 ? 30 : k == 19 ? 190 : k);
  }
  many += R"("k3":30,"k19":190})";
  // Turns the comma left by the loop into the closing brace. The other text needs its comma,
  // because the repeated members follow it.
  kept.back() = '}';
  EXPECT_EQ(parse(many).dump(), kept);
}

// A parsed value (a command argument) follows the same rules, without positions.
TEST(RecordReader, ParsedValueRules) {
  struct ValueRow {
    const char *value;
    const char *expected;
  };
  // The messages are those of the text reader with the position left off, with one difference. The
  // length of a parsed list is known at once, so ["j",8,9] is an "invalid length 3, expected fewer
  // elements in array", where the text reader meets the extra element and reports trailing
  // characters.
  const ValueRow rows[] = {
      {R"({"id":"x","mainClass":null})", R"({"id":"x","libraries":[],"downloads":{}})"},
      {R"({})", "missing field `id`"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","libraries":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"x","javaVersion":{"majorVersion":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","javaVersion":{"majorVersion":1e3}})",
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"id":"x","javaVersion":["j"]})",
       "invalid length 1, expected struct JavaVersion with 2 elements"},
      {R"({"id":"x","javaVersion":["j",8,9]})",
       "invalid length 3, expected fewer elements in array"},
      {R"(["x",null,null,null,null])",
       "invalid length 6, expected struct Version with 12 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct Version"},
      {R"({"id":"x","logging":{"b":1,"a":[true]}})",
       R"({"id":"x","libraries":[],"downloads":{},"logging":{"b":1,"a":[true]}})"},
  };
  for (const auto &row : rows) {
    // Parsed outside the try, so a syntax slip in a row's own text ends the test with an exception
    // instead of being compared with the expected message.
    auto value = Json::parse(row.value);
    std::string got;
    try {
      got = write(from_json<Version>(value));
    } catch (const ReadError &error) {
      got = error.what();
    }
    EXPECT_EQ(got, row.expected) << row.value;
  }
}

// A record written for the front end: every key, absent optionals as null.
struct Link {
  std::string platform;
  std::string url;
};

const Record<Link> &json_record(Tag<Link>) {
  // The name given here is the one used in messages, "expected struct PartnerLink with 2
  // elements", and it need not match the C++ type.
  static const Record<Link> record{"PartnerLink", required("platform", &Link::platform),
                                   required("url", &Link::url)};
  return record;
}

struct Partner {
  std::int64_t id = 0;
  std::string name;
  // Declared with defaulted() although it is an optional, which shows in the array form: it may be
  // left off the end, while score, declared with optional(), may not. Both accept null, and both
  // are written as null when empty.
  std::optional<std::string> tagline;
  std::vector<Link> links;
  std::optional<double> score;
  bool featured = false;
};

const Record<Partner> &json_record(Tag<Partner>) {
  static const Record<Partner> record{"Partner",
                                      required("id", &Partner::id),
                                      required("name", &Partner::name),
                                      defaulted("tagline", &Partner::tagline),
                                      defaulted("links", &Partner::links),
                                      optional("score", &Partner::score),
                                      defaulted("featured", &Partner::featured)};
  return record;
}

TEST(RecordReader, PartnerShapedRules) {
  // The short array [1,"n"] shows how the reported length is found. Positions 2 and 3, tagline and
  // links, may be missing, so the first gap that counts is score at position 4, hence "invalid
  // length 4" for a list of two. The id rows sit on the edge of the signed range: the lowest value
  // passes, and one above the highest is an invalid value. A whole number read into score is
  // written as 2.0, since the member is a double.
  const std::vector<Row> rows = {
      {R"({"id":-9223372036854775808,"name":"n","score":null})",
       R"({"id":-9223372036854775808,"name":"n","tagline":null,"links":[],"score":null,)"
       R"("featured":false})"},
      {R"({"id":9223372036854775808,"name":"n"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {R"({"id":1,"name":"n","featured":null})",
       "invalid type: null, expected a boolean at line 1 column 34"},
      {R"({"id":1,"name":"n","score":2})",
       R"({"id":1,"name":"n","tagline":null,"links":[],"score":2.0,"featured":false})"},
      {R"({"id":1,"name":"n","links":[{"platform":"p"}]})",
       "missing field `url` at line 1 column 44"},
      {R"({"id":1,"name":"n","links":{}})",
       "invalid type: map, expected a sequence at line 1 column 27"},
      {R"({"id":1,"name":"n","links":[["p","u"]],"score":0.25})",
       R"({"id":1,"name":"n","tagline":null,"links":[{"platform":"p","url":"u"}],"score":0.25,)"
       R"("featured":false})"},
      {R"({"id":1,"name":"n","links":[["p"]]})",
       "invalid length 1, expected struct PartnerLink with 2 elements at line 1 column 33"},
      // Defaulted optionals may be left off the end of the array form; a plain
      // optional may not.
      {R"([1,"n"])",
       "invalid length 4, expected struct Partner with 6 elements at line 1 column 7"},
      {R"([1,"n",null,[],7])",
       R"({"id":1,"name":"n","tagline":null,"links":[],"score":7.0,"featured":false})"},
      {R"([1,"n","t",[],null,true])",
       R"({"id":1,"name":"n","tagline":"t","links":[],"score":null,"featured":true})"},
      {R"({"id":1,"name":"n","score":"high"})",
       "invalid type: string \"high\", expected f64 at line 1 column 33"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(read_every_way<Partner>(row.doc), row.expected) << row.doc;
  }
}

// A record whose field may come as a text or as an object holding the text.
struct Mod {
  std::string author;
};

struct Author {
  std::string name;
};

const Record<Author> &json_record(Tag<Author>) {
  static const Record<Author> record{"Author", required("name", &Author::name)};
  return record;
}

const Record<Mod> &json_record(Tag<Mod>) {
  static const Record<Mod> record{
      "Mod", required("author", &Mod::author).read_with([](Input &in, std::string &out) {
        // Looking at the kind consumes nothing, so the branch taken can still read the value from
        // its start.
        if (in.peek() == Kind::object) {
          Author author;
          // Goes through the Author record, so its rules hold: unknown keys are skipped and a
          // missing name fails. {"name":"bob","id":3} leaves "bob" in the member, and the text
          // form is what gets written back.
          read_value(in, author);
          out = author.name;
        } else if (in.peek() == Kind::string) {
          read_value(in, out);
        } else {
          in.fail_type("a string or struct Author");
        }
      })};
  return record;
}

TEST(RecordReader, CustomFieldReader) {
  const std::vector<Row> rows = {
      {R"({"author":"ann"})", R"({"author":"ann"})"},
      {R"({"author":{"name":"bob","id":3}})", R"({"author":"bob"})"},
      {R"({"author":{"id":3}})", "missing field `name` at line 1 column 18"},
      {R"({"author":4})", "invalid type: integer `4`, expected a string or struct Author at line "
                          "1 column 11"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(read_every_way<Mod>(row.doc), row.expected) << row.doc;
  }
}

// A derived field is written but never read; a private one is read but never
// written.
struct Server {
  std::uint64_t id = 0;
  std::string name;
  std::string token;
  bool joinable = false;
};

// The array form counts only the fields that are read. joinable is written but not read, so
// messages speak of 3 elements and a fourth one counts as trailing characters.
const Record<Server> &json_record(Tag<Server>) {
  static const Record<Server> record{"Server", required("id", &Server::id),
                                     defaulted("name", &Server::name),
                                     defaulted("token", &Server::token).read_only(),
                                     defaulted("joinable", &Server::joinable).write_only()};
  return record;
}

TEST(RecordReader, WriteOnlyAndReadOnlyFields) {
  // A write-only key in the input is treated like an unknown one: "joinable":7 is no type error,
  // and true does not reach the member. A read-only key is still a full field for reading, so
  // repeating token is a duplicate.
  const std::vector<Row> rows = {
      {R"({"id":1,"name":"a","joinable":true,"token":"t"})",
       R"({"id":1,"name":"a","joinable":false})"},
      {R"({"id":1,"joinable":7})", R"({"id":1,"name":"","joinable":false})"},
      {R"({"id":1,"token":"t","token":"u"})", "duplicate field `token` at line 1 column 27"},
      {R"([])", "invalid length 0, expected struct Server with 3 elements at line 1 column 2"},
      {R"([2,"b","t"])", R"({"id":2,"name":"b","joinable":false})"},
      {R"([2,"b","t",true])", "trailing characters at line 1 column 12"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(read_every_way<Server>(row.doc), row.expected) << row.doc;
  }
  // The token does not appear in the written form, so the tables cannot show that it was read; the
  // member is checked directly.
  Server server = read<Server>(R"({"id":3,"token":"secret"})");
  EXPECT_EQ(server.token, "secret");
  // Set in code, because reading leaves this member at its initial value. The written value then
  // holds true for it and no token.
  server.joinable = true;
  EXPECT_EQ(to_json(server).dump(), R"({"id":3,"name":"","joinable":true})");
}

// Settings-shaped: every key defaulted, some defaults known only at run time,
// written pretty with its map in key order.
struct Prefs {
  bool fullscreen = true;
  std::uint32_t width = 854;
  std::uint32_t memoryMb = 0;
  std::string envVars;
  std::map<std::string, std::string> javaPaths;
  bool analytics = true;
};

// With every field defaulted, {} is a complete document, and an array may stop at any point:
// [false,1] sets the first two fields and leaves the rest.
const Record<Prefs> &json_record(Tag<Prefs>) {
  static const Record<Prefs> record{"Prefs",
                                    defaulted("fullscreen", &Prefs::fullscreen),
                                    defaulted("width", &Prefs::width),
                                    defaulted("memoryMb", &Prefs::memoryMb),
                                    defaulted("envVars", &Prefs::envVars),
                                    defaulted("javaPaths", &Prefs::javaPaths),
                                    defaulted("analytics", &Prefs::analytics)};
  return record;
}

// Both values differ from the member initialisers, 0 and an empty map, so a row shows whether a
// default came from the record passed in or from a fresh Prefs.
Prefs run_time_defaults() {
  Prefs prefs;
  prefs.memoryMb = 6144;
  prefs.javaPaths = {{"8", "/old/java"}};
  return prefs;
}

TEST(RecordReader, DefaultsComeFromTheInitialRecord) {
  // A map in the document replaces the default map and is not merged with it: once javaPaths is
  // given, the entry for "8" is gone. Of the two entries for "21" the last wins, and the result is
  // written in key order, "17" before "21".
  const std::vector<Row> rows = {
      {R"({})", R"({"fullscreen":true,"width":854,"memoryMb":6144,"envVars":"",)"
                R"("javaPaths":{"8":"/old/java"},"analytics":true})"},
      {R"({"width":1280,"javaPaths":{"21":"/b","17":"/a","21":"/c"}})",
       R"({"fullscreen":true,"width":1280,"memoryMb":6144,"envVars":"",)"
       R"("javaPaths":{"17":"/a","21":"/c"},"analytics":true})"},
      {R"([false,1])", R"({"fullscreen":false,"width":1,"memoryMb":6144,"envVars":"",)"
                       R"("javaPaths":{"8":"/old/java"},"analytics":true})"},
      {R"([true,1,2,"",{},true,null])", "trailing characters at line 1 column 22"},
      {R"({"memoryMb":4096.5})",
       "invalid type: floating point `4096.5`, expected u32 at line 1 column 18"},
      {R"({"javaPaths":{"17":7}})",
       "invalid type: integer `7`, expected a string at line 1 column 20"},
  };
  for (const auto &row : rows) {
    std::string got;
    try {
      // Reads the buffer directly, because read_every_way has no way to pass a starting record.
      got = write(read<Prefs>(row.doc, run_time_defaults()));
    } catch (const ReadError &error) {
      got = error.what();
    }
    EXPECT_EQ(got, row.expected) << row.doc;
  }
}

TEST(RecordWriter, PrettyLayout) {
  Prefs prefs;
  // An empty map stays on its line as {}, and the text ends without a line break.
  EXPECT_EQ(write(prefs, Layout::pretty), "{\n"
                                          "  \"fullscreen\": true,\n"
                                          "  \"width\": 854,\n"
                                          "  \"memoryMb\": 0,\n"
                                          "  \"envVars\": \"\",\n"
                                          "  \"javaPaths\": {},\n"
                                          "  \"analytics\": true\n"
                                          "}");
  prefs.envVars = "A=1\r\nB=\"2\"\\\x01\x7F\xC3\xA9";
  // The keys are compared as text, so "17" is written before "8" although the number is larger.
  prefs.javaPaths = {{"8", "/j8"}, {"17", "/j17"}};
  EXPECT_EQ(write(prefs, Layout::pretty),
            "{\n"
            "  \"fullscreen\": true,\n"
            "  \"width\": 854,\n"
            "  \"memoryMb\": 0,\n"
            "  \"envVars\": \"A=1\\r\\nB=\\\"2\\\"\\\\\\u0001\x7F\xC3\xA9\",\n"
            "  \"javaPaths\": {\n"
            "    \"17\": \"/j17\",\n"
            "    \"8\": \"/j8\"\n"
            "  },\n"
            "  \"analytics\": true\n"
            "}");
  // What was written reads back as the same record.
  EXPECT_EQ(write(read<Prefs>(write(prefs, Layout::pretty))), write(prefs));
}

TEST(RecordWriter, PrettyListsAndRawValues) {
  Version version;
  version.id = "1.0";
  // Places empty containers at different depths. They stay closed on one line, while a list with
  // content opens a line per element, indented by two more spaces at each level.
  version.arguments = Arguments{{"a", Json::object(), Json::array({1, Json::array()})}, {}};
  // The keys are not in alphabetical order, so the result also shows that raw objects keep their
  // own order.
  version.logging = Json::parse(R"({"n":null,"f":-1.5e-7,"big":1e300,"i":-3})");
  EXPECT_EQ(write(version, Layout::pretty), R"({
  "id": "1.0",
  "arguments": {
    "game": [
      "a",
      {},
      [
        1,
        []
      ]
    ],
    "jvm": []
  },
  "libraries": [],
  "downloads": {},
  "logging": {
    "n": null,
    "f": -1.5e-7,
    "big": 1e300,
    "i": -3
  }
})");
}

TEST(RecordWriter, ToJsonKeepsDeclaredKeyOrderAndNulls) {
  // tagline and score are left empty on purpose. Their fields have no omit option, so both must
  // appear as null in the value.
  Partner partner;
  partner.id = 7;
  partner.name = "p";
  partner.links = {{"twitch", "https://t.example/p"}};
  Json value = to_json(partner);
  EXPECT_EQ(value.dump(), R"({"id":7,"name":"p","tagline":null,"links":[{"platform":"twitch",)"
                          R"("url":"https://t.example/p"}],"score":null,"featured":false})");
  // Takes the record through a value and back. The records are compared by their written text, as
  // Partner has no comparison of its own.
  EXPECT_EQ(write(from_json<Partner>(value)), write(partner));
}

// Containers that say so are left out of the written form while empty; an
// empty one is still read, and a list without the option is always written.
struct Tagged {
  std::string id;
  std::vector<std::string> tags;
  std::vector<std::string> kept;
  std::map<std::string, std::string> labels;
  std::string note;
};

// omit_if_empty() looks at the content, for a list, a map or a text alike, where omit_if_absent()
// looks at whether an optional is set. The field kept has no such option and serves as the
// contrast: it is written as [] when empty.
const Record<Tagged> &json_record(Tag<Tagged>) {
  static const Record<Tagged> record{"Tagged",
                                     required("id", &Tagged::id),
                                     defaulted("tags", &Tagged::tags).omit_if_empty(),
                                     defaulted("kept", &Tagged::kept),
                                     defaulted("labels", &Tagged::labels).omit_if_empty(),
                                     defaulted("note", &Tagged::note).omit_if_empty()};
  return record;
}

TEST(RecordWriter, EmptyContainersLeftOutWhereTheFieldSaysSo) {
  struct Case {
    Tagged value;
    std::string_view written;
  };
  const Case cases[] = {
      {{"a", {}, {}, {}, ""}, R"({"id":"a","kept":[]})"},
      {{"a", {"x"}, {}, {}, ""}, R"({"id":"a","tags":["x"],"kept":[]})"},
      {{"a", {}, {"y"}, {{"k", "v"}}, ""}, R"({"id":"a","kept":["y"],"labels":{"k":"v"}})"},
      {{"a", {}, {}, {}, "n"}, R"({"id":"a","kept":[],"note":"n"})"},
  };
  for (const auto &c : cases) {
    // The text writer and the value writer must leave out the same keys. Reading the shortened
    // text must then give the same record, which works because an omitted key falls back to an
    // empty default.
    EXPECT_EQ(write(c.value), c.written);
    EXPECT_EQ(to_json(c.value).dump(), c.written);
    EXPECT_EQ(write(read<Tagged>(c.written)), c.written);
  }
  EXPECT_EQ(write(Tagged{"a", {}, {}, {}, ""}, Layout::pretty), "{\n"
                                                                "  \"id\": \"a\",\n"
                                                                "  \"kept\": []\n"
                                                                "}");
  // Empty containers written out in full are accepted on reading, then disappear when the record
  // is written again, so such a document does not come back byte for byte.
  const Tagged read_back = read<Tagged>(R"({"id":"b","tags":[],"labels":{},"note":""})");
  EXPECT_TRUE(read_back.tags.empty());
  EXPECT_EQ(write(read_back), R"({"id":"b","kept":[]})");
}

struct Place {
  std::filesystem::path path;
};

const Record<Place> &json_record(Tag<Place>) {
  static const Record<Place> record{"Place", required("path", &Place::path)};
  return record;
}

// The byte 0xFF cannot occur in UTF-8, so it is written as the replacement character U+FFFD, bytes
// EF BF BD, and the output stays valid text. The replacement cannot be undone: reading that text
// back names a different path.
TEST(RecordWriter, PathsAsTextWithBytesThatAreNotUtf8Replaced) {
  struct Case {
    std::string path;
    std::string written;
  };
  const Case cases[] = {
      {"/opt/jdk/bin/java", R"({"path":"/opt/jdk/bin/java"})"},
      {"/home/\xc3\xa9t\xc3\xa9", "{\"path\":\"/home/\xc3\xa9t\xc3\xa9\"}"},
      {"/a\xff/b", "{\"path\":\"/a\xef\xbf\xbd/b\"}"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(write(Place{c.path}), c.written) << c.path;
  }
  EXPECT_EQ(read<Place>(R"({"path":"/srv/game"})").path, std::filesystem::path("/srv/game"));
  EXPECT_EQ(outcome<Place>([] { return read<Place>(R"({"path":7})"); }),
            "invalid type: integer `7`, expected a string at line 1 column 9");
}

TEST(RecordWriter, NumbersAndTexts) {
  struct Case {
    double value;
    const char *text;
  };
  // Whole values keep a ".0" so that they read back as floating point, up to 1e15 in plain digits
  // and from 1e16 with an exponent. Small values change form as well, between 0.001 and 1e-7. The
  // sum 0.1 + 0.2 needs all 17 digits to give the same double again.
  const Case cases[] = {{17.5, "17.5"},       {1e5, "100000.0"},
                        {0.0, "0.0"},         {-0.0, "-0.0"},
                        {1e16, "1e16"},       {1e15, "1000000000000000.0"},
                        {0.001, "0.001"},     {1e-7, "1e-7"},
                        {1.5e300, "1.5e300"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto &c : cases) {
    EXPECT_EQ(format_double(c.value), c.text);
  }
  EXPECT_EQ(write_json(Json::parse(R"({"a":[1,-2,2.5,"\u0000"],"b":{}})")),
            R"({"a":[1,-2,2.5,"\u0000"],"b":{}})");
  EXPECT_EQ(describe_string("a\"b\\\n\x1b"), "string \"a\\\"b\\\\\\n\\u{1b}\"");
  // Two choices are joined with "or", while the list of four takes the "one of" form.
  EXPECT_EQ(expected_one_of({"mod", "resourcepack", "shader", "datapack"}),
            "one of `mod`, `resourcepack`, `shader`, `datapack`");
  EXPECT_EQ(expected_one_of({"a", "b"}), "`a` or `b`");
}

TEST(RecordReader, ListsAndRawValuesAtTheTop) {
  // A list needs no record of its own at the top, and its elements may mix the object and array
  // forms.
  EXPECT_EQ(write(read<std::vector<Library>>(R"([{"name":"a"},["b",null,"u"]])")),
            R"([{"name":"a"},{"name":"b","url":"u"}])");
  EXPECT_EQ(write(read<Json>(" [1, {\"a\": [true, null]}, \"x\"] ")),
            R"([1,{"a":[true,null]},"x"])");
  try {
    read<std::vector<Library>>(R"({"name":"a"})");
    FAIL() << "no throw";
  } catch (const ReadError &error) {
    // Column 0 because nothing has been consumed yet: the brace is recognised as the wrong kind
    // before it is entered.
    EXPECT_STREQ(error.what(), "invalid type: map, expected a sequence at line 1 column 0");
  }
}

} // namespace
} // namespace tolva::json
