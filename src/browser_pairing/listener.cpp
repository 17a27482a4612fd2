/*
 * Runs one browser pairing attempt as a loopback callback server whose hooks read and fill a
 * PairingAttempt, then reports how it ended. run_browser_pairing makes a fresh state value, and
 * serve_callback drives the hooks: build the address, show it, answer each request, poll for
 * pasted lines and check the stop flag. answer_request stores the browser's decision in the
 * attempt. Once the server returns, a Paired decision starts the gateway; otherwise the server's
 * way of ending maps to a phase. Every phase goes through report, which stores it under the
 * attempt's number and tells the face.
 */
#include "browser_pairing/listener.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "browser_pairing/callback.h"
#include "browser_pairing/done_page.h"
#include "browser_pairing/machine_word.h"
#include "browser_pairing/pair_address.h"
#include "browser_pairing/pair_flow.h"
#include "browser_pairing/pasted_address.h"
#include "core/machine_name.h"
#include "core/web_origin.h"
#include "gateway/launch.h"
#include "menubar/lifecycle.h"
#include "platform/crypto/random.h"
#include "platform/net/callback_server.h"
#include "platform/text/utf8.h"

namespace korvalent::browser_pairing {
namespace {

using browser_pairing::CallbackOutcome;
using net::CallbackAnswer;
using net::CallbackEnd;
using net::CallbackStep;

constexpr size_t kRequestLimit = 4096;
// Short enough that a stop is noticed at once, long enough to cost nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(120);
// Shown for all three failures before the server listens (Listen, ResolvePort, Configure). The
// page stays general while the log line carries the step and the system's text.
constexpr const char* kCannotListen = "This computer wouldn't let the app listen for your browser's answer. Try again.";

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The browser's decision ends the wait; any other request is refused and the
// attempt goes on waiting.
CallbackAnswer answer_request(std::string_view target, const std::string& state,
                              std::optional<CallbackOutcome>& decision) {
  // Only a Paired or Declined outcome is stored in `decision`. A Rejected one leaves it untouched
  // and sets ends_wait to false, so a request classify_callback refuses gets a 400 page with the
  // reason while the attempt keeps waiting.
  auto outcome = browser_pairing::classify_callback(target, state);
  if (auto* rejected = std::get_if<browser_pairing::Rejected>(&outcome)) {
    log_line("Korvalent refused a connection callback: " + rejected->message);
    return {.status_line = "HTTP/1.1 400 Bad Request",
            .page = pair_done_html("Not connected", rejected->message),
            .ends_wait = false};
  }
  // run_browser_pairing reads this copy only after serve_callback has returned.
  decision = outcome;
  if (std::holds_alternative<browser_pairing::Declined>(outcome))
    return {.status_line = "HTTP/1.1 200 OK",
            .page = pair_done_html("Nothing was connected", "You can close this tab.")};
  return {.status_line = "HTTP/1.1 200 OK",
          .page = pair_done_html(browser_pairing::this_machine_is_connected(),
                                 "You can close this tab and go back to Korvalent.")};
}

// The detail the page shows for a server that could not run, after the log
// line that says why.
std::string could_not_serve(const net::CallbackFailure& failure) {
  // Every step logs its own line except Address, whose error text goes onto the page after a fixed
  // prefix instead.
  switch (failure.step) {
    case CallbackStep::Listen:
      log_line("Korvalent could not open a local connection point: " + failure.text);
      return kCannotListen;
    case CallbackStep::ResolvePort:
      log_line("Korvalent could not resolve its local connection point: " + failure.text);
      return kCannotListen;
    case CallbackStep::Configure:
      log_line("Korvalent could not configure its local connection point: " + failure.text);
      return kCannotListen;
    case CallbackStep::Address:
      return "Invalid Korvalent address: " + failure.text;
    case CallbackStep::Browser:
      log_line("Korvalent could not open the browser: " + failure.text);
      return "Your browser didn't open. Nothing was connected — try again.";
    case CallbackStep::Accept:
      log_line("Korvalent stopped listening for your browser: " + failure.text);
      return "This computer stopped listening for your browser's answer. Try again.";
  }
  return failure.text;
}

// Recorded for the app's views, and told to the face.
void report(const PairingAttempt& attempt, PairPhase phase, const std::string& detail) {
  // The phase is stored before the face hears of it. set_pair_phase drops it if this attempt is no
  // longer current, but the face is told either way.
  set_pair_phase(attempt.app, attempt.number, phase, detail);
  attempt.face.on_phase(phase, detail);
}

// A pasted line's target, once it is one this attempt's server can decide
// on; a line refused here is told to the face and the wait goes on.
std::optional<std::string> pasted_target(const PairingAttempt& attempt) {
  auto line = attempt.face.pasted_line();
  // No line and a blank line both end quietly, so an empty Enter is not reported as a refused
  // paste.
  if (!line || text::is_blank(*line)) return std::nullopt;
  auto target = browser_pairing::pasted_callback_target(*line, attempt.port);
  if (!target) {
    attempt.face.on_refused_paste(target.error());
    return std::nullopt;
  }
  // The same state check a browser's request meets, so a paste with the wrong state is refused to
  // the person at once and never offered to the server.
  const auto outcome = browser_pairing::classify_callback(*target, attempt.state);
  if (auto* rejected = std::get_if<browser_pairing::Rejected>(&outcome)) {
    attempt.face.on_refused_paste(rejected->message);
    return std::nullopt;
  }
  return *target;
}

void start_gateway(const PairingAttempt& attempt, const browser_pairing::Paired& answer) {
  const core::AppHandle& app = attempt.app;
  // Starting is stored before pair_and_start_gateway runs, so the views show it during the call;
  // Paired or Failed follows, and the tray is refreshed in both cases.
  report(attempt, PairPhase::Starting, "");
  gateway::GatewayPairRequest request;
  request.api_base_url = core::app_base_url() + "/api";
  request.workspace_id = answer.workspace_id;
  request.pairing_token = answer.pairing_token;
  request.display_name = attempt.display_name;
  request.workspace_label = answer.workspace_label;
  auto started = gateway::pair_and_start_gateway(app, request);
  if (started) {
    // Not being set to start automatically is only logged; the pairing still counts as Paired.
    if (started->supervisor.attempted && !started->supervisor.ok)
      log_line("Korvalent could not set this computer to start automatically: " + started->supervisor.detail);
    report(attempt, PairPhase::Paired, "");
  } else {
    report(attempt, PairPhase::Failed, started.error());
  }
  menubar::refresh_tray_after_change(app);
}

}  // namespace

net::CallbackServer pairing_callback_server(PairingAttempt& attempt, const PairingLimits& limits) {
  return {
      .browser_address =
          [&attempt](uint16_t port) {
            // Runs once the port is known. It records the port, which show_address and
            // pasted_target read later, and the display name that start_gateway later sends with
            // the answer.
            attempt.port = port;
            attempt.display_name = core::machine_display_name();
            return browser_pairing::pairing_address(core::app_base_url(), port, attempt.state, attempt.display_name);
          },
      .open_browser = [&attempt](const std::string& address) { return attempt.face.show_address(address, attempt.port); },
      .answer = [&attempt](std::string_view target) { return answer_request(target, attempt.state, attempt.decision); },
      .offered_target = [&attempt] { return pasted_target(attempt); },
      .wait = limits.wait,
      .poll_interval = kPollInterval,
      .first_byte = limits.first_byte,
      .read_deadline = limits.read_deadline,
      .request_limit = kRequestLimit,
      .on_waiting = [&attempt] { report(attempt, PairPhase::Waiting, ""); },
      .stopped = [&attempt] { return attempt.stop->load(); },
      .on_unreadable = [](const std::string& why) { log_line("Korvalent ignored an unreadable callback: " + why); },
  };
}

void run_browser_pairing(const core::AppHandle& app, std::shared_ptr<std::atomic<bool>> stop, uint64_t attempt,
                         PairingLimits limits, PairingFace face) {
  // The state comes fresh from crypto::random_base64url(32); an answer counts only if it brings
  // this value back.
  PairingAttempt run{.app = app,
                     .stop = std::move(stop),
                     .number = attempt,
                     .state = crypto::random_base64url(32),
                     .face = std::move(face)};
  auto served = net::serve_callback(pairing_callback_server(run, limits));
  // CouldNotStart covers every server failure, including a browser that did not open and listening
  // that stopped midway; the detail comes from could_not_serve.
  if (!served) return report(run, PairPhase::CouldNotStart, could_not_serve(served.error()));
  // A Paired decision starts the gateway whichever way the server ended.
  if (auto* paired = run.decision ? std::get_if<browser_pairing::Paired>(&*run.decision) : nullptr)
    return start_gateway(run, *paired);
  // Otherwise TimedOut gives TimedOut, Stopped gives Cancelled, and any other end reports
  // Declined.
  PairPhase outcome = PairPhase::Declined;
  if (*served == CallbackEnd::TimedOut) outcome = PairPhase::TimedOut;
  if (*served == CallbackEnd::Stopped) outcome = PairPhase::Cancelled;
  report(run, outcome, "");
}

}  // namespace korvalent::browser_pairing
