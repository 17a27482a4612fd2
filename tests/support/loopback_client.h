#pragma once
// The browser's side of the local listeners in tests: plain HTTP over real
// loopback connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/os/system_call.h"

namespace korvalent::testing {

// Which loopback address a test's browser goes to: 127.0.0.1 or [::1].
enum class Loopback { Ipv4, Ipv6 };

// The loopback address at `port`, and its length.
inline std::pair<sockaddr_storage, socklen_t> loopback_address(uint16_t port, Loopback via) {
  sockaddr_storage storage{};
  if (via == Loopback::Ipv6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return {storage, sizeof address};
  }
  auto& address = reinterpret_cast<sockaddr_in&>(storage);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return {storage, sizeof address};
}

// Whether this machine has IPv6 loopback: a socket can be bound to [::1].
inline bool can_bind_ipv6_loopback() {
  auto [address, length] = loopback_address(0, Loopback::Ipv6);
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}
inline constexpr const char* kNoIpv6Loopback = "this machine has no IPv6 loopback: [::1] cannot be bound";

inline int connect_loopback(uint16_t port, Loopback via = Loopback::Ipv4) {
  auto [address, length] = loopback_address(port, via);
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    int refused = errno;
    ::close(fd);
    errno = refused;
    return -1;
  }
  return fd;
}

// Sends request on a fresh connection to 127.0.0.1:port (or [::1]:port),
// then (unless keep_open) ends the sending side, and reads everything that
// comes back until the other side closes.
inline std::string round_trip(uint16_t port, const std::string& request, bool keep_open = false,
                              Loopback via = Loopback::Ipv4) {
  int fd = connect_loopback(port, via);
  EXPECT_GE(fd, 0) << "nothing listens on port " << port;
  if (fd < 0) return "";
  timeval patience{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  if (!keep_open) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  // With a receive timeout set, a signal handled meanwhile (a child of this
  // test program ending) breaks into the read even under SA_RESTART.
  for (ssize_t n; (n = os::retry_eintr([&] { return ::recv(fd, buffer, sizeof buffer, 0); })) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// What became of a request another local user sent to a loopback port.
enum class OtherUserReply { NotAnswered, Answered, CouldNotTry };

// Sends request from a child that has become `uid` (the tests run as root),
// ends its sending side and waits for the first byte of a reply.
inline OtherUserReply send_as_other_user(uint16_t port, const std::string& request, Loopback via = Loopback::Ipv4,
                                         uid_t uid = 65534) {
  auto [address, length] = loopback_address(port, via);
  pid_t child = ::fork();
  if (child == 0) {
    // Only system calls from here on: this is a fork of a threaded process.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    int fd = ::socket(address.ss_family, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) ::_exit(2);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) ::_exit(2);
    ::shutdown(fd, SHUT_WR);
    char reply[64];
    // Closed (or reset, its request unread) without a byte: 0.
    ::_exit(::recv(fd, reply, sizeof reply, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return OtherUserReply::CouldNotTry;
  switch (WEXITSTATUS(status)) {
    case 0: return OtherUserReply::NotAnswered;
    case 1: return OtherUserReply::Answered;
    default: return OtherUserReply::CouldNotTry;
  }
}

// True when nothing listens on 127.0.0.1:port (or [::1]:port) any more.
inline bool refuses_connections(uint16_t port, Loopback via = Loopback::Ipv4) {
  int fd = connect_loopback(port, via);
  if (fd < 0) return errno == ECONNREFUSED;
  ::close(fd);
  return false;
}

}  // namespace korvalent::testing
