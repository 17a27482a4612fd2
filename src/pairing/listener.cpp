/*
 * Runs one browser pairing attempt on its own thread. It listens on a loopback port and opens the
 * browser at the pairing address, which carries that port and a fresh random state. It then polls
 * for connections until the wait runs out, the stop flag is set or a callback decides the attempt.
 * Each connection gets one read, is classified against the state, is answered with a page and is
 * closed. A Paired answer hands its workspace and token to the gateway start. Every stage reports
 * through set_pair_phase with the attempt number, so reports from a superseded attempt are
 * dropped.
 */
#include "pairing/listener.h"

#include <algorithm>
#include <cstdio>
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
#include "platform/loopback.h"
#include "platform/machine_word.h"
#include "platform/random.h"
#include "shell/helpers.h"
#include "platform/links.h"

namespace korvalent {
namespace {

using platform::Socket;

// The pause between polls of the non-blocking listener when nobody is waiting; it bounds how late
// an idle loop notices a stop or the deadline.
constexpr auto kPollInterval = std::chrono::milliseconds(120);
// The most bytes taken from a connection in its single read; a longer request line is cut at this
// size.
constexpr size_t kRequestLimit = 4096;
constexpr const char* kCannotListen = "This computer wouldn't let the app listen for your browser's answer. Try again.";

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// One read of at most kRequestLimit bytes within the deadline, once the first
// byte has come within its window; only what that read returns is looked at.
Result<std::string> read_request(const Socket& connection, const PairingLimits& limits) {
  // The single read below waits under a deadline, so the connection is put in blocking mode first.
  if (auto blocking = platform::set_blocking(connection, true); !blocking)
    return fail("Could not switch the callback stream to blocking: " + blocking.error());
  // A silent connection is dropped early: the browser's answer may be queued
  // behind it.
  if (auto begun = platform::await_first_byte(connection, std::min(limits.first_byte, limits.read_deadline)); !begun)
    return fail("Could not read the callback request: " + begun.error());
  // This deadline bounds the read itself, once the first byte has arrived.
  if (auto timed = platform::set_read_deadline(connection, limits.read_deadline); !timed)
    return fail("Could not set a read deadline: " + timed.error());
  auto request = platform::read_once(connection, kRequestLimit);
  if (!request) return fail("Could not read the callback request: " + request.error());
  return request;
}

// Answers one connection. Nothing when the attempt goes on waiting (the
// request was unreadable or refused); otherwise the browser's decision.
std::optional<browser_pairing::CallbackOutcome> answer_connection(const Socket& connection, const std::string& state,
                                                                  const PairingLimits& limits) {
  auto request = read_request(connection, limits);
  if (!request) {
    log_line("Korvalent ignored an unreadable callback: " + request.error());
    return std::nullopt;
  }
  // The target is checked against this attempt's state.
  auto outcome = browser_pairing::classify_callback(request_target(*request), state);
  // A reply that cannot be written changes nothing: the outcome stands.
  if (auto* rejected = std::get_if<browser_pairing::Rejected>(&outcome)) {
    log_line("Korvalent refused a connection callback: " + rejected->message);
    (void)write_http_response(connection.fd(), "HTTP/1.1 400 Bad Request",
                              pair_done_html("Not connected", rejected->message));
    // A refused request keeps the attempt waiting, so one wrong callback does not end it.
    return std::nullopt;
  }
  // Anything neither refused nor declined gets the connected page; the caller looks for a Paired
  // answer in the returned outcome.
  if (std::holds_alternative<browser_pairing::Declined>(outcome)) {
    (void)write_http_response(connection.fd(), "HTTP/1.1 200 OK",
                              pair_done_html("Nothing was connected", "You can close this tab."));
  } else {
    (void)write_http_response(
        connection.fd(), "HTTP/1.1 200 OK",
        pair_done_html(platform::this_machine_is_connected(), "You can close this tab and go back to Korvalent."));
  }
  return outcome;
}

// Runs on the attempt's thread after a Paired answer. It reports Starting, pairs and starts the
// gateway against the app's API, then reports Paired or Failed with the error text.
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
    // A failed autostart setup is only logged; the pairing itself still counts as done.
    if (started->supervisor.attempted && !started->supervisor.ok)
      log_line("Korvalent could not set this computer to start automatically: " + started->supervisor.detail);
    set_pair_phase(app, attempt, PairPhase::Paired, "");
  } else {
    set_pair_phase(app, attempt, PairPhase::Failed, started.error());
  }
  // The status changed: the next one is probed afresh.
  if (auto tray = app->tray.get()) tray->invalidate();
  // Redraws the tray so the new status shows.
  refresh_tray(app);
}

}  // namespace

void run_browser_pairing(const AppHandle& app, std::shared_ptr<std::atomic<bool>> stop, uint64_t attempt,
                         PairingLimits limits) {
  // Every early failure ends here. The page gets a plain text through CouldNotStart, while the log
  // line carries the system's detail.
  auto could_not_start = [&](const std::string& detail) {
    set_pair_phase(app, attempt, PairPhase::CouldNotStart, detail);
  };

  // Port 0 lets the system choose a free port, which is read back just after.
  auto bound = platform::listen_loopback(0);
  if (!bound) {
    log_line("Korvalent could not open a local connection point: " + bound.error());
    return could_not_start(kCannotListen);
  }
  Socket listener = std::move(*bound);
  auto port = platform::local_port(listener);
  if (!port) {
    log_line("Korvalent could not resolve its local connection point: " + port.error());
    return could_not_start(kCannotListen);
  }
  // Non-blocking, so accept_waiting returns at once when nobody has connected and the loop can
  // check the stop flag and the deadline.
  if (auto configured = platform::set_blocking(listener, false); !configured) {
    log_line("Korvalent could not configure its local connection point: " + configured.error());
    return could_not_start(kCannotListen);
  }

  // The random state that classify_callback checks each request against.
  const std::string state = platform::random_base64url(32);
  const std::string display_name = machine_display_name();
  auto address = browser_pairing::pairing_address(app_base_url(), *port, state, display_name);
  if (!address) return could_not_start("Invalid Korvalent address: " + address.error());
  if (auto opened = open_external(*address); !opened) {
    log_line("Korvalent could not open the browser: " + opened.error());
    return could_not_start("Your browser didn't open. Nothing was connected — try again.");
  }

  // Waiting is reported only once the browser has been opened.
  set_pair_phase(app, attempt, PairPhase::Waiting, "");
  const auto deadline = std::chrono::steady_clock::now() + limits.wait;
  // Stays TimedOut unless the loop ends for another reason.
  PairPhase outcome = PairPhase::TimedOut;
  // A stop requested before the loop skips the wait entirely.
  if (stop->load()) {
    outcome = PairPhase::Cancelled;
  } else {
    while (std::chrono::steady_clock::now() < deadline) {
      auto accepted = platform::accept_waiting(listener);
      if (!accepted) {
        log_line("Korvalent stopped listening for your browser: " + accepted.error());
        listener.close();
        return could_not_start("This computer stopped listening for your browser's answer. Try again.");
      }
      // Nothing was pending, so the loop sleeps one interval.
      if (!*accepted) {
        std::this_thread::sleep_for(kPollInterval);
      } else {
        Socket connection = std::move(**accepted);
        auto decision = answer_connection(connection, state, limits);
        // Closed before anything else happens, because the browser already has its reply.
        connection.close();
        // Only a Paired decision leads to the gateway start. The listener is closed first, and the
        // attempt's final phase then comes from start_gateway.
        if (auto* paired = decision ? std::get_if<browser_pairing::Paired>(&*decision) : nullptr) {
          listener.close();
          return start_gateway(app, attempt, *paired, display_name);
        }
        // A Declined decision ends the wait. An unreadable or refused request (no decision) keeps
        // the loop going.
        if (decision) {
          outcome = PairPhase::Declined;
          break;
        }
      }
      // Checked after each poll or connection, so a stop takes effect within one interval or one
      // request's read.
      if (stop->load()) {
        outcome = PairPhase::Cancelled;
        break;
      }
    }
  }
  // Reached on timeout, decline or stop. If cancel_pair_flow stopped the attempt, the attempt
  // number has already moved on and this last report is dropped.
  listener.close();
  set_pair_phase(app, attempt, outcome, "");
}

}  // namespace korvalent
