#include "platform/net/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "platform/net/peer_owner.h"
#include "platform/os/process.h"
#include "platform/os/system_call.h"

namespace korvalent::net {
namespace {

// Connections of other users refused in one call before the caller gets to
// look at its deadline and stop flag again: a stream of them must not keep
// it here for good.
constexpr int kRefusedPerCall = 16;

int address_family(const sockaddr_in&) { return AF_INET; }
int address_family(const sockaddr_in6&) { return AF_INET6; }

// A fresh socket of the address's family bound to it and listening, or the
// errno of the step that failed.
template <class Address>
tl::expected<os::UniqueFd, int> listen_at(const Address& address) {
  os::UniqueFd listener(::socket(address_family(address), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return tl::unexpected(errno);
  // Lets a fixed port be bound again while the last flow's closed connections
  // linger in TIME_WAIT; a live listener on it still refuses the bind.
  int on = 1;
  if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return tl::unexpected(errno);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return tl::unexpected(errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) return tl::unexpected(errno);
  return listener;
}

}  // namespace

Result<os::UniqueFd> listen_loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  auto listener = listen_at(address);
  if (!listener) return fail(os::errno_text(listener.error()));
  return std::move(*listener);
}

Result<std::optional<os::UniqueFd>> listen_ipv6_loopback(uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  auto listener = listen_at(address);
  if (listener) return std::optional<os::UniqueFd>(std::move(*listener));
  // No IPv6 in the kernel, or none on the loopback interface.
  if (listener.error() == EAFNOSUPPORT || listener.error() == EADDRNOTAVAIL) return std::optional<os::UniqueFd>();
  return fail(os::errno_text(listener.error()));
}

Result<uint16_t> local_port(const os::UniqueFd& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return os::os_error();
  return ntohs(address.sin_port);
}

Result<std::optional<os::UniqueFd>> accept_waiting(const os::UniqueFd& listener) {
  for (int refused = 0; refused < kRefusedPerCall; ++refused) {
    os::UniqueFd connection(os::retry_eintr([&] { return ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC); }));
    if (connection.valid()) {
      if (loopback_peer_owner(connection.get()) == os::current_user()) return std::optional<os::UniqueFd>(std::move(connection));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<os::UniqueFd>();
    return os::os_error();
  }
  return std::optional<os::UniqueFd>();
}

}  // namespace korvalent::net
