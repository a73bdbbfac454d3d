/*
 * Checks how the owner of a loopback TCP connection is found, first on written-out kernel tables
 * and then on real sockets. The table cases feed text to `tcp_socket_owner` and need no network,
 * so malformed rows, TIME_WAIT rows and contradicting rows can be put in freely. The live tests
 * open a connection with `TestConnection`, read its ends back with `socket_end` and put the same
 * question to each entry of `owner_routes`. Throughout, the first end given is the socket whose
 * owner is wanted and the second is the end it talks to; swapping them asks about the other
 * socket.
 */
#include "host/loopback_peer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolva::host {
namespace {

// The kernel's table as an x86-64 machine prints it: each 32-bit word of an
// address in this machine's byte order (127.0.0.1 is 0100007F), ports as
// they are (8080 is 1F90, 40000 is 9C40), the owner in the eighth column.
constexpr std::string_view table_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// Builds one table row in which just the two ends, the state and the uid vary. They are taken as
// text, not as numbers, so that a case can pass values the kernel would not print, such as the uid
// "10x1" or an address with a G in it.
std::string table_line(std::string_view local, std::string_view remote, std::string_view state,
                       std::string_view uid) {
  return "   0: " + std::string(local) + " " + std::string(remote) + " " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000  " + std::string(uid) +
         "        0 73745 1 0000000000000000 20 4 30 10 -1\n";
}

constexpr std::string_view state_established = "01";
constexpr std::string_view state_listening = "0A";
constexpr std::string_view state_time_wait = "06";
constexpr std::string_view table_mapped_loopback = "0000000000000000FFFF00000100007F";
// ::1 ends in the bytes 00 00 00 01, so its last word prints as 01000000.
constexpr std::string_view table_ipv6_loopback = "00000000000000000000000001000000";

TEST(LoopbackPeer, TheOwnerIsTheLineWhoseEndsAreTheConnectionsTurnedRound) {
  const TcpEnd bridge{"127.0.0.1", 8080};
  struct Case {
    std::string name;
    std::string table;
    TcpEnd local;
    TcpEnd remote;
    // Empty means that no owner may be named: a wrong uid would be worse than none, so doubtful
    // tables expect this too.
    std::optional<uid_t> owner;
  };
  // In the first case three rows share port 1F90. The listener has no remote end, the second row
  // is the bridge's own end (local 8080, remote 40000), and the third, local 9C40 and remote 1F90,
  // is the peer's socket, which gives 1001. The TIME_WAIT rows carry uid 0, so a reader that
  // ignored the state would name root. Two live rows for the same ends that give 1000 and 1001
  // yield nothing, not the first of them. Malformed rows stand before the good one to show that
  // they don't end the search.
  const Case cases[] = {
      {"the peer's socket, beside the listener and the bridge's own end",
       std::string(table_header) +
           table_line("0100007F:1F90", "00000000:0000", state_listening, "1000") +
           table_line("0100007F:1F90", "0100007F:9C40", state_established, "1000") +
           table_line("0100007F:9C40", "0100007F:1F90", state_established, "1001"),
       {"127.0.0.1", 40000},
       bridge,
       1001},
      {"the same ports between other loopback addresses are other connections",
       std::string(table_header) +
           table_line("0200007F:9C40", "0100007F:1F90", state_established, "1002") +
           table_line("0300007F:9C40", "0100007F:1F90", state_established, "1003"),
       {"127.0.0.3", 40000},
       bridge,
       1003},
      {"a peer's port on another address of ours is another connection",
       std::string(table_header) +
           table_line("0100007F:9C40", "0200007F:1F90", state_established, "1002"),
       {"127.0.0.1", 40000},
       bridge,
       std::nullopt},
      {"no line for the connection",
       std::string(table_header) +
           table_line("0100007F:9C41", "0100007F:1F90", state_established, "7"),
       {"127.0.0.1", 40000},
       bridge,
       std::nullopt},
      {"a socket in TIME_WAIT has no owner any more",
       std::string(table_header) +
           table_line("0100007F:9C40", "0100007F:1F90", state_time_wait, "0"),
       {"127.0.0.1", 40000},
       bridge,
       std::nullopt},
      {"a live socket beside a TIME_WAIT line of the same ends",
       std::string(table_header) +
           table_line("0100007F:9C40", "0100007F:1F90", state_time_wait, "0") +
           table_line("0100007F:9C40", "0100007F:1F90", state_established, "1001"),
       {"127.0.0.1", 40000},
       bridge,
       1001},
      {"two live lines that disagree",
       std::string(table_header) + table_line("0100007F:9C40", "0100007F:1F90", "01", "1000") +
           table_line("0100007F:9C40", "0100007F:1F90", "08", "1001"),
       {"127.0.0.1", 40000},
       bridge,
       std::nullopt},
      {"an IPv4 end in the IPv6 table, mapped",
       std::string(table_header) + table_line(std::string(table_mapped_loopback) + ":9C40",
                                              std::string(table_mapped_loopback) + ":1F90",
                                              state_established, "1001"),
       {"127.0.0.1", 40000},
       bridge,
       1001},
      {"IPv6 loopback",
       std::string(table_header) + table_line(std::string(table_ipv6_loopback) + ":9C40",
                                              std::string(table_ipv6_loopback) + ":1F90",
                                              state_established, "1004"),
       {"::1", 40000},
       {"::1", 8080},
       1004},
      {"malformed lines are skipped",
       std::string(table_header) + "   0: 0100007F:9C40 0100007F:1F90 01\n" +
           table_line("0100007G:9C40", "0100007F:1F90", state_established, "1") +
           table_line("0100007F:9C40", "0100007F:1F90:", state_established, "2") +
           table_line("100007F:9C40", "0100007F:1F90", state_established, "3") +
           table_line("0100007F:9C40", "0100007F:1F90", state_established, "1001"),
       {"127.0.0.1", 40000},
       bridge,
       1001},
      {"an owner that is not a number",
       std::string(table_header) +
           table_line("0100007F:9C40", "0100007F:1F90", state_established, "10x1"),
       {"127.0.0.1", 40000},
       bridge,
       std::nullopt},
      {"an end that is not a numeric address",
       std::string(table_header) +
           table_line("0100007F:9C40", "0100007F:1F90", state_established, "1001"),
       {"localhost", 40000},
       bridge,
       std::nullopt},
      {"an end without a port",
       std::string(table_header) +
           table_line("0100007F:0000", "0100007F:1F90", state_established, "1001"),
       {"127.0.0.1", 0},
       bridge,
       std::nullopt},
      {"an empty table", "", {"127.0.0.1", 40000}, bridge, std::nullopt},
  };
  for (const Case &c : cases) {
    // The table is part of the trace because a failing case can hardly be understood without its
    // rows.
    SCOPED_TRACE(c.name + "\n" + c.table);
    EXPECT_EQ(tcp_socket_owner(c.table, c.local, c.remote), c.owner);
  }
}

// Returns one end of a connected IPv4 socket in the form the lookups take: the far end when `peer`
// is set, otherwise the socket's own. The kernel fills in the address and port in network byte
// order, hence `inet_ntop` and `ntohs`.
TcpEnd socket_end(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (peer) {
    ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length);
  } else {
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return {text, ntohs(address.sin_port)};
}

// A listener on 127.0.0.1 and one connection to it, made by a socket that
// `client_owner` owns (this process's when none).
struct TestConnection {
  // Runs the whole handshake on one thread. The order matters: the client socket alone is made
  // while the other user is in force, and the listener comes before the switch and the accepted
  // socket after it.
  explicit TestConnection(std::optional<uid_t> client_owner = std::nullopt) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one; `getsockname` below writes it into
    // `address`, which `connect` then uses.
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // A socket's owner is the file-system user of the thread that makes it;
    // that user is the thread's alone, so the rest of the process is not
    // touched meanwhile.
    const int before = client_owner ? ::setfsuid(*client_owner) : -1;
    // `setfsuid` returned the previous user, which is put back right after this call.
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_owner) {
      ::setfsuid(static_cast<uid_t>(before));
    }
    // This doesn't wait for `accept4`: the kernel completes the handshake into the listener's
    // queue.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~TestConnection() {
    // A descriptor still at -1 was not opened and is skipped.
    for (int fd : {server, client, listener}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  int listener = -1;
  int client = -1;
  int server = -1;
};

// Each way of asking the kernel, and the one the bridge uses: all must name
// the same owner, or the tables would hide a lookup that answers wrongly.
struct OwnerRoute {
  const char *name;
  std::optional<uid_t> (*owner)(const TcpEnd &, const TcpEnd &);
};
const OwnerRoute owner_routes[] = {
    {"the socket lookup", diagnosed_socket_owner},
    {"the tables", listed_socket_owner},
    {"the bridge's check", loopback_peer_owner},
};

TEST(LoopbackPeer, TheKernelNamesTheOwnerOfALiveConnection) {
  TestConnection connection;
  ASSERT_GE(connection.server, 0);
  const TcpEnd peer = socket_end(connection.server, true);
  const TcpEnd us = socket_end(connection.server, false);
  // An end that this connection doesn't have: the peer's port plus one, or plus two when plus one
  // is our own port. With the peer on 40000 and us on 40001 it becomes 40002.
  const TcpEnd no_one{peer.address, peer.port + 1 == us.port ? peer.port + 2 : peer.port + 1};
  for (const OwnerRoute &route : owner_routes) {
    SCOPED_TRACE(route.name);
    EXPECT_EQ(route.owner(peer, us), ::geteuid());
    // Turned round, the ends are the bridge's own socket, also ours.
    EXPECT_EQ(route.owner(us, peer), ::geteuid());
    EXPECT_EQ(route.owner(no_one, us), std::nullopt);
    // An address that can't be parsed must give no owner, not an exception or a match on the port
    // alone.
    EXPECT_EQ(route.owner({"not an address", peer.port}, us), std::nullopt);
  }
}

TEST(LoopbackPeer, AConnectionFromAnotherUserIsTheirs) {
  // Without the privilege `setfsuid` leaves the user as it was and reports no error, so the client
  // would belong to this process and the test would fail for the wrong reason.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a socket of another user needs root";
  }
  constexpr uid_t nobody = 65534;
  TestConnection connection(nobody);
  ASSERT_GE(connection.server, 0);
  for (const OwnerRoute &route : owner_routes) {
    SCOPED_TRACE(route.name);
    // Seen from the accepted socket, the far end is the client, which was made as `nobody`. Below,
    // the same question from the client's side asks about the accepted socket.
    EXPECT_EQ(
        route.owner(socket_end(connection.server, true), socket_end(connection.server, false)),
        nobody);
    // The bridge's own end stays this process's.
    EXPECT_EQ(
        route.owner(socket_end(connection.client, true), socket_end(connection.client, false)),
        ::geteuid());
  }
}

} // namespace
} // namespace tolva::host
