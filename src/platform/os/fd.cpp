#include "platform/os/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/system_call.h"

namespace korvalent::os {

void UniqueFd::reset(int fd) {
  // Not retried on EINTR: the descriptor is released all the same.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  if (::close(release()) != 0) return os_error();
  return {};
}

Status set_close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return os_error();
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  // send() on a socket, so that a gone peer is an error and not a signal;
  // write() on whatever else the descriptor is.
  bool socket = true;
  while (!bytes.empty()) {
    ssize_t written = retry_eintr([&] {
      return socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    });
    if (written < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (written < 0) return os_error();
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<std::string> read_once(int fd, std::size_t limit) {
  std::string buffer(limit, '\0');
  ssize_t received = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (received < 0) return os_error();
  buffer.resize(static_cast<size_t>(received));
  return buffer;
}

Status set_blocking(const UniqueFd& fd, bool blocking) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0) return os_error();
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd.get(), F_SETFL, flags) != 0) return os_error();
  return {};
}

Status await_first_byte(const UniqueFd& fd, std::chrono::milliseconds window) {
  pollfd first{fd.get(), POLLIN, 0};
  int ready = retry_eintr([&] { return ::poll(&first, 1, static_cast<int>(window.count())); });
  // Silence fails as a read past its deadline does.
  if (ready == 0) errno = EAGAIN;
  if (ready <= 0) return os_error();
  return {};
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

}  // namespace korvalent::os
