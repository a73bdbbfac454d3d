#include "host/loopback_peer.hpp"

#include "core/files.hpp"

#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tolva::host {

namespace {

// An address as the 16 bytes of IPv6, IPv4 in its mapped form, so that a
// line of either table compares with either kind of end.
using TableAddress = std::array<unsigned char, 16>;

struct TableEnd {
  TableAddress address{};
  unsigned port = 0;
  bool operator==(const TableEnd &) const = default;
};

TableAddress v4_mapped(const unsigned char (&v4)[4]) {
  TableAddress out{};
  out[10] = 0xff;
  out[11] = 0xff;
  std::memcpy(out.data() + 12, v4, 4);
  return out;
}

std::optional<TableEnd> table_end_of(const TcpEnd &end) {
  if (end.port <= 0 || end.port > 65535) {
    return std::nullopt;
  }
  TableEnd out;
  out.port = static_cast<unsigned>(end.port);
  unsigned char v4[4];
  if (::inet_pton(AF_INET, end.address.c_str(), v4) == 1) {
    out.address = v4_mapped(v4);
    return out;
  }
  if (::inet_pton(AF_INET6, end.address.c_str(), out.address.data()) == 1) {
    return out;
  }
  return std::nullopt;
}

template <typename T> std::optional<T> table_hex(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "0100007F:1F90" or, in the IPv6 table, 32 hex digits, a colon and the
// port. The kernel prints each 32-bit word of the address as the number its
// bytes make in this machine's order, so copying the number back gives the
// bytes in network order.
std::optional<TableEnd> parse_table_end(std::string_view field) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view address = field.substr(0, colon);
  const auto port = table_hex<std::uint16_t>(field.substr(colon + 1));
  if (!port || (address.size() != 8 && address.size() != 32)) {
    return std::nullopt;
  }
  unsigned char bytes[16];
  for (std::size_t word = 0; word * 8 < address.size(); ++word) {
    const auto value = table_hex<std::uint32_t>(address.substr(word * 8, 8));
    if (!value) {
      return std::nullopt;
    }
    std::memcpy(bytes + word * 4, &*value, 4);
  }
  TableEnd out;
  out.port = *port;
  if (address.size() == 8) {
    unsigned char v4[4];
    std::memcpy(v4, bytes, 4);
    out.address = v4_mapped(v4);
  } else {
    std::memcpy(out.address.data(), bytes, 16);
  }
  return out;
}

std::vector<std::string_view> table_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

constexpr std::string_view table_time_wait = "06";

std::optional<std::string> read_kernel_table(const char *path) {
  core::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  try {
    return core::read_all(fd.get());
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

} // namespace

std::optional<uid_t> tcp_socket_owner(std::string_view table, const TcpEnd &local,
                                      const TcpEnd &remote) {
  const std::optional<TableEnd> want_local = table_end_of(local);
  const std::optional<TableEnd> want_remote = table_end_of(remote);
  if (!want_local || !want_remote) {
    return std::nullopt;
  }
  std::optional<uid_t> owner;
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    // sl, local, remote, state, queues, timer, retransmits, uid, ...
    const std::vector<std::string_view> fields = table_fields(line);
    if (fields.size() < 8 || fields[3] == table_time_wait) {
      continue;
    }
    const std::optional<TableEnd> line_local = parse_table_end(fields[1]);
    const std::optional<TableEnd> line_remote = parse_table_end(fields[2]);
    if (!line_local || !line_remote || *line_local != *want_local || *line_remote != *want_remote) {
      continue;
    }
    const std::string_view uid_text = fields[7];
    uid_t uid{};
    auto [last, error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (error != std::errc{} || last != uid_text.data() + uid_text.size()) {
      return std::nullopt;
    }
    if (owner && *owner != uid) {
      return std::nullopt;
    }
    owner = uid;
  }
  return owner;
}

namespace {

// The family and the address of an end as the lookup asks for them: an IPv4
// end (or an IPv4-mapped one) as IPv4, which also finds a dual-stack socket
// connected over IPv4, as the kernel keeps both in one hash.
bool diag_end(const TcpEnd &end, std::uint8_t &family, __be32 (&address)[4], __be16 &port) {
  const std::optional<TableEnd> parsed = table_end_of(end);
  if (!parsed) {
    return false;
  }
  static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::memset(address, 0, sizeof address);
  if (std::memcmp(parsed->address.data(), mapped_prefix, sizeof mapped_prefix) == 0) {
    family = AF_INET;
    std::memcpy(address, parsed->address.data() + 12, 4);
  } else {
    family = AF_INET6;
    std::memcpy(address, parsed->address.data(), 16);
  }
  port = htons(static_cast<std::uint16_t>(parsed->port));
  return true;
}

} // namespace

std::optional<uid_t> diagnosed_socket_owner(const TcpEnd &peer, const TcpEnd &us) {
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 lookup;
  } request{};
  std::uint8_t us_family = 0;
  __be32 us_address[4];
  __be16 us_port = 0;
  if (!diag_end(peer, request.lookup.sdiag_family, request.lookup.id.idiag_src,
                request.lookup.id.idiag_sport) ||
      !diag_end(us, us_family, us_address, us_port) || us_family != request.lookup.sdiag_family) {
    return std::nullopt;
  }
  std::memcpy(request.lookup.id.idiag_dst, us_address, sizeof us_address);
  request.lookup.id.idiag_dport = us_port;
  request.lookup.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.lookup.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  request.lookup.sdiag_protocol = IPPROTO_TCP;
  request.lookup.idiag_states = ~0u;
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;

  core::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  // The kernel answers before the send returns; the limit only keeps a
  // kernel that never does from holding the connection's thread.
  const timeval limit{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char reply[8192];
  const ssize_t got = ::recv(fd.get(), reply, sizeof reply, 0);
  if (got <= 0) {
    return std::nullopt;
  }
  std::optional<uid_t> owner;
  int length = static_cast<int>(got);
  for (auto *message = reinterpret_cast<nlmsghdr *>(reply); NLMSG_OK(message, length);
       message = NLMSG_NEXT(message, length)) {
    if (message->nlmsg_seq != request.header.nlmsg_seq ||
        message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      // An error (no such socket, or no diagnostics for TCP) or a stray.
      return std::nullopt;
    }
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(message));
    // A socket in TIME_WAIT has no owner any more.
    if (found->idiag_state == TCP_TIME_WAIT || (owner && *owner != found->idiag_uid)) {
      return std::nullopt;
    }
    owner = found->idiag_uid;
  }
  return owner;
}

std::optional<uid_t> loopback_peer_owner(const TcpEnd &peer, const TcpEnd &us) {
  if (std::optional<uid_t> owner = diagnosed_socket_owner(peer, us)) {
    return owner;
  }
  return listed_socket_owner(peer, us);
}

std::optional<uid_t> listed_socket_owner(const TcpEnd &peer, const TcpEnd &us) {
  std::optional<uid_t> owner;
  for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const std::optional<std::string> table = read_kernel_table(path);
    if (!table) {
      continue;
    }
    const std::optional<uid_t> found = tcp_socket_owner(*table, peer, us);
    if (found && owner && *found != *owner) {
      return std::nullopt;
    }
    if (found) {
      owner = found;
    }
  }
  return owner;
}

} // namespace tolva::host
