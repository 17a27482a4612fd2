#include "platform/net/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/os/system_call.h"

namespace korvalent::net {

Result<std::pair<os::UniqueFd, os::UniqueFd>> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return os::os_error();
  return std::pair<os::UniqueFd, os::UniqueFd>(os::UniqueFd(fds[0]), os::UniqueFd(fds[1]));
}
namespace {

Status set_deadline(const os::UniqueFd& socket, int option, std::chrono::milliseconds deadline) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(deadline).count();
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  if (::setsockopt(socket.get(), SOL_SOCKET, option, &timeout, sizeof timeout) != 0) return os::os_error();
  return {};
}

}  // namespace

Status set_blocking(const os::UniqueFd& socket, bool blocking) {
  int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0) return os::os_error();
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(socket.get(), F_SETFL, flags) != 0) return os::os_error();
  return {};
}

Status set_read_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline) {
  return set_deadline(socket, SO_RCVTIMEO, deadline);
}

Status set_write_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline) {
  return set_deadline(socket, SO_SNDTIMEO, deadline);
}

Status await_first_byte(const os::UniqueFd& connection, std::chrono::milliseconds window) {
  pollfd first{connection.get(), POLLIN, 0};
  int ready = os::retry_eintr([&] { return ::poll(&first, 1, static_cast<int>(window.count())); });
  // Silence fails as a read past its deadline does.
  if (ready == 0) errno = EAGAIN;
  if (ready <= 0) return os::os_error();
  return {};
}

}  // namespace korvalent::net
