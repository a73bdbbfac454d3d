/*
 * Covers the launcher's settings from file to command: the defaults drawn from the machine's
 * memory, reading, saving, and the helpers that interpret single fields. A file passes through
 * load_settings, which answers the defaults when the document is unusable, whereas the reader
 * functions beneath it throw an Error that names the problem. Saving writes a temporary file
 * beside the target and renames it into place, so a reader meets either the old record or the new
 * one. The command tests run the same path through a store opened on a temporary folder.
 */
#include "app/launcher.hpp"
#include "host/start_failure.hpp"
#include "store/commands.hpp"
#include "store/settings.hpp"
#include "store/settings_reader.hpp"

#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolva::store {
namespace {

// Kept in 64 bits so that the byte counts in the tables do not overflow; the largest product,
// 4294967295 * mib, needs 52 bits.
constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;

TEST(SettingsMemory, DefaultHeapFollowsTheMachinesMemory) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint32_t expected;
  };
  // The total is cut to whole MiB and then matched against steps whose upper bounds are inclusive:
  // up to 3072 gives 1024, up to 5120 gives 2048, up to 6656 gives 2560, up to 10240 gives 3072,
  // up to 13824 gives 4096, up to 20480 gives 6144, and more gives 8192. An unknown total, or one
  // below 1 MiB, is not treated as a tiny machine but gets 3072.
  const Case cases[] = {
      {std::nullopt, 3072},   {0, 3072},           {mib - 1, 3072},     {mib, 1024},
      {3072 * mib, 1024},     {3073 * mib, 2048},  {4096 * mib, 2048},  {5120 * mib, 2048},
      {5121 * mib, 2560},     {6656 * mib, 2560},  {6657 * mib, 3072},  {8192 * mib, 3072},
      {10240 * mib, 3072},    {10241 * mib, 4096}, {13824 * mib, 4096}, {13825 * mib, 6144},
      {16384 * mib, 6144},    {20480 * mib, 6144}, {20481 * mib, 8192}, {32768 * mib, 8192},
      {3073 * mib - 1, 1024}, // the remainder below a whole MiB is dropped
  };
  for (const auto &c : cases) {
    // The fallback value only labels the row without a total in a failure message.
    EXPECT_EQ(default_memory_mb_for(c.total), c.expected) << c.total.value_or(~0ull);
  }
}

TEST(SettingsMemory, TotalMemoryFallsBackTo8192AndIsCapped) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint32_t expected;
  };
  // Less than one whole MiB counts as unknown and gives 8192. The result must fit 32 bits: 2^60
  // bytes are 2^40 MiB, which is clamped to 4294967295.
  const Case cases[] = {
      {std::nullopt, 8192},
      {0, 8192},
      {mib - 1, 8192},
      {mib, 1},
      {16384 * mib + 5, 16384},
      {4294967295ull * mib, 4294967295u},
      {std::uint64_t{1} << 60, 4294967295u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(total_memory_mb_for(c.total), c.expected) << c.total.value_or(~0ull);
  }
  // The real figure differs between machines, so the two functions are compared with each other
  // and not with a constant.
  EXPECT_EQ(system_memory_mb(), Json(total_memory_mb()));
}

class SettingsFile : public test::BaseTest {
protected:
  std::filesystem::path path() const { return temp().path() / "settings.json"; }
  // Replaces the file with the given text and reads it back, so each table row starts from its own
  // document.
  Settings load_text(const std::string &text) {
    test::write_file(path(), text);
    return load_settings(path());
  }
};

// One fault discards the whole document, even where the other keys are good. Numbers must be
// written as plain non-negative integers within 32 bits, so 4096.0, 4e3 and -0 are refused
// although their values are whole. A key set to null is a fault and not a request for the default,
// a repeated top-level key is one even with equal values, and broken syntax under an unknown key
// still counts.
TEST_F(SettingsFile, MissingOrUnusableFilesGiveTheDefaultsForEveryKey) {
  const Settings defaults = default_settings();
  EXPECT_EQ(load_settings(path()), defaults);
  // Loading must not create the file it failed to find.
  EXPECT_FALSE(std::filesystem::exists(path()));

  // Each document sets width 1280 beside its fault, so a reader that kept the
  // good keys of a broken file shows up.
  const char *const unusable[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{\"width\": 1280}",
      "{\"width\": 1280} x",
      "{\"width\": 1280}{}",
      "{\"width\": 1280, \"height\": \"480\"}",
      "{\"width\": 1280, \"memoryMb\": -1}",
      "{\"width\": 1280, \"memoryMb\": -0}",
      "{\"width\": 1280, \"memoryMb\": 4096.5}",
      "{\"width\": 1280, \"memoryMb\": 4096.0}",
      "{\"width\": 1280, \"memoryMb\": 4e3}",
      "{\"width\": 1280, \"memoryMb\": 4294967296}",
      "{\"width\": 1280, \"memoryMb\": 18446744073709551616}",
      "{\"width\": 1280, \"fullscreen\": null}",
      "{\"width\": 1280, \"javaArgs\": null}",
      "{\"width\": 1280, \"javaPaths\": null}",
      "{\"width\": 1280, \"analytics\": 1}",
      "{\"width\": 1280, \"closeGameOnExit\": \"true\"}",
      "{\"width\": 1280, \"envVars\": 5}",
      "{\"width\": 1280, \"width\": 1280}",
      "{\"width\": 1280, \"javaPaths\": {\"17\": 5}}",
      "{\"width\": 1280, \"javaPaths\": {\"17\": null}}",
      "{\"width\": 1280, \"javaPaths\": {\"17\": [\"/j\"]}}",
      "{\"width\": 1280, \"javaPaths\": [\"/j\"]}",
      "{\"width\": 1280, \"other\": [1, 2}",
      "{\"width\": 1280, \"javaArgs\": \"\xff\"}",
      "{\"width\": 1280",
      "[true, 1280, 480, 2048, \"\", \"\", {}, true, false, 1]",
      "[true, 1280, null]",
      "\"settings\"",
      "1280",
      "null",
  };
  for (const char *text : unusable) {
    EXPECT_EQ(load_text(text), defaults) << text;
  }
  // A folder in place of the file.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  EXPECT_EQ(load_settings(path()), defaults);
}

// Missing keys take their defaults and unknown ones are skipped, nested content included. Key
// names are case-sensitive, so "Width" changes nothing. Inside javaPaths a repeated key is allowed
// and the last one wins, unlike a repeated top-level key. A list is read by position in field
// order, and one that stops early leaves the later fields at their defaults.
TEST_F(SettingsFile, UsableFilesKeepTheirValuesAndDefaultTheRest) {
  Settings defaults = default_settings();
  struct Case {
    const char *text;
    std::function<void(Settings &)> expect;
  };
  const Case cases[] = {
      {"{\"memoryMb\": 6144}", [](Settings &s) { s.memoryMb = 6144; }},
      {" \t\r\n{\"width\": 0, \"height\": 4294967295}\n\t ",
       [](Settings &s) {
         // Both ends of the 32-bit range are legal; 0 is kept as a value and not taken as unset.
         s.width = 0;
         s.height = 4294967295u;
       }},
      {"{\"Width\": 5, \"extra\": {\"a\": [1, {\"b\": null}], \"width\": \"x\"}, \"n\": null,"
       " \"f\": 1.5, \"neg\": -3, \"arr\": [[], {}]}",
       [](Settings &) {}},
      {"{\"javaPaths\": {\"8\": \"/old\", \"17\": \"/a\", \"17\": \"/b\"}}",
       [](Settings &s) {
         s.javaPaths = {{"17", "/b"}, {"8", "/old"}};
       }},
      {"[false, 1280]",
       [](Settings &s) {
         s.fullscreen = false;
         s.width = 1280;
       }},
      {"[false, 1, 2, 3, \"-Xss1M\", \"A=1\", {\"21\": \"/j\"}, false, true]",
       [](Settings &s) {
         s = Settings{false, 1, 2, 3, "-Xss1M", "A=1", {{"21", "/j"}}, false, true};
       }},
      {"[]", [](Settings &) {}},
      {"{}", [](Settings &) {}},
      {"{\"envVars\": \"A=\\u00e9\\nB=2\", \"javaArgs\": \"\xc3\xa9\"}",
       [](Settings &s) {
         s.envVars = "A=\xc3\xa9\nB=2";
         s.javaArgs = "\xc3\xa9";
       }},
  };
  for (const auto &c : cases) {
    Settings expected = defaults;
    // Each row edits a copy of the defaults, so it states only what its document changes; an empty
    // body means that nothing does.
    c.expect(expected);
    EXPECT_EQ(load_text(c.text), expected) << c.text;
  }
}

TEST(SettingsReader, MessagesNameTheKeyAndTheProblem) {
  struct Case {
    const char *text;
    const char *message;
  };
  // Columns count from 1. For a bad value the column is that of its last character: in the first
  // row "wide" fills columns 11 to 16. A duplicate is reported at the end of the repeated key,
  // before its value is read. In the long list the tenth element is still accepted, and column 48
  // is where the eleventh begins.
  const Case cases[] = {
      {"{\"width\": \"wide\"}", "invalid type: string \"wide\", expected u32 at line 1 column 16"},
      {"{\"memoryMb\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {"{\"height\": 4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"{\"width\": 1.5}", "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {"{\"analytics\": null}", "invalid type: null, expected a boolean at line 1 column 18"},
      {"{\"analytics\": true, \"analytics\": true}",
       "duplicate field `analytics` at line 1 column 31"},
      {"[true, 1, 2, 3, \"\", \"\", {}, true, false, \"en\", true]",
       "trailing characters at line 1 column 48"},
      {"{\"javaPaths\": {\"17\": 1}}",
       "invalid type: integer `1`, expected a string at line 1 column 22"},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
  };
  for (const auto &c : cases) {
    try {
      read_settings_document(c.text);
      // ADD_FAILURE records the failure and lets the loop go on; FAIL would return and leave the
      // remaining rows unchecked.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error &e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

// Unlike a file, a bad argument throws and never turns into the defaults, so the caller learns
// that its record was refused. A short list is accepted here as well.
TEST(SettingsReader, ParsedArgumentsFollowTheSameRules) {
  // An argument arrives parsed, so "-0" is already the integer 0 there.
  EXPECT_EQ(read_settings_value(Json::parse(R"({"width": 1280})")).width, 1280u);
  EXPECT_EQ(read_settings_value(Json::parse(R"([false])")).fullscreen, false);
  const char *const refused[] = {
      R"({"width": -1})",          R"({"width": 1e3})",
      R"({"width": null})",        R"({"javaPaths": {"17": 1}})",
      R"([1,2,3,4,5,6,7,8,9,10])", R"("x")",
  };
  for (const char *text : refused) {
    EXPECT_THROW(read_settings_value(Json::parse(text)), Error) << text;
  }
}

TEST_F(SettingsFile, WritesTheExactFormat) {
  Settings defaults;
  defaults.memoryMb = 6144;
  save_settings_file(defaults, path());
  // The comparison is byte for byte: two-space indentation, keys in field order, an empty map on
  // one line and no newline after the last brace.
  EXPECT_EQ(test::read_file(path()), "{\n"
                                     "  \"fullscreen\": true,\n"
                                     "  \"width\": 854,\n"
                                     "  \"height\": 480,\n"
                                     "  \"memoryMb\": 6144,\n"
                                     "  \"javaArgs\": \"\",\n"
                                     "  \"envVars\": \"\",\n"
                                     "  \"javaPaths\": {},\n"
                                     "  \"analytics\": true,\n"
                                     "  \"closeGameOnExit\": false\n"
                                     "}");

  // Picks characters that need care in JSON: quotes, a backslash, a line break and the control
  // byte 01 must be escaped, while the Arabic letters are written as plain UTF-8. The Java paths
  // are listed here as 8 then 17 but come out sorted as text, where "17" precedes "8".
  Settings custom{false,
                  1920,
                  1080,
                  4096,
                  "-Dx=\"y\" C:\\java",
                  "A=1\r\nB=\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85\x01",
                  {{"8", "/usr/lib/jvm/8/bin/java"}, {"17", "/j17"}},
                  false,
                  true};
  save_settings_file(custom, path());
  EXPECT_EQ(test::read_file(path()), "{\n"
                                     "  \"fullscreen\": false,\n"
                                     "  \"width\": 1920,\n"
                                     "  \"height\": 1080,\n"
                                     "  \"memoryMb\": 4096,\n"
                                     "  \"javaArgs\": \"-Dx=\\\"y\\\" C:\\\\java\",\n"
                                     "  \"envVars\": \"A=1\\r\\nB=\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"
                                     "\\u0001\",\n"
                                     "  \"javaPaths\": {\n"
                                     "    \"17\": \"/j17\",\n"
                                     "    \"8\": \"/usr/lib/jvm/8/bin/java\"\n"
                                     "  },\n"
                                     "  \"analytics\": false,\n"
                                     "  \"closeGameOnExit\": true\n"
                                     "}");
  EXPECT_EQ(load_settings(path()), custom);
}

TEST_F(SettingsFile, SaveCreatesMissingFoldersAndReportsFailures) {
  auto nested = temp().path() / "a" / "b" / "settings.json";
  save_settings_file(Settings{}, nested);
  EXPECT_EQ(load_settings(nested), Settings{});

  // A regular file standing where a folder is needed makes the folder step fail.
  test::write_file(temp().path() / "file", "x");
  auto text_of = [](const std::function<void()> &body) {
    try {
      body();
    } catch (const std::exception &e) {
      // Uses error_text and not what(), so the context added around the cause is part of the
      // compared message.
      return error_text(e);
    }
    return std::string("<no failure>");
  };
  // The folder step reports the bare error; the write names the file.
  EXPECT_EQ(
      text_of([&] { save_settings_file(Settings{}, temp().path() / "file" / "settings.json"); }),
      "Not a directory");
  // A folder at the target path cannot be replaced by a file, so this failure comes after the
  // folder step has passed.
  std::filesystem::create_directory(temp().path() / "taken");
  EXPECT_EQ(text_of([&] { save_settings_file(Settings{}, temp().path() / "taken"); }),
            fmt::format("writing {}: Is a directory", (temp().path() / "taken").string()));
  // Nothing is left behind by the failed write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp().path()),
                          std::filesystem::directory_iterator()),
            3); // a, file, taken
}

TEST_F(SettingsFile, AnInterruptedSaveLeavesThePreviousFileWhole) {
  Settings previous;
  previous.width = 1280;
  save_settings_file(previous, path());
  Settings next;
  next.width = 640;

  // The child process ends abruptly between writing the temporary file and
  // the rename, as a crash or power loss would.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook runs once the temporary file is written and before the rename. _exit skips
    // destructors and exit handlers, so the child neither removes the temporary file nor runs the
    // test's own clean-up. Should the hook not be called, the child leaves with 1 and the status
    // check below fails.
    save_settings_file(next, path(), [] { ::_exit(0); });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(load_settings(path()).width, 1280u);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(temp().path())) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 2u); // the file and the abandoned temporary copy
  // Directory order is unspecified, so the temporary copy is whichever name is not settings.json.
  auto temp_name = names[0] == "settings.json" ? names[1] : names[0];
  EXPECT_EQ(temp_name.rfind(".settings.json.", 0), 0u) << temp_name;
  // The abandoned copy already holds the complete new record, which shows that the rename was the
  // only step left.
  EXPECT_EQ(load_settings(temp().path() / temp_name).width, 640u);

  // A failure at the same point in this process removes the temporary file.
  EXPECT_THROW(save_settings_file(next, path(), [] { throw Error("stopped"); }), Error);
  EXPECT_EQ(load_settings(path()).width, 1280u);
  save_settings_file(next, path());
  EXPECT_EQ(load_settings(path()).width, 640u);
}

TEST_F(SettingsFile, ReadersNeverMeetAHalfWrittenFile) {
  // Long texts make a torn write likely to be seen if the file were written
  // in place.
  auto record = [](int n) {
    Settings s;
    s.width = static_cast<std::uint32_t>(n);
    // The whole record follows from n, so a reader can rebuild what it should have seen from the
    // width alone. For n = 105 the text is 65536 times 'b', since 105 % 26 is 1.
    s.javaArgs = std::string(std::size_t{64} * 1024, static_cast<char>('a' + n % 26));
    return s;
  };
  // The file must exist before the reader starts; a missing one would load as the defaults and be
  // counted as torn.
  save_settings_file(record(0), path());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      Settings s = load_settings(path());
      // This also catches a broken read that fell back to the defaults: their width 854 calls for
      // a long run of 'w', but their javaArgs is empty.
      if (s != record(static_cast<int>(s.width))) {
        ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    // The writer number is captured by value because the loop changes w while the threads run. The
    // widths 1 to 20, 101 to 120 and 201 to 220 do not overlap, so each saved record is distinct.
    writers.emplace_back([&, w] {
      for (int i = 1; i <= 20; ++i) {
        save_settings_file(record(w * 100 + i), path());
      }
    });
  }
  for (auto &writer : writers) {
    writer.join();
  }
  // Set only after the writers have joined, so the reader keeps loading for as long as files are
  // being replaced.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  Settings last = load_settings(path());
  // Which writer finishes last is not fixed, so the check asks only that the file holds one whole
  // record.
  EXPECT_EQ(last, record(static_cast<int>(last.width)));
}

class SettingsCommands : public test::BaseTest {
protected:
  // The commands work on settings.json directly inside the folder the store was opened on, which
  // is the path file() returns.
  std::shared_ptr<Store> store = open_store(temp().path(), {});
  std::filesystem::path file() const { return temp().path() / "settings.json"; }
};

TEST_F(SettingsCommands, GetAnswersTheDefaultsWithoutCreatingTheFile) {
  Json reply = get_settings(*store);
  // Compared as text, so the order of the keys matters too. The memory figure is computed because
  // it depends on the machine, and doubled braces are how fmt writes a literal one.
  EXPECT_EQ(reply.dump(), fmt::format("{{\"fullscreen\":true,\"width\":854,\"height\":480,"
                                      "\"memoryMb\":{},\"javaArgs\":\"\",\"envVars\":\"\","
                                      "\"javaPaths\":{{}},\"analytics\":true,"
                                      "\"closeGameOnExit\":false}}",
                                      default_memory_mb()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsCommands, SaveReplacesTheWholeRecord) {
  test::write_file(file(), R"({"height": 720, "analytics": false, "javaArgs": "-Xss2M"})");
  // The sent record is completed from the defaults and not from the old file: the stored height
  // 720 goes back to 480, and the saved analytics and javaArgs values are dropped as well.
  Json reply = save_settings(*store, read_settings_value(Json::parse(R"({"width": 1280})")));
  EXPECT_TRUE(reply.is_null());
  Settings expected = default_settings();
  expected.width = 1280;
  EXPECT_EQ(load_settings(file()), expected);
  EXPECT_EQ(get_settings(*store)["width"], 1280);
  EXPECT_EQ(get_settings(*store)["height"], 480);
}

// The page sends its language with the record; the message box of a failed
// start reads it from the file, Persian for anything but English.
TEST_F(SettingsCommands, TheLanguageThePageSendsIsTheOneAFailedStartSpeaks) {
  struct Case {
    const char *record;
    const char *saved;
  };
  const Case cases[] = {
      {R"({"width": 1280, "language": "en"})", "en"},
      {R"({"width": 1280, "language": "fa"})", "fa"},
      {R"({"width": 1280})", "fa"},
      {R"({"language": "de"})", "fa"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.record);
    save_settings(*store, read_settings_value(Json::parse(c.record)));
    // The start-up reader maps "de" to Persian, yet the record keeps "de" as sent, as the next
    // check shows. The third row follows a record that had a language, so it also proves that a
    // save without one removes the old value.
    EXPECT_EQ(host::saved_language(temp().path()), c.saved);
    const Json sent = Json::parse(c.record);
    EXPECT_EQ(get_settings(*store).value("language", ""), sent.value("language", ""));
    // A record without one keeps the file's nine keys.
    EXPECT_EQ(test::read_file(file()).find("\"language\"") != std::string::npos,
              sent.contains("language"));
  }
}

TEST(SettingsKeys, JavaPathOverrideMatchesTheDecimalKeyExactly) {
  Settings settings;
  // The version is looked up by its plain decimal text. Version 8 looks for "8" and misses "08",
  // and keys with a space before or after the number are not trimmed to fit.
  settings.javaPaths = {{"17", "/j17"}, {"08", "/j8"}, {" 21", "/j21"}, {"11 ", "/j11"}};
  EXPECT_EQ(java_path_override(settings, 17), "/j17");
  EXPECT_EQ(java_path_override(settings, 8), std::nullopt);
  EXPECT_EQ(java_path_override(settings, 21), std::nullopt);
  EXPECT_EQ(java_path_override(settings, 11), std::nullopt);
}

TEST(SettingsKeys, EnvVarPairsSkipCommentsBlanksAndNamelessLines) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char *env;
    Pairs expected;
  };
  // Lines end in \n or \r\n, and the first "=" splits name from value, so OPTS keeps "-Da=b=c".
  // Both sides are trimmed, including Unicode spaces such as U+3000 and U+00A0. An empty value is
  // kept but an empty name is skipped, and repeated names stay in file order. The literals with
  // hex escapes are cut into pieces because a following "A" or "1" would be read as another hex
  // digit.
  const Case cases[] = {
      {"# comment\n\n  NAME  =  some value  \nno equals sign\n=value\nEMPTY=",
       {{"NAME", "some value"}, {"EMPTY", ""}}},
      {"# comment\r\n\r\n  NAME  =  some value  \r\nno equals sign\r\n=value\r\nEMPTY=\r\n",
       {{"NAME", "some value"}, {"EMPTY", ""}}},
      {"OPTS=-Da=b=c\nOPTS=second\n", {{"OPTS", "-Da=b=c"}, {"OPTS", "second"}}},
      {"\xe3\x80\x80"
       "A"
       "\xc2\xa0"
       "="
       "\xe2\x80\x83"
       "1\t",
       {{"A", "1"}}},
      {"  # indented comment\nB\t=\t2", {{"B", "2"}}},
      {"", {}},
      {"\n\n", {}},
      {"C=\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", {{"C", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"}}},
  };
  for (const auto &c : cases) {
    Settings settings;
    settings.envVars = c.env;
    EXPECT_EQ(env_var_pairs(settings), c.expected) << c.env;
  }
}

} // namespace
} // namespace tolva::store
