#pragma once
// The local end of a sign-in in the user's browser: a listener on 127.0.0.1
// (and on [::1] when asked), the browser sent to an address that names it,
// and the browser's callback answered with a small page. Only this user's
// connections are served. A connection that stays silent, or whose request
// cannot be read, is dropped and the wait goes on: a browser's preconnect or
// a port scan cannot keep the real callback waiting behind it, nor end the
// wait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/os/links.h"
#include "platform/result.h"

namespace korvalent::net {

// What one request is answered with, and whether the wait ends with it.
struct CallbackAnswer {
  std::string status_line;  // "HTTP/1.1 200 OK"
  std::string page;
  bool ends_wait = true;
};

// One flow's server; the hooks run on the thread that serves.
struct CallbackServer {
  // 0: the system picks a free one.
  uint16_t port = 0;
  // Also listen on [::1] at the same port, where the machine has IPv6
  // loopback: a browser sent to "localhost" may try [::1] first, where
  // another local user could otherwise listen in this server's place.
  bool ipv6_loopback_too = false;
  // The address the browser is sent to, given the port listened on.
  std::function<Result<std::string>(uint16_t port)> browser_address;
  // Hands the address to the person: by default, to the default browser.
  std::function<Status(const std::string& address)> open_browser = [](const std::string& address) {
    return os::open_external(address);
  };
  // Decides on one request, given its target (see request_target).
  std::function<CallbackAnswer(std::string_view target)> answer;
  // A target that reached this computer another way (typed or pasted),
  // asked for after each turn of the wait and answered as a request is;
  // nothing when none came.
  std::function<std::optional<std::string>()> offered_target = [] { return std::optional<std::string>(); };
  // How long the browser has to come back.
  std::chrono::milliseconds wait;
  // How long the wait sleeps when no connection is waiting; a stop is
  // noticed within it.
  std::chrono::milliseconds poll_interval;
  // How long a connection may stay silent before it is dropped.
  std::chrono::milliseconds first_byte;
  // How long one connection may take to send its request once it has begun.
  std::chrono::milliseconds read_deadline;
  // One read of at most this many bytes is all of a request that is looked at.
  std::size_t request_limit;
  // Told once the browser has the address, before the wait begins.
  std::function<void()> on_waiting = [] {};
  // Asked before the wait and after each turn of it; true ends it.
  std::function<bool()> stopped = [] { return false; };
  // Told why a connection was dropped unread.
  std::function<void(const std::string& why)> on_unreadable = [](const std::string&) {};
};

// The step that failed; the text is that step's error, as it was given.
enum class CallbackStep { Listen, ResolvePort, Configure, Address, Browser, Accept };
struct CallbackFailure {
  CallbackStep step;
  std::string text;
};

enum class CallbackEnd { Answered, TimedOut, Stopped };

// Listens, opens the browser on the address and serves connections one at a
// time until an answer ends the wait, the wait runs out or the server is
// stopped. The listener is closed when this returns, on every path.
tl::expected<CallbackEnd, CallbackFailure> serve_callback(const CallbackServer& server);

// The request target: the second whitespace-separated word of the first line
// of what was read (taken as UTF-8, invalid sequences replaced), or "/" when
// that line has none. The method and the version are not looked at.
std::string request_target(std::string_view request);

// Writes the status line and headers in one piece and the body in a second;
// the body is not written when the first piece fails. Never raises SIGPIPE.
[[nodiscard]] Status write_http_response(int fd, std::string_view status_line, std::string_view body);

}  // namespace korvalent::net
