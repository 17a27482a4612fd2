#include "pairing/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "gateway/launch.h"
#include "menubar/lifecycle.h"
#include "menubar/tray_state.h"
#include "pairing/callback.h"
#include "pairing/http_reply.h"
#include "pairing/pair_address.h"
#include "pairing/pair_flow.h"
#include "platform/random.h"
#include "platform/utf8.h"
#include "shell/helpers.h"
#include "window/links.h"

namespace korvalent {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(120);
constexpr size_t kRequestLimit = 4096;
constexpr const char* kCannotListen = "This computer wouldn't let the app listen for your browser's answer. Try again.";

// Closes the descriptor it owns when it goes out of scope.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string os_error() { return std::strerror(errno); }

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

Result<Socket> bind_loopback() {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return fail(os_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(os_error());
  if (::listen(listener.fd(), SOMAXCONN) != 0) return fail(os_error());
  return listener;
}

Result<uint16_t> local_port(const Socket& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(os_error());
  return ntohs(address.sin_port);
}

Status set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(os_error());
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return fail(os_error());
  return {};
}

// One read of at most kRequestLimit bytes within the deadline; only what
// that read returns is looked at.
Result<std::string> read_request(const Socket& connection, std::chrono::milliseconds deadline) {
  if (auto blocking = set_blocking(connection.fd(), true); !blocking)
    return fail("Could not switch the callback stream to blocking: " + blocking.error());
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(deadline).count();
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  if (::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    return fail("Could not set a read deadline: " + os_error());
  std::string buffer(kRequestLimit, '\0');
  ssize_t received;
  do {
    received = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return fail("Could not read the callback request: " + os_error());
  buffer.resize(static_cast<size_t>(received));
  return buffer;
}

// The second word of the request line, or "/" when the line has no target.
std::string request_target(const std::string& request) {
  std::string text = text::decode_lossy(request);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t method_end = line.find_first_of(kSpace, line.find_first_not_of(kSpace));
  size_t start = line.find_first_not_of(kSpace, method_end);
  if (method_end == std::string_view::npos || start == std::string_view::npos) return "/";
  return std::string(line.substr(start, line.find_first_of(kSpace, start) - start));
}

// Answers one connection. Nothing when the attempt goes on waiting (the
// request was unreadable or refused); otherwise the browser's decision.
std::optional<browser_pairing::CallbackOutcome> answer_connection(const Socket& connection, const std::string& state,
                                                                  std::chrono::milliseconds read_deadline) {
  auto request = read_request(connection, read_deadline);
  if (!request) {
    log_line("Korvalent ignored an unreadable callback: " + request.error());
    return std::nullopt;
  }
  auto outcome = browser_pairing::classify_callback(request_target(*request), state);
  // A reply that cannot be written changes nothing: the outcome stands.
  if (auto* rejected = std::get_if<browser_pairing::Rejected>(&outcome)) {
    log_line("Korvalent refused a connection callback: " + rejected->message);
    (void)write_http_response(connection.fd(), "HTTP/1.1 400 Bad Request",
                              pair_done_html("Not connected", rejected->message));
    return std::nullopt;
  }
  if (std::holds_alternative<browser_pairing::Declined>(outcome)) {
    (void)write_http_response(connection.fd(), "HTTP/1.1 200 OK",
                              pair_done_html("Nothing was connected", "You can close this tab."));
  } else {
    (void)write_http_response(
        connection.fd(), "HTTP/1.1 200 OK",
        pair_done_html("This Mac is connected", "You can close this tab and go back to Korvalent."));
  }
  return outcome;
}

void start_gateway(const AppHandle& app, uint64_t attempt, const browser_pairing::Paired& answer,
                   const std::string& display_name) {
  set_pair_phase(app, attempt, PairPhase::Starting, "");
  GatewayPairRequest request;
  request.api_base_url = app_base_url() + "/api";
  request.workspace_id = answer.workspace_id;
  request.pairing_token = answer.pairing_token;
  request.display_name = display_name;
  request.workspace_label = answer.workspace_label;
  auto started = pair_and_start_gateway(app, request);
  if (started) {
    if (started->supervisor.attempted && !started->supervisor.ok)
      log_line("Korvalent could not set this computer to start automatically: " + started->supervisor.detail);
    set_pair_phase(app, attempt, PairPhase::Paired, "");
  } else {
    set_pair_phase(app, attempt, PairPhase::Failed, started.error());
  }
  // The status changed: the next one is probed afresh.
  if (auto tray = app->tray.get()) tray->invalidate();
  refresh_tray(app);
}

}  // namespace

void run_browser_pairing(const AppHandle& app, std::shared_ptr<std::atomic<bool>> stop, uint64_t attempt,
                         PairingLimits limits) {
  auto could_not_start = [&](const std::string& detail) {
    set_pair_phase(app, attempt, PairPhase::CouldNotStart, detail);
  };

  auto bound = bind_loopback();
  if (!bound) {
    log_line("Korvalent could not open a local connection point: " + bound.error());
    return could_not_start(kCannotListen);
  }
  Socket listener = std::move(*bound);
  auto port = local_port(listener);
  if (!port) {
    log_line("Korvalent could not resolve its local connection point: " + port.error());
    return could_not_start(kCannotListen);
  }
  if (auto configured = set_blocking(listener.fd(), false); !configured) {
    log_line("Korvalent could not configure its local connection point: " + configured.error());
    return could_not_start(kCannotListen);
  }

  const std::string state = platform::random_base64url(32);
  const std::string display_name = machine_display_name();
  auto address = browser_pairing::pairing_address(app_base_url(), *port, state, display_name);
  if (!address) return could_not_start("Invalid Korvalent address: " + address.error());
  if (auto opened = open_external(*address); !opened) {
    log_line("Korvalent could not open the browser: " + opened.error());
    return could_not_start("Your browser didn't open. Nothing was connected — try again.");
  }

  set_pair_phase(app, attempt, PairPhase::Waiting, "");
  const auto deadline = std::chrono::steady_clock::now() + limits.wait;
  PairPhase outcome = PairPhase::TimedOut;
  if (stop->load()) {
    outcome = PairPhase::Cancelled;
  } else {
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Socket connection(fd);
        auto decision = answer_connection(connection, state, limits.read_deadline);
        connection.close();
        if (auto* paired = decision ? std::get_if<browser_pairing::Paired>(&*decision) : nullptr) {
          listener.close();
          return start_gateway(app, attempt, *paired, display_name);
        }
        if (decision) {
          outcome = PairPhase::Declined;
          break;
        }
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(kPollInterval);
      } else if (errno != EINTR) {
        log_line("Korvalent stopped listening for your browser: " + os_error());
        listener.close();
        return could_not_start("This computer stopped listening for your browser's answer. Try again.");
      }
      if (stop->load()) {
        outcome = PairPhase::Cancelled;
        break;
      }
    }
  }
  listener.close();
  set_pair_phase(app, attempt, outcome, "");
}

}  // namespace korvalent
