#pragma once
// Who is on the other end of a loopback TCP connection: the user that owns
// the peer's socket, found in the kernel's socket tables (net/tcp and tcp6)
// by the connection's two addresses. Another local user can reach any
// loopback port; this tells their connections from this user's own.
#include <sys/types.h>

#include <istream>
#include <optional>
#include <string>

namespace korvalent::net {

// Nothing when the connection is not over loopback (127.0.0.0/8 or ::1) or
// its peer socket is no longer listed (it has gone).
std::optional<uid_t> loopback_peer_owner(int connection_fd);

// The owner, in a socket table (the format of /proc/net/tcp), of the row
// whose ends are `local` and `remote` ("0100007F:1F90") while its socket is
// open and connected; nothing for a row the kernel keeps after it closed.
std::optional<uid_t> socket_table_owner(std::istream& table, const std::string& local, const std::string& remote);

}  // namespace korvalent::net
