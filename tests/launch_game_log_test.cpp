// The game's console as the player reads it: log4j's XML events as plain
// lines, everything else as it came, ANSI escapes removed.
#include "launch/game_log.hpp"

#include "support/build_paths.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace tolva::launch {
namespace {

using Lines = std::vector<std::string>;

// The fixtures were captured with TZ=UTC; the tests read the time in UTC
// whatever the machine's zone.
std::string utc_time_of_day(std::int64_t epoch_ms) {
  // Whole seconds since midnight: 3723000 ms is 3723 s, which reads as 01:02:03. The remainder by
  // 86400 drops the days.
  const auto seconds = epoch_ms / 1000 % 86400;
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// The lines of a stream as the output reader sends them: split at "\n",
// without one "\r" before it.
Lines stream_lines(std::string_view text) {
  // A newline ends a line and does not open another: "a\r\n\nb\n" gives "a", an empty line and
  // "b", with nothing after it.
  Lines lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string line(text.substr(0, newline));
    // A "\r" goes only when a newline followed it. On a last line without a newline it stays, as
    // part of the text.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return lines;
}

// Each call has a parser of its own, so an event left open by one input cannot swallow the lines
// of the next.
Lines parsed(const Lines &input) {
  GameLogParser parser(utc_time_of_day);
  Lines out;
  for (const std::string &line : input) {
    for (std::string &shown : parser.feed(line)) {
      out.push_back(std::move(shown));
    }
  }
  // An event that was never closed is still held by the parser, and finish() is what hands its
  // lines over. Without this call a cut-off event would vanish from the result.
  for (std::string &shown : parser.finish()) {
    out.push_back(std::move(shown));
  }
  return out;
}

// The path starts at the source folder, so the tests can run from any working directory.
Lines parsed_fixture(const char *name) {
  return parsed(stream_lines(
      test::read_file(std::filesystem::path(test::source_dir) / "tests/data/log4j" / name)));
}

// Only the first line of an event carries the time, thread and level. Further lines of its message
// and the stack trace follow bare, as separate entries, and a mod's plain lines keep their place
// between events.
TEST(GameLog, Log4j2XmlLayoutReadsAsPlainLines) {
  // Long lines are split into adjacent literals.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(parsed_fixture("xml-layout.txt"),
            (Lines{
                "[19:40:30] [main/INFO]: Setting user: Steve",
                "[19:40:31] [Worker-Main-1/WARN]: Missing texture <stone & dirt> for block "
                "\"minecraft:stone\" 'x'",
                "[19:40:31] [main/INFO]: Two lines",
                "second line of the message",
                "[19:40:31] [main/INFO]: Persian: \u0633\u0644\u0627\u0645 and non-ASCII \u00e9",
                "coloured line from a mod",
                "[19:40:31] [main/ERROR]: Unreported exception thrown!",
                "java.lang.RuntimeException: Failed to load model",
                "\tat Game.main(Game.java:16)",
                "Caused by: java.lang.IllegalStateException: inner <cause>",
                "\tat Game.main(Game.java:15)",
                "plain line printed by a mod",
            }));
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

TEST(GameLog, Log4jEventFormReadsAsPlainLines) {
  // Long lines are split into adjacent literals.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(parsed_fixture("log4j1-xml-layout.txt"),
            (Lines{
                "[19:40:41] [main/INFO]: Setting user: Steve",
                "[19:40:41] [Worker-Main-1/WARN]: Missing texture <stone & dirt> for block "
                "\"minecraft:stone\"",
                "[19:40:41] [main/INFO]: Two lines",
                "second line of the message",
                "[19:40:41] [main/INFO]: Coloured red and Persian \u0633\u0644\u0627\u0645",
                "[19:40:41] [main/ERROR]: Unreported exception thrown!",
                "java.lang.RuntimeException: Failed to load model",
                "\tat Legacy.main(Legacy.java:14)",
                "Caused by: java.lang.IllegalStateException: inner <cause>",
                "\tat Legacy.main(Legacy.java:13)",
                "plain line printed by a mod",
            }));
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

TEST(GameLog, EventsAndOtherLines) {
  // The message alone is as long as the bound, so together with its tags the event is sure to pass
  // it.
  const std::string big(max_log_event, 'm');
  struct Row {
    const char *what;
    Lines input;
    Lines shown;
  };
  // In the first row "]]]]><![CDATA[>" is how XML writes "]]>" inside CDATA, and the two sections
  // must join again. In the third, line -2 marks native code, and a frame without a file reads
  // "Unknown Source". Blank lines depend on what follows: one before plain text is shown, one
  // before an event is dropped, as the last row expects. Events that cannot be read must come back
  // line by line, exactly as they were fed.
  const std::vector<Row> rows{
      {"the capitalised log4j:Event form, throwable in CDATA",
       {R"(<log4j:Event logger="bsh" timestamp="1000" level="ERROR" thread="Server thread">)",
        R"(  <log4j:Message><![CDATA[Crashed: <a> & ]]]]><![CDATA[> done]]></log4j:Message>)",
        R"(  <log4j:Throwable><![CDATA[java.io.IOException: gone)", "\tat A.b(A.java:1)",
        "]]></log4j:Throwable>", "</log4j:Event>"},
       {"[00:00:01] [Server thread/ERROR]: Crashed: <a> & ]]> done", "java.io.IOException: gone",
        "\tat A.b(A.java:1)"}},
      {"an event on one line, with character references",
       {R"(<Event timeMillis="3723000" thread="t" level="INFO"><Message>&#x48;i &#233;&quot;</Message></Event>)"},
       {"[01:02:03] [t/INFO]: Hi \u00e9\""}},
      {"frames without a file or in native code, common frames, a message-less throwable",
       {R"(<Event timeMillis="0" thread="main" level="WARN"><Message>x</Message>)",
        R"(<Thrown commonElementCount="3" name="E"><ExtendedStackTrace>)",
        R"(<ExtendedStackTraceItem class="a.B" method="run" line="-1"/>)",
        R"(<ExtendedStackTraceItem class="a.C" method="read0" file="C.java" line="-2"/>)",
        R"(<ExtendedStackTraceItem class="a.D" method="m" file="D.java"/>)",
        R"(</ExtendedStackTrace></Thrown></Event>)"},
       {"[00:00:00] [main/WARN]: x", "E", "\tat a.B.run(Unknown Source)",
        "\tat a.C.read0(Native Method)", "\tat a.D.m(D.java)", "\t... 3 more"}},
      {"lines that are no event pass unchanged",
       {"<Eventually>", "  <Message>loose</Message>", "plain & <text>", "", "after a blank"},
       {"<Eventually>", "  <Message>loose</Message>", "plain & <text>", "", "after a blank"}},
      {"ANSI escapes go from plain lines and from messages",
       {"\x1b[1;31mred\x1b[0m \x1b]0;title\x07text\x1b(B",
        "<log4j:Event timestamp=\"0\" level=\"INFO\" thread=\"m\"><log4j:Message><![CDATA["
        "\x1b[32mgreen\x1b[m]]></log4j:Message></log4j:Event>"},
       {"red text", "[00:00:00] [m/INFO]: green"}},
      {"an event that cannot be read passes as it came",
       {R"(<Event timeMillis="0" thread="t" level="INFO">)", "<Message>a</Mess>", "</Event>",
        R"(<Event thread="t" level="INFO"><Message>no time</Message></Event>)"},
       {R"(<Event timeMillis="0" thread="t" level="INFO">)", "<Message>a</Mess>", "</Event>",
        R"(<Event thread="t" level="INFO"><Message>no time</Message></Event>)"}},
      {"an event past the bound passes as it came, and what follows is read again",
       {R"(<Event timeMillis="0" thread="t" level="INFO"><Message>)", big, "</Message></Event>",
        R"(<Event timeMillis="0" thread="t" level="INFO"><Message>next</Message></Event>)"},
       {R"(<Event timeMillis="0" thread="t" level="INFO"><Message>)", big, "</Message></Event>",
        "[00:00:00] [t/INFO]: next"}},
      {"an event the stream ends in passes as it came",
       {"", R"(<Event timeMillis="0" thread="t" level="INFO">)", "<Message>cut"},
       {R"(<Event timeMillis="0" thread="t" level="INFO">)", "<Message>cut"}},
  };
  // Every row runs through a fresh parser, so rows can be added or moved freely.
  for (const Row &row : rows) {
    EXPECT_EQ(parsed(row.input), row.shown) << row.what;
  }
}

TEST(GameLog, AnEventShowsOnlyOnceItIsWhole) {
  GameLogParser parser(utc_time_of_day);
  // The opening tag is recognised behind leading spaces, and nothing is shown yet because the
  // event may still prove unreadable.
  EXPECT_EQ(parser.feed(R"(  <Event timeMillis="0" thread="main" level="INFO">)"), Lines{});
  EXPECT_EQ(parser.feed("    <Message>half"), Lines{});
  EXPECT_EQ(parser.feed("way</Message>"), Lines{});
  // The closing tag releases the whole event at once. The message was fed in two pieces, and the
  // line break between them counts as part of it, so "half" and "way" are shown as two lines.
  EXPECT_EQ(parser.feed("  </Event>"), (Lines{"[00:00:00] [main/INFO]: half", "way"}));
  // The blank line the layout writes after an event is no line of output.
  EXPECT_EQ(parser.feed(""), Lines{});
  // Nothing is left over: neither the finished event nor the blank line after it may appear at the
  // end of the stream.
  EXPECT_EQ(parser.finish(), Lines{});
}

TEST(GameLog, StripAnsi) {
  // The rows cover colour and erase sequences, links whose target is ended by ESC and a backslash,
  // two-character escapes, and a lone ESC at the end of the text. The "7" and "8" stand in
  // literals of their own because a hex escape takes every hex digit after it, so "\x1b7" would be
  // read as one number. The last row checks that letters of more than one byte around an escape
  // stay whole.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"plain", "plain"},
      {"\x1b[0;32;1mok\x1b[0m", "ok"},
      {"a\x1b[2Kb", "ab"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b"
       "7saved\x1b"
       "8",
       "saved"},
      {"end\x1b", "end"},
      {"\u0633\x1b[31m\u0644", "\u0633\u0644"},
  };
  for (const auto &[text, plain] : rows) {
    EXPECT_EQ(strip_ansi(text), plain) << text;
  }
}

} // namespace
} // namespace tolva::launch
