#pragma once
// TCP on the loopback interface, as the app's local listeners use it: a
// non-blocking listener polled for connections, and one bounded read of a
// connection's request. Error texts are the operating system's own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/result.h"

namespace korvalent::platform {

// Owns a descriptor and closes it when it goes.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  // Hands the descriptor to a new owner.
  int release() { return std::exchange(fd_, -1); }
  void close();

 private:
  int fd_;
};

// A listener on 127.0.0.1:port (0: the system picks one). The address can be
// bound again at once after an earlier listener's connections closed, but
// never while another listener holds it.
Result<Socket> listen_loopback(uint16_t port);
Result<uint16_t> local_port(const Socket& listener);
Status set_blocking(const Socket& socket, bool blocking);

// A waiting connection from one of this user's own processes, or nothing
// when none waits (the listener is non-blocking). Another local user can
// reach a loopback port too; their connections are closed unanswered and
// never returned, so they cannot answer in the browser's place.
Result<std::optional<Socket>> accept_waiting(const Socket& listener);

// Waits up to `window` for the connection's first byte (or its end); when it
// stays silent, the error a read past its deadline gives.
Status await_first_byte(const Socket& connection, std::chrono::milliseconds window);

// Gives reads on the connection a deadline; one that passes fails the read.
Status set_read_deadline(const Socket& connection, std::chrono::milliseconds deadline);

// One read of at most limit bytes: only what that read returns.
Result<std::string> read_once(const Socket& connection, std::size_t limit);

}  // namespace korvalent::platform
