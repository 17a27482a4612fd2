/*
 * Creates stream sockets in connected pairs and sets read and write timeouts on any socket. Both
 * timeouts go through set_deadline, which turns milliseconds into the timeval that SO_RCVTIMEO and
 * SO_SNDTIMEO take; every failure carries the errno text from os::os_error.
 */
#include "platform/net/socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "platform/os/system_call.h"

namespace korvalent::net {

Result<std::pair<os::UniqueFd, os::UniqueFd>> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return os::os_error();
  // The descriptors are wrapped only after socketpair succeeds, so a failed call leaves nothing to
  // close.
  return std::pair<os::UniqueFd, os::UniqueFd>(os::UniqueFd(fds[0]), os::UniqueFd(fds[1]));
}
namespace {

Status set_deadline(const os::UniqueFd& socket, int option, std::chrono::milliseconds deadline) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(deadline).count();
  // For example, 1500 ms becomes 1500000 µs, which is split into {1 s, 500000 µs}. A zero deadline
  // gives a zero timeval, which these options take as no timeout at all.
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  if (::setsockopt(socket.get(), SOL_SOCKET, option, &timeout, sizeof timeout) != 0) return os::os_error();
  return {};
}

}  // namespace

Status set_read_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline) {
  return set_deadline(socket, SO_RCVTIMEO, deadline);
}

Status set_write_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline) {
  return set_deadline(socket, SO_SNDTIMEO, deadline);
}

}  // namespace korvalent::net
