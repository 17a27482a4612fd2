/*
 * Implements the loopback helpers on POSIX sockets. Each descriptor is opened close-on-exec and
 * held by a Socket, which closes it on destruction or reassignment. A listener from
 * listen_loopback is made non-blocking with set_blocking and polled with accept_waiting. A
 * connection is then read through await_first_byte, set_read_deadline and read_once. Failures
 * carry strerror of the current errno.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/peer_owner.h"

namespace korvalent::platform {
namespace {

// Reads errno at once, so it must be called straight after the call that failed.
tl::unexpected<std::string> os_error() { return fail(std::strerror(errno)); }

}  // namespace

// The source is left at -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the very descriptor it keeps.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Socket> listen_loopback(uint16_t port) {
  // A failed socket() leaves -1 in the Socket, so the early return closes nothing.
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return os_error();
  // Lets a fixed port be bound again while the last flow's closed connections
  // linger in TIME_WAIT; a live listener on it still refuses the bind.
  int on = 1;
  if (::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return os_error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return os_error();
  if (::listen(listener.fd(), SOMAXCONN) != 0) return os_error();
  return listener;
}

Result<uint16_t> local_port(const Socket& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return os_error();
  return ntohs(address.sin_port);
}

Status set_blocking(const Socket& socket, bool blocking) {
  int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0) return os_error();
  // Only O_NONBLOCK changes; the other status flags are kept.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(socket.fd(), F_SETFL, flags) != 0) return os_error();
  return {};
}

Result<std::optional<Socket>> accept_waiting(const Socket& listener) {
  for (;;) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      Socket connection(fd);
      // A connection from another user is closed as connection leaves scope at the continue, and
      // the next waiting one is tried.
      if (loopback_peer_owner(connection.fd()) == ::geteuid()) return std::optional<Socket>(std::move(connection));
      continue;
    }
    // An empty queue on the non-blocking listener is not an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Socket>();
    if (errno != EINTR) return os_error();
  }
}

Status await_first_byte(const Socket& connection, std::chrono::milliseconds window) {
  pollfd first{connection.fd(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&first, 1, static_cast<int>(window.count()));
  } while (ready < 0 && errno == EINTR);
  // Silence fails as a read past its deadline does.
  if (ready == 0) errno = EAGAIN;
  if (ready <= 0) return os_error();
  return {};
}

Status set_read_deadline(const Socket& connection, std::chrono::milliseconds deadline) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(deadline).count();
  // For example, 1500 ms becomes 1500000 µs and then {1 s, 500000 µs}.
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  if (::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return os_error();
  return {};
}

Result<std::string> read_once(const Socket& connection, std::size_t limit) {
  std::string buffer(limit, '\0');
  ssize_t received;
  do {
    received = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return os_error();
  // A peer that closed before sending gives 0 bytes and so an empty string.
  buffer.resize(static_cast<size_t>(received));
  return buffer;
}

}  // namespace korvalent::platform
