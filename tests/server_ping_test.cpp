/*
 * Exercises the status query of a game server, from the address text a user types to the finished
 * title and icon. The first tests check the pure steps alone: splitting an address, flattening a
 * status document, and packing bytes for the wire. The ServerPing tests then run the whole query
 * over loopback against a FakeGameServer whose reply is fixed before the query starts. Where a
 * connection is made the resolver is injected, so a host name decides what the handshake says and
 * not where it goes. Failures are compared as exact texts through error_of, so their wording is
 * part of what is tested.
 */
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "servers/ping/address.hpp"
#include "servers/ping/ping.hpp"
#include "servers/ping/presentation.hpp"
#include "support/fake_game_server.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace tolva::test {
namespace {

namespace sp = servers::ping;
using namespace std::chrono_literals;

// Turns a throw into its text so that a refusal can be compared with EXPECT_EQ. If body returns
// normally the result is "(no error)", which matches none of the expected texts, so a missing
// throw fails the comparison. Something thrown that does not derive from std::exception passes
// through to the caller.
std::string error_of(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "(no error)";
}

std::string hex(std::string_view bytes) {
  std::string out;
  // The unsigned type matters: as a signed char the byte 0xFF would be -1 and would not print as
  // FF.
  for (unsigned char c : bytes) {
    if (!out.empty()) {
      out += ' ';
    }
    out += fmt::format("{:02X}", c);
  }
  return out;
}

// ---- address texts --------------------------------------------------------------

TEST(ServerAddress, TextsSplitIntoHostAndPort) {
  struct Case {
    std::string text;
    std::string host;
    std::uint16_t port;
  };
  // Blanks are trimmed from both ends, the wide U+3000 and U+00A0 included. A text with one colon
  // splits there, while an unbracketed one with several, such as fe80::1:2:3, is taken whole as
  // the host and gets the default port 25565. An IPv6 host with a port of its own therefore needs
  // brackets. 512 characters is the longest text accepted; the next test refuses 513.
  const Case cases[] = {
      {"play.example.org", "play.example.org", 25565},
      {"  play.example.org:25566 ", "play.example.org", 25566},
      {"\u3000MyServer\u00A0", "MyServer", 25565},
      {"[::1]:25570", "::1", 25570},
      {"[::1]", "::1", 25565},
      {"[]", "", 25565},
      {"::1", "::1", 25565},
      {"fe80::1:2:3", "fe80::1:2:3", 25565},
      {"host:+25565", "host", 25565},
      {"host:65535", "host", 65535},
      {std::string(512, 'a'), std::string(512, 'a'), 25565},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const sp::ServerAddress address = sp::parse_server_address(c.text);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

TEST(ServerAddress, RefusalsCarryTheirOwnTexts) {
  struct Case {
    std::string text;
    const char *error;
  };
  // A port that does not parse as a number gives the parser's own text: an empty string, an
  // invalid digit, or a number too large, as with 65536. A port that parses but is 0 gives
  // "invalid port", as does text after the closing bracket that does not start with a colon.
  const Case cases[] = {
      {"", "invalid server address"},
      {" \t\n", "invalid server address"},
      {std::string(513, 'a'), "invalid server address"},
      {"[::1", "invalid IPv6 address"},
      {"[::1]x", "invalid port"},
      {"[::1]:0", "invalid port"},
      {"host:0", "invalid port"},
      {":25565", "empty hostname"},
      {"host:", "cannot parse integer from empty string"},
      {"[::1]:", "cannot parse integer from empty string"},
      {"host:-1", "invalid digit found in string"},
      {"host:+", "invalid digit found in string"},
      {"host:25 565", "invalid digit found in string"},
      {"host:65536", "number too large to fit in target type"},
      {"host:99999999999999999999", "number too large to fit in target type"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of([&] { sp::parse_server_address(c.text); }), c.error);
  }
}

// ---- status presentation --------------------------------------------------------

std::string png_header(std::uint32_t width, std::uint32_t height) {
  // The length 16 is passed because the bytes contain NULs, at which a plain C string would end.
  // The 8-byte signature, the 4-byte chunk length and IHDR fill offsets 0 to 15, so the width
  // starts at 16 and the height at 20.
  std::string bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
  for (std::uint32_t v : {width, height}) {
    // PNG stores its numbers with the high byte first, so 64 is pushed as 00 00 00 40.
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }
  return bytes + std::string("\x08\x06\x00\x00\x00", 5);
}

std::string png_url(std::uint32_t width, std::uint32_t height) {
  return "data:image/png;base64," + core::base64_encode(png_header(width, height));
}

TEST(ServerPresentation, TitlesAreFlattenedAndCleaned) {
  struct Case {
    const char *name;
    Json description;
    std::string title;
  };
  Json deep = "deep";
  // Sixteen rounds leave the string inside 16 arrays, the deepest nesting that is still read. The
  // one array more in too_deep makes the text disappear without an error.
  for (int i = 0; i < 16; ++i) {
    deep = Json::array({deep});
  }
  Json too_deep = Json::array({deep});
  // A section sign is dropped together with the character after it. In the doubled case the first
  // sign takes the second one with it, and the letter stays as plain text. Runs of white space
  // become one space. The cut to 512 characters comes after that, so the last case keeps 400 + 1 +
  // 111.
  const Case cases[] = {
      {"section codes and white space", "\u00A7aA \u00A7lBig\n  Server", "A Big Server"},
      {"trailing section sign", "Name\u00A7", "Name"},
      {"double section sign", "\u00A7\u00A7a", "a"},
      {"text and extra",
       Json{{"text", "Hello"}, {"extra", Json::array({Json{{"text", " world"}}, "!"})}},
       "Hello world!"},
      {"text that is an object", Json{{"text", Json{{"text", "inner"}}}}, "inner"},
      {"controls dropped, U+0085 is a space", "a\u0001b\u0085c\u007F", "ab c"},
      {"numbers and booleans add nothing", Json::array({1, true, nullptr, "x"}), "x"},
      {"depth 16 is read", deep, "deep"},
      {"depth 17 is not", too_deep, ""},
      {"missing", nullptr, ""},
      {"a long string gives 512 characters", std::string(600, 'x'), std::string(512, 'x')},
      {"the title is cut after cleaning",
       Json::array({std::string(400, 'a'), " ", std::string(400, 'b')}),
       std::string(400, 'a') + " " + std::string(111, 'b')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Json status = Json::object();
    // A null description stands for a status without the key, so the key is left unset and not
    // written as null.
    if (!c.description.is_null()) {
      status["description"] = c.description;
    }
    EXPECT_EQ(sp::presentation_from_status(status).title, c.title);
  }
}

TEST(ServerPresentation, TheCollectedTextStopsPastFourKilobytes) {
  // Nine strings of 512 bytes: the ninth starts after 4096 bytes and is skipped.
  Json parts = Json::array();
  for (char c = 'a'; c < 'a' + 9; ++c) {
    std::string part(511, c);
    part.push_back(' ');
    parts.push_back(part);
  }
  const std::string title = sp::presentation_from_status(Json{{"description", parts}}).title;
  EXPECT_EQ(title.size(), 512u); // cut; only the count matters here
  std::string buffer;
  // The title is cut to 512 whatever was collected, so it cannot show where collecting stopped.
  // Calling append_chat_text directly, from depth 0, exposes the buffer: eight parts of 511
  // letters and a space fill exactly 4096 bytes, and the ninth adds nothing.
  sp::append_chat_text(parts, buffer, 0);
  EXPECT_EQ(buffer.size(), 8u * 512u);
}

TEST(ServerPresentation, OnlyA64By64PngIsAnIcon) {
  struct Case {
    const char *name;
    Json favicon;
    bool icon;
  };
  const std::string good = png_url(64, 64);
  // The jpeg and the upper-case entry carry the same PNG bytes as the good one, so it is the
  // prefix that is compared, with its case. The prefix is 22 characters long, so offset 30 puts
  // the line break inside the payload. The 29 header bytes encode with one "=" at the end, and a
  // second one is too many. Cutting to 23 bytes loses the last byte of the height, which ends at
  // 24.
  const Case cases[] = {
      {"64 x 64", good, true},
      {"32 x 32", png_url(32, 32), false},
      {"a jpeg", "data:image/jpeg;base64," + core::base64_encode(png_header(64, 64)), false},
      {"upper-case prefix", "data:image/PNG;base64," + core::base64_encode(png_header(64, 64)),
       false},
      {"a line break in the payload", good.substr(0, 30) + "\n" + good.substr(30), false},
      {"not canonical base64", good + "=", false},
      {"too short",
       "data:image/png;base64," + core::base64_encode(png_header(64, 64).substr(0, 23)), false},
      {"a payload over 100000 bytes", good + std::string(100000, 'A'), false},
      {"not a string", 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto presentation =
        sp::presentation_from_status(Json{{"description", "x"}, {"favicon", c.favicon}});
    if (c.icon) {
      EXPECT_EQ(presentation.iconDataUrl, c.favicon.get<std::string>());
    } else {
      EXPECT_EQ(presentation.iconDataUrl, std::nullopt);
    }
  }
}

TEST(ServerPresentation, WrittenWithBothKeys) {
  // An empty object and a status that is not an object give the same result. Both keys are written
  // in this order even when there is no icon, which then shows as null.
  EXPECT_EQ(json::to_json(sp::presentation_from_status(Json::object())).dump(),
            R"({"title":"","iconDataUrl":null})");
  EXPECT_EQ(
      json::to_json(sp::presentation_from_status(Json::array({"not", "an", "object"}))).dump(),
      R"({"title":"","iconDataUrl":null})");
  EXPECT_EQ(json::to_json(sp::ServerPresentation{"T", "data:image/png;base64,AA=="}).dump(),
            R"({"title":"T","iconDataUrl":"data:image/png;base64,AA=="})");
}

// ---- wire format ----------------------------------------------------------------

TEST(ServerPingWire, VarIntsRoundTrip) {
  struct Case {
    std::int32_t value;
    const char *bytes;
  };
  // Each byte carries 7 bits, lowest group first, and its top bit says that another byte follows.
  // So 255 is 127 plus 1 shifted by 7, written FF 01. Negative values are packed as their 32
  // unsigned bits: -1 takes five bytes, the last of which holds the four bits that remain.
  const Case cases[] = {{0, "00"},
                        {1, "01"},
                        {127, "7F"},
                        {255, "FF 01"},
                        {1048576, "80 80 40"},
                        {-1, "FF FF FF FF 0F"},
                        {2147483647, "FF FF FF FF 07"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    sp::write_varint(out, c.value);
    EXPECT_EQ(hex(out), c.bytes);
    // read_varint moves offset past the bytes it used, and the next read starts there. Ending at
    // out.size() shows that it consumed exactly what write_varint produced.
    std::size_t offset = 0;
    EXPECT_EQ(sp::read_varint(out, offset), c.value);
    EXPECT_EQ(offset, out.size());
  }
  std::size_t offset = 0;
  // Four bytes hold 28 bits, which leaves room for 4 in the fifth. 0x10 is the fifth bit, beyond
  // 32, and it must be refused rather than cut off.
  EXPECT_EQ(error_of([&] { sp::read_varint(std::string_view("\xFF\xFF\xFF\xFF\x10", 5), offset); }),
            "invalid VarInt");
  offset = 0;
  // Both bytes announce a successor, so the number is still open when the data ends.
  EXPECT_EQ(error_of([&] { sp::read_varint(std::string_view("\x80\x80", 2), offset); }),
            "unexpected end of file");
}

TEST(ServerPingWire, TheFirstWriteIsTheHandshakeAndTheStatusRequest) {
  // 0D is the length of the first packet, 13 bytes: id 00, the protocol number -1 in five bytes,
  // the host length 03, "abc", the port 25565 as 63 DD with the high byte first, and 01 to ask for
  // the status. The status request follows as a packet of length 1 with id 00.
  EXPECT_EQ(hex(sp::status_request_bytes("abc", 25565)),
            "0D 00 FF FF FF FF 0F 03 61 62 63 63 DD 01 01 00");
  // The brackets belong to the address text alone; the handshake carries the three characters
  // inside them.
  const sp::ServerAddress v6 = sp::parse_server_address("[::1]");
  EXPECT_EQ(hex(sp::status_request_bytes(v6.host, v6.port)),
            "0D 00 FF FF FF FF 0F 03 3A 3A 31 63 DD 01 01 00");
  // Length 9, id 1, then a payload of eight zero bytes.
  EXPECT_EQ(hex(sp::ping_request_bytes()), "09 01 00 00 00 00 00 00 00 00");
}

// ---- against a fake game server -------------------------------------------------

class ServerPing : public BaseTest {
protected:
  // Every name resolves to the fake's loopback address.
  sp::Resolver to_loopback = [](const std::string &) {
    return std::vector<std::string>{"127.0.0.1"};
  };
  sp::ServerPresentation query(const FakeGameServer &server, std::string host = "127.0.0.1") {
    // The port is appended after a plain colon, so an IPv6 host would have to arrive here in
    // brackets. Without them the port would be read as part of the host.
    return sp::query_server_status(host + ":" + std::to_string(server.port()), to_loopback);
  }
  std::string query_error(const FakeGameServer &server, std::string host = "127.0.0.1") {
    // Moving host out of the enclosing call is fine because error_of runs its body once.
    return error_of([&] { query(server, std::move(host)); });
  }
};

TEST_F(ServerPing, AStatusAnswerBecomesThePresentation) {
  const std::string icon = png_url(64, 64);
  const Json status{{"version", {{"name", "1.20.1"}, {"protocol", 763}}},
                    {"players", {{"online", 3}, {"max", 20}}},
                    {"description", {{"text", "\u00A7bHello"}, {"extra", Json::array({" world"})}}},
                    {"favicon", icon}};
  // The answer to the ping request follows and must not be needed.
  FakeGameServer server(
      {status_packet(status.dump()) + std::string("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x00", 10)});
  // The spelling is mixed on purpose: the handshake expected below is built from the same text, so
  // lowering the case of the host on its way out would fail the comparison.
  const sp::ServerPresentation presentation = query(server, "Play.Example.ORG");
  EXPECT_EQ(presentation.title, "Hello world");
  EXPECT_EQ(presentation.iconDataUrl, icon);
  // Nothing but the handshake and the status request before the answer.
  std::string expected = sp::status_request_bytes("Play.Example.ORG", server.port());
  EXPECT_EQ(hex(server.received()), hex(expected));
}

// A proxy answers a ping at once and the status only once it has built it.
std::string pong() { return std::string("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x00", 10); }

TEST_F(ServerPing, PacketsBeforeTheStatusArePassedOverAndThePingFollowsTheStatus) {
  const std::string status = status_packet(R"({"description":"Behind a proxy"})");
  std::string other; // another packet the client never asked for: id 2, three bytes
  sp::write_varint(other, 4);
  // The escape stands apart from "abc" because a, b and c are hex digits and would be read as part
  // of it. The id and the three letters make up the length 4 written above.
  other += std::string("\x02", 1) + "abc";
  struct Case {
    const char *name;
    FakeGameServer::Reply reply;
  };
  // In the first case the reader has to wait for more data after a packet it does not want. In the
  // second the unwanted packets and the status are in one reply, so it must also keep its place
  // between packets.
  const Case cases[] = {
      {"a pong, the status 50 ms later", {pong(), false, status, 50ms, true}},
      {"another packet and a pong, then the status",
       {other + pong() + status, false, "", 0ms, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeGameServer server(c.reply);
    EXPECT_EQ(query(server).title, "Behind a proxy");
    EXPECT_EQ(hex(server.received()), hex(sp::status_request_bytes("127.0.0.1", server.port())));
    EXPECT_EQ(hex(server.received_after()), hex(sp::ping_request_bytes()));
  }
  // Packets that are not the status, and then the end, are no status.
  FakeGameServer only_pong({pong()});
  // An end after a complete packet has its own text, unlike the "unexpected end of file" of a
  // connection closed without a byte.
  EXPECT_EQ(query_error(only_pong), "unexpected status packet");
}

TEST_F(ServerPing, AStatusThatComesPastTheDeadlineTimesOut) {
  // The status 8 s after the request, past the deadline (shortened here from
  // its 6 s; the answer stays far beyond it).
  configure(Json{{"timeouts_ms", {{"server_status", 600}}}});
  FakeGameServer server({pong(), false, status_packet("{}"), 8s});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(query_error(server), "server status query timed out");
  // The pong arrives long before the deadline, so a wait of at least 600 ms shows that passing
  // over a packet did not end the query early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
}

TEST_F(ServerPing, AServerFromBefore17SaysItIsTooOld) {
  // Its disconnect packet: id 0xFF, a 16-bit length, the reason in UTF-16.
  auto disconnect = [](std::u16string_view reason) {
    std::string out("\xFF", 1);
    // The length counts UTF-16 units and not bytes, high byte first, as do the units themselves.
    out.push_back(static_cast<char>(reason.size() >> 8));
    out.push_back(static_cast<char>(reason.size() & 0xFF));
    for (char16_t c : reason) {
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
  };
  // Read as a VarInt, the start FF 00 announces a packet of 127 bytes. "Protocol error" leaves 29
  // bytes after those two, so the would-be packet is cut short, while 70 characters leave 141 and
  // complete it. Both ways must end in the same message.
  const std::u16string long_reason(70, u'x'); // fills a whole would-be packet
  for (const std::string &reply : {disconnect(u"Protocol error"), disconnect(long_reason)}) {
    FakeGameServer server({reply});
    EXPECT_EQ(query_error(server), "the server runs a game version too old to show its status");
  }
}

TEST_F(ServerPing, ALongestHostIsSentAndALongerOneRefusedUnsent) {
  // 255 characters is the limit for a host, below the 512 allowed for a whole address. The 256
  // tried further down thus pass the address parser and are refused by the query itself.
  const std::string host(255, 'h');
  FakeGameServer server({status_packet("{}")});
  EXPECT_EQ(query(server, host).title, "");
  EXPECT_NE(server.received().find(host), std::string::npos);

  std::atomic<int> lookups{0};
  const sp::Resolver counting = [&](const std::string &) {
    ++lookups;
    return std::vector<std::string>{"127.0.0.1"};
  };
  EXPECT_EQ(error_of([&] { sp::query_server_status(std::string(256, 'h'), counting); }),
            "hostname too long");
  // No lookup may have happened: the length is checked before the name is resolved.
  EXPECT_EQ(lookups.load(), 0);
}

TEST_F(ServerPing, TheSecondAddressIsTriedWhenTheFirstRefuses) {
  FakeGameServer server({status_packet(R"({"description":"second"})")});
  const sp::Resolver two = [](const std::string &) {
    // Nothing listens on 127.0.0.2, so it refuses.
    return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
  };
  EXPECT_EQ(sp::query_server_status("mc.test:" + std::to_string(server.port()), two).title,
            "second");
  // An empty list from the resolver is an error of its own, since there is no address to connect
  // to.
  const sp::Resolver none = [](const std::string &) { return std::vector<std::string>{}; };
  EXPECT_EQ(error_of([&] { sp::query_server_status("mc.test", none); }),
            "could not resolve to any address");
  const sp::Resolver refusing = [](const std::string &) {
    return std::vector<std::string>{"127.0.0.2"};
  };
  // When no address is left to try, the caller gets the connection's own error.
  EXPECT_EQ(error_of([&] { sp::query_server_status("mc.test:1", refusing); }),
            "Connection refused");
}

TEST_F(ServerPing, MalformedAndOversizedAnswersFail) {
  struct Case {
    const char *name;
    std::string reply;
    const char *error;
  };
  const std::string json = R"({"description":"x"})";
  std::string json_length_short;
  {
    std::string body("\x00", 1);
    // The JSON text has 19 bytes and 18 are announced. The outer length is taken from the finished
    // body, so the packet frame is right and the inner length is the one thing wrong.
    sp::write_varint(body, static_cast<std::int32_t>(json.size() - 1));
    body += json;
    sp::write_varint(json_length_short, static_cast<std::int32_t>(body.size()));
    json_length_short += body;
  }
  std::string wrong_id;
  {
    // Both lengths are correct here, which leaves the id as the reason for the refusal.
    std::string body("\x01", 1);
    sp::write_varint(body, static_cast<std::int32_t>(json.size()));
    body += json;
    sp::write_varint(wrong_id, static_cast<std::int32_t>(body.size()));
    wrong_id += body;
  }
  // An end inside the length and an end inside the announced body have different texts. The length
  // is checked before the body is read: 0, negative values and 1048577, one past the limit, are
  // refused although no body follows. In the frame of length 3, the JSON length 7F announces 127
  // bytes where one is left. The nested arrays fail at the 128th opening bracket.
  const Case cases[] = {
      {"closed without a byte", "", "unexpected end of file"},
      {"closed inside the length", "\x80\x80", "unexpected end of file"},
      {"a fifth length byte of 0x10", "\xFF\xFF\xFF\xFF\x10", "invalid VarInt"},
      {"length 0", std::string("\x00", 1), "status packet too large"},
      {"length -1", "\xFF\xFF\xFF\xFF\x0F", "status packet too large"},
      {"length 1048577", "\x81\x80\x40", "status packet too large"},
      {"length 2^31-1", "\xFF\xFF\xFF\xFF\x07", "status packet too large"},
      {"100 announced, 50 sent", "\x64" + std::string(50, 'x'), "early eof"},
      {"packet id 1", wrong_id, "unexpected status packet"},
      {"JSON length one short", json_length_short, "invalid status JSON length"},
      {"JSON length past the packet", std::string("\x03\x00\x7F{", 4),
       "invalid status JSON length"},
      {"not JSON", status_packet("{nope"), "key must be a string at line 1 column 2"},
      {"two documents", status_packet("{} {}"), "trailing characters at line 1 column 4"},
      {"nested past the limit", status_packet(std::string(200, '[') + std::string(200, ']')),
       "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeGameServer server({c.reply});
    EXPECT_EQ(query_error(server), c.error);
  }
}

TEST_F(ServerPing, TheLargestPacketIsRead) {
  // 1,048,576 bytes in all: id, a three-byte JSON length, then the JSON text.
  const std::size_t json_size = 0x100000 - 1 - 3;
  std::string json = "\"" + std::string(json_size - 2, 'x') + "\"";
  std::string body("\x00", 1);
  sp::write_varint(body, static_cast<std::int32_t>(json.size()));
  body += json;
  ASSERT_EQ(body.size(), 0x100000u);
  std::string reply;
  sp::write_varint(reply, static_cast<std::int32_t>(body.size()));
  FakeGameServer server({reply + body});
  // The document is a valid JSON string but not an object, so reading it succeeds and gives an
  // empty title.
  EXPECT_EQ(query(server).title, "");
}

TEST_F(ServerPing, ASilentServerTimesOut) {
  configure(Json{{"timeouts_ms", {{"server_status", 300}}}});
  FakeGameServer server({"", /*hold_open=*/true});
  EXPECT_EQ(query_error(server), "server status query timed out");
  // 0x80 announces another length byte that does not come, so the deadline must also hold in the
  // middle of a number.
  FakeGameServer half({"\x80", /*hold_open=*/true});
  EXPECT_EQ(query_error(half), "server status query timed out");
}

TEST_F(ServerPing, AddressRefusalsEndTheQuery) {
  // No resolver is passed here, and none is needed: both texts are refused by the address parser.
  EXPECT_EQ(error_of([] { sp::query_server_status("  "); }), "invalid server address");
  EXPECT_EQ(error_of([] { sp::query_server_status("host:0"); }), "invalid port");
}

} // namespace
} // namespace tolva::test
