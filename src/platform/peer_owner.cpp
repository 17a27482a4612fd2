#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace korvalent::platform {
namespace {

// An endpoint as the socket tables print it: the address's raw 32-bit words
// in hex, a colon, the port in hex.
std::string table_entry(const sockaddr_in& address, bool as_ipv6) {
  char text[64];
  const unsigned port = ntohs(address.sin_port);
  if (!as_ipv6) {
    std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, port);
    return text;
  }
  // An IPv6 socket that reached the IPv4 listener did so as ::ffff:a.b.c.d.
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &address.sin_addr.s_addr, 4);
  uint32_t words[4];
  std::memcpy(words, mapped.s6_addr, sizeof words);
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3], port);
  return text;
}

// The uid column of the row whose local end is `local` and remote end is
// `remote`.
std::optional<uid_t> owner_in_table(const char* table, const std::string& local, const std::string& remote) {
  std::ifstream rows(table);
  std::string row;
  std::getline(rows, row);  // the column titles
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::string slot, row_local, row_remote, state, queues, timer, retransmits;
    long uid = -1;
    if (!(fields >> slot >> row_local >> row_remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (row_local == local && row_remote == remote && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_owner(int connection_fd) {
  sockaddr_in ours{}, theirs{};
  socklen_t length = sizeof ours;
  if (::getsockname(connection_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0 || ours.sin_family != AF_INET)
    return std::nullopt;
  length = sizeof theirs;
  if (::getpeername(connection_fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0 || theirs.sin_family != AF_INET)
    return std::nullopt;
  if ((ntohl(theirs.sin_addr.s_addr) >> 24) != 127) return std::nullopt;
  // The peer's socket lists the peer's address as its local end.
  if (auto uid = owner_in_table("/proc/net/tcp", table_entry(theirs, false), table_entry(ours, false))) return uid;
  return owner_in_table("/proc/net/tcp6", table_entry(theirs, true), table_entry(ours, true));
}

}  // namespace korvalent::platform
