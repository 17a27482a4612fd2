#pragma once
// Stream connections to Unix-domain sockets, as the container engine's API
// listens on one. Error texts are the operating system's own.
#include <filesystem>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace korvalent::net {

// A new, unconnected stream socket, so that deadlines can be set before the
// connect (platform/net/socket.h).
[[nodiscard]] Result<os::UniqueFd> unix_stream_socket();

// Connects the socket to the one at `path`; a path too long for a socket
// address fails as too long a name.
[[nodiscard]] Status connect_unix(const os::UniqueFd& socket, const std::filesystem::path& path);

}  // namespace korvalent::net
