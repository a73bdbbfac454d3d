// Who is at the other end of a TCP connection on this machine. The kernel
// gives no peer credentials for TCP as it does for a Unix-domain socket, but
// it lists every socket of the network namespace with its owner in
// /proc/net/tcp and /proc/net/tcp6, readable by every user: the peer's
// socket is the line whose local end is the connection's remote end and
// whose remote end is ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tolva::host {

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct TcpEnd {
  std::string address;
  int port = 0;
};

// The owner of the socket whose local end is `local` and whose remote end is
// `remote`, as `table` (the text of /proc/net/tcp or /proc/net/tcp6) lists
// it. An IPv4 end also matches its IPv4-mapped form in the IPv6 table. None
// when no live socket matches, or when the matches disagree; lines in
// TIME_WAIT have no owner any more and are skipped.
std::optional<uid_t> tcp_socket_owner(std::string_view table, const TcpEnd &local,
                                      const TcpEnd &remote);

// The owner of the socket at `peer` connected to `us`, as the kernel's
// socket diagnostics answer a lookup of that one socket (sock_diag over
// netlink). Reading the tables walks every bucket of the kernel's connection
// hash, a millisecond or more on a machine with a large one, for each new
// connection to the bridge; the lookup is a hash probe. None when the kernel
// finds no such live socket or cannot be asked.
std::optional<uid_t> diagnosed_socket_owner(const TcpEnd &peer, const TcpEnd &us);

// The same owner read from /proc/net/tcp and /proc/net/tcp6; none when
// neither lists it or they cannot be read.
std::optional<uid_t> listed_socket_owner(const TcpEnd &peer, const TcpEnd &us);

// The owner of the socket at `peer` connected to `us` on this machine: the
// kernel's lookup, and the tables when that finds none (a kernel without
// socket diagnostics answers the same way as one without the socket).
std::optional<uid_t> loopback_peer_owner(const TcpEnd &peer, const TcpEnd &us);

} // namespace tolva::host
