#pragma once
// What the app does with a stream socket once it has one, whatever its
// kind: blocking or not, deadlines for its reads and writes, and a bounded
// wait for the first byte. Error texts are the operating system's own.
#include <chrono>
#include <utility>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace korvalent::net {

// Two connected stream sockets, closed on exec: one end for a child process.
[[nodiscard]] Result<std::pair<os::UniqueFd, os::UniqueFd>> socket_pair();

[[nodiscard]] Status set_blocking(const os::UniqueFd& socket, bool blocking);

// Gives reads on the socket a deadline; one that passes fails the read.
[[nodiscard]] Status set_read_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline);

// Gives writes a deadline; it also bounds a connect that would wait.
[[nodiscard]] Status set_write_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline);

// Waits up to `window` for the connection's first byte (or its end); when it
// stays silent, the error a read past its deadline gives.
[[nodiscard]] Status await_first_byte(const os::UniqueFd& connection, std::chrono::milliseconds window);

}  // namespace korvalent::net
