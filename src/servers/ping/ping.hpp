// The client side of the game's server list ping: one TCP connection per
// query (no proxy, no encryption), one write of handshake + status request,
// packets read until the status response (any other packet before it is
// passed over), then the ping request and the connection is closed. The
// ping goes only after the status, as the protocol orders them: a server may
// answer it at once, before its status. Its answer is never read.
//
// Everything a server sends is untrusted: the length prefix is read one byte
// at a time and capped at 1 MiB before anything is allocated, both inner
// lengths are checked against the packet, the JSON reader caps nesting, and
// every wait (resolution, connect, write, each read) ends at one deadline.
#pragma once

#include "servers/ping/presentation.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::servers::ping {

// The largest status packet accepted, in bytes.
inline constexpr std::int32_t max_status_packet = 0x100000;
// The longest host sent in the handshake, in bytes.
inline constexpr std::size_t max_host_bytes = 255;
inline constexpr std::chrono::milliseconds status_query_limit{6000};

// Appends `value` as a VarInt (its 32-bit two's-complement pattern, 7 bits a
// byte, least significant first; negative values take 5 bytes).
void write_varint(std::string &out, std::int32_t value);

// Reads one VarInt from `next`, which gives the next byte or none at the end.
// Fails with "unexpected end of file" or "invalid VarInt" (a fifth byte of
// 0x10 or more).
std::int32_t read_varint(const std::function<std::optional<std::uint8_t>()> &next);
// The same over `bytes` from `offset`, which is advanced past the VarInt.
std::int32_t read_varint(std::string_view bytes, std::size_t &offset);

// The first write of a query: handshake (protocol -1, host, port, next
// state status) and status request.
std::string status_request_bytes(std::string_view host, std::uint16_t port);
// The ping request (payload 0), sent once the status has been read.
std::string_view ping_request_bytes();

// Gives the numeric addresses (IPv4 or IPv6 texts) for a host name, in the
// order to try; it stands in for the system resolver in tests.
using Resolver = std::function<std::vector<std::string>(const std::string &host)>;

using Deadline = std::chrono::steady_clock::time_point;

// The exchange itself, every wait ending at `deadline` with "server status
// query timed out". A server from before 1.7 answers with its disconnect
// packet: "the server runs a game version too old to show its status". A host that reads as an IP
// address is used directly; any other is resolved by the system (address records only, no SRV
// lookup) or by `resolver` when given.
ServerPresentation ping_server(std::string_view address, Deadline deadline,
                               const Resolver &resolver = {});

// `ping_server` under the 6-second limit counted from the call (a test may
// shorten it: time limit "server_status").
ServerPresentation query_server_status(std::string_view address, const Resolver &resolver = {});

} // namespace tolva::servers::ping
