#pragma once
// TCP on the loopback interface, as the app's local listeners use it: a
// non-blocking listener polled for connections from this user's own
// processes. Error texts are the operating system's own.
#include <cstdint>
#include <optional>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace korvalent::net {

// A listener on 127.0.0.1:port (0: the system picks one). The address can be
// bound again at once after an earlier listener's connections closed, but
// never while another listener holds it.
[[nodiscard]] Result<os::UniqueFd> listen_loopback(uint16_t port);

// The same on [::1]:port; nothing when this machine has no IPv6 loopback
// (IPv6 turned off, or ::1 not on its loopback interface).
[[nodiscard]] Result<std::optional<os::UniqueFd>> listen_ipv6_loopback(uint16_t port);
[[nodiscard]] Result<uint16_t> local_port(const os::UniqueFd& listener);

// A waiting connection from one of this user's own processes, or nothing
// when none waits (the listener is non-blocking). Another local user can
// reach a loopback port too; their connections are closed unanswered and
// never returned, so they cannot answer in the browser's place. After a
// handful of those it answers nothing too, so that a stream of them cannot
// keep the caller from its deadline and stop flag.
[[nodiscard]] Result<std::optional<os::UniqueFd>> accept_waiting(const os::UniqueFd& listener);

}  // namespace korvalent::net
