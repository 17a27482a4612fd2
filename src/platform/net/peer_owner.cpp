#include "platform/net/peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace korvalent::net {
namespace {

// An endpoint as the IPv4 table prints it: the address's raw 32-bit word in
// hex, a colon, the port in hex.
std::string ipv4_entry(const sockaddr_in& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, unsigned{ntohs(address.sin_port)});
  return text;
}

// The same in the IPv6 table: the address's four raw 32-bit words.
std::string ipv6_entry(const in6_addr& address, in_port_t port) {
  uint32_t words[4];
  std::memcpy(words, address.s6_addr, sizeof words);
  char text[48];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                unsigned{ntohs(port)});
  return text;
}

// An IPv6 socket that reached an IPv4 listener did so as ::ffff:a.b.c.d.
std::string mapped_entry(const sockaddr_in& address) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &address.sin_addr.s_addr, 4);
  return ipv6_entry(mapped, address.sin_port);
}

// The tables are those of the calling thread's network namespace, where its
// sockets are.
std::optional<uid_t> owner_in_table(const char* table, const std::string& local, const std::string& remote) {
  std::ifstream rows(table);
  return socket_table_owner(rows, local, remote);
}

std::optional<uid_t> ipv4_peer_owner(const sockaddr_in& ours, const sockaddr_in& theirs) {
  if ((ntohl(theirs.sin_addr.s_addr) >> 24) != 127) return std::nullopt;
  // The peer's socket lists the peer's address as its local end.
  if (auto uid = owner_in_table("/proc/thread-self/net/tcp", ipv4_entry(theirs), ipv4_entry(ours))) return uid;
  return owner_in_table("/proc/thread-self/net/tcp6", mapped_entry(theirs), mapped_entry(ours));
}

std::optional<uid_t> ipv6_peer_owner(const sockaddr_in6& ours, const sockaddr_in6& theirs) {
  if (!IN6_IS_ADDR_LOOPBACK(&theirs.sin6_addr)) return std::nullopt;
  return owner_in_table("/proc/thread-self/net/tcp6", ipv6_entry(theirs.sin6_addr, theirs.sin6_port),
                        ipv6_entry(ours.sin6_addr, ours.sin6_port));
}

// A state in which the peer still holds its socket and so its owner:
// ESTABLISHED, or FIN_WAIT1/FIN_WAIT2 once it has ended its sending side.
bool peer_holds_socket(const std::string& state) { return state == "01" || state == "04" || state == "05"; }

}  // namespace

std::optional<uid_t> socket_table_owner(std::istream& rows, const std::string& local, const std::string& remote) {
  std::string row;
  std::getline(rows, row);  // the column titles
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::string slot, row_local, row_remote, state, queues, timer, retransmits, timeout, inode;
    long uid = -1;
    if (!(fields >> slot >> row_local >> row_remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (row_local != local || row_remote != remote) continue;
    // A peer that closed before the accept is listed without a socket (inode
    // 0), in FIN_WAIT2 or TIME_WAIT, with 0 in the uid column whoever it was:
    // that 0 would pass for root.
    if (peer_holds_socket(state) && inode != "0" && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> loopback_peer_owner(int connection_fd) {
  sockaddr_storage ours{}, theirs{};
  socklen_t length = sizeof ours;
  if (::getsockname(connection_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return std::nullopt;
  length = sizeof theirs;
  if (::getpeername(connection_fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return std::nullopt;
  if (ours.ss_family != theirs.ss_family) return std::nullopt;
  if (ours.ss_family == AF_INET)
    return ipv4_peer_owner(reinterpret_cast<const sockaddr_in&>(ours), reinterpret_cast<const sockaddr_in&>(theirs));
  if (ours.ss_family == AF_INET6)
    return ipv6_peer_owner(reinterpret_cast<const sockaddr_in6&>(ours), reinterpret_cast<const sockaddr_in6&>(theirs));
  return std::nullopt;
}

}  // namespace korvalent::net
