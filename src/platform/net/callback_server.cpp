/*
 * Runs the browser sign-in callback as one polling loop on the calling thread. It binds the
 * loopback listeners and opens the browser, then alternates non-blocking accepts with sleeps,
 * serving each accepted connection fully before the next. Each connection gets blocking mode, a
 * first-byte window, a read deadline and one read. Its request target goes to server.answer, and
 * the answer is written back. Targets from offered_target go through the same answer hook on every
 * turn.
 */
#include "platform/net/callback_server.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/loopback.h"
#include "platform/net/socket.h"
#include "platform/os/fd.h"
#include "platform/os/links.h"
#include "platform/text/utf8.h"

namespace korvalent::net {
namespace {

tl::unexpected<CallbackFailure> failed(CallbackStep step, std::string text) {
  return tl::unexpected<CallbackFailure>(CallbackFailure{step, std::move(text)});
}

// One read within the deadline, once the first byte has come within its
// window; only what that read returns is looked at.
Result<std::string> read_request(const os::UniqueFd& connection, const CallbackServer& server) {
  // SO_RCVTIMEO bounds only blocking reads, so the read below needs blocking mode to wait out its
  // deadline.
  if (auto blocking = os::set_blocking(connection, true); !blocking)
    return fail("Could not switch the callback stream to blocking: " + blocking.error());
  // The silence window never exceeds the read deadline: with first_byte at 5 s and read_deadline
  // at 2 s, it waits 2 s.
  if (auto begun = os::await_first_byte(connection, std::min(server.first_byte, server.read_deadline)); !begun)
    return fail("Could not read the callback request: " + begun.error());
  if (auto timed = set_read_deadline(connection, server.read_deadline); !timed)
    return fail("Could not set a read deadline: " + timed.error());
  auto request = os::read_once(connection.get(), server.request_limit);
  if (!request) return fail("Could not read the callback request: " + request.error());
  return request;
}

// Serves one connection: whether its answer ends the wait. A reply that
// cannot be written changes nothing.
bool serve_connection(const os::UniqueFd& connection, const CallbackServer& server) {
  auto request = read_request(connection, server);
  if (!request) {
    server.on_unreadable(request.error());
    return false;
  }
  CallbackAnswer answer = server.answer(request_target(*request));
  (void)write_http_response(connection.get(), answer.status_line, answer.page);
  return answer.ends_wait;
}

// The first connection waiting on any of the listeners, or nothing when none
// waits.
Result<std::optional<os::UniqueFd>> accept_next(const std::vector<os::UniqueFd>& listeners) {
  for (const os::UniqueFd& listener : listeners) {
    auto accepted = accept_waiting(listener);
    // Listeners are tried in order, IPv4 first; an accept error stops the scan and is returned.
    if (!accepted || *accepted) return accepted;
  }
  return std::optional<os::UniqueFd>();
}

}  // namespace

tl::expected<CallbackEnd, CallbackFailure> serve_callback(const CallbackServer& server) {
  std::vector<os::UniqueFd> listeners;
  auto bound = listen_loopback(server.port);
  if (!bound) return failed(CallbackStep::Listen, bound.error());
  listeners.push_back(std::move(*bound));
  // The IPv4 listener's real port, so a requested 0 is resolved and both the IPv6 listener and the
  // browser address use that same port.
  auto port = local_port(listeners.front());
  if (!port) return failed(CallbackStep::ResolvePort, port.error());
  if (server.ipv6_loopback_too) {
    auto bound_ipv6 = listen_ipv6_loopback(*port);
    if (!bound_ipv6) return failed(CallbackStep::Listen, bound_ipv6.error());
    // An empty result leaves only the IPv4 listener.
    if (*bound_ipv6) listeners.push_back(std::move(**bound_ipv6));
  }
  // Non-blocking listeners let accept_next return at once when nothing waits.
  for (const os::UniqueFd& listener : listeners)
    if (auto configured = os::set_blocking(listener, false); !configured)
      return failed(CallbackStep::Configure, configured.error());

  auto address = server.browser_address(*port);
  if (!address) return failed(CallbackStep::Address, address.error());
  if (auto opened = server.open_browser(*address); !opened) return failed(CallbackStep::Browser, opened.error());

  server.on_waiting();
  // The wait is timed from after the browser opens and on_waiting returns.
  const auto deadline = std::chrono::steady_clock::now() + server.wait;
  if (server.stopped()) return CallbackEnd::Stopped;
  while (std::chrono::steady_clock::now() < deadline) {
    auto accepted = accept_next(listeners);
    if (!accepted) return failed(CallbackStep::Accept, accepted.error());
    // The loop sleeps only when no connection waited, so queued connections are served back to
    // back.
    if (!*accepted)
      std::this_thread::sleep_for(server.poll_interval);
    else if (serve_connection(**accepted, server))
      return CallbackEnd::Answered;
    // An offered target whose answer has ends_wait false leaves the loop running.
    if (auto offered = server.offered_target(); offered && server.answer(*offered).ends_wait)
      return CallbackEnd::Answered;
    if (server.stopped()) return CallbackEnd::Stopped;
  }
  // The clock is checked only at the top of a turn, so a turn begun before the deadline still
  // finishes first.
  return CallbackEnd::TimedOut;
}

std::string request_target(std::string_view request) {
  std::string text = text::decode_lossy(request);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  // For "GET /cb?code=x HTTP/1.1", method_end is 3 and start is 4, so the target is "/cb?code=x";
  // leading blanks are skipped.
  size_t method_end = line.find_first_of(kSpace, line.find_first_not_of(kSpace));
  size_t start = line.find_first_not_of(kSpace, method_end);
  // A line that is empty or holds only one word has no target.
  if (method_end == std::string_view::npos || start == std::string_view::npos) return "/";
  // With no blank after the target, npos minus start runs past the rest, so substr takes the line
  // to its end: "GET /x" gives "/x".
  return std::string(line.substr(start, line.find_first_of(kSpace, start) - start));
}

Status write_http_response(int fd, std::string_view status_line, std::string_view body) {
  std::string head(status_line);
  head += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  head += std::to_string(body.size());
  head += "\r\nConnection: close\r\n\r\n";
  auto written = os::write_all(fd, head).and_then([&] { return os::write_all(fd, body); });
  if (!written) return fail("Failed to write OAuth callback response: " + written.error());
  return {};
}

}  // namespace korvalent::net
