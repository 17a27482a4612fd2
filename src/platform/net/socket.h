#pragma once
// What the app does with a stream socket once it has one, whatever its
// kind: deadlines for its reads and writes (blocking or not and the wait for
// the first byte are any descriptor's: platform/os/fd.h). Error texts are the
// operating system's own.
#include <chrono>
#include <utility>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace korvalent::net {

// Two connected stream sockets, closed on exec: one end for a child process.
[[nodiscard]] Result<std::pair<os::UniqueFd, os::UniqueFd>> socket_pair();

// Gives reads on the socket a deadline; one that passes fails the read.
[[nodiscard]] Status set_read_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline);

// Gives writes a deadline; it also bounds a connect that would wait.
[[nodiscard]] Status set_write_deadline(const os::UniqueFd& socket, std::chrono::milliseconds deadline);

}  // namespace korvalent::net
