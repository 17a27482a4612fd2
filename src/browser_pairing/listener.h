#pragma once
// One pairing attempt on a thread of its own: a loopback listener for the
// browser's answer, the product's pairing page opened in the browser, and the
// gateway started once a valid answer arrives. Progress goes out only through
// set_pair_phase with the attempt's number.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser_pairing/callback.h"
#include "browser_pairing/pair_state.h"
#include "core/app.h"
#include "platform/os/links.h"
#include "platform/net/callback_server.h"

namespace korvalent::browser_pairing {

struct PairingLimits {
  // How long the browser has to come back.
  std::chrono::milliseconds wait = std::chrono::seconds(300);
  // How long a connection may stay silent before it is dropped, so an idle
  // one cannot keep the browser's answer waiting behind it.
  std::chrono::milliseconds first_byte = std::chrono::milliseconds(500);
  // How long one connection may take to send its request once it has begun.
  std::chrono::milliseconds read_deadline = std::chrono::seconds(5);
};

// How an attempt meets the person: the app opens the default browser and
// waits for it; a terminal may show the address instead and take the
// address the browser ended on, pasted, beside the browser's own return.
struct PairingFace {
  // Hands the pairing address over, given the listener's port.
  std::function<Status(const std::string& address, uint16_t port)> show_address =
      [](const std::string& address, uint16_t) { return os::open_external(address); };
  // A line the person pasted since the last turn of the wait, if any.
  std::function<std::optional<std::string>()> pasted_line = [] { return std::optional<std::string>(); };
  // Why a pasted line was not taken; the wait goes on.
  std::function<void(const std::string& why)> on_refused_paste = [](const std::string&) {};
  // Each phase the attempt reports, as it reports it.
  std::function<void(PairPhase phase, const std::string& detail)> on_phase = [](PairPhase, const std::string&) {};
};

// What one attempt's server shares with the attempt.
struct PairingAttempt {
  core::AppHandle app;
  std::shared_ptr<std::atomic<bool>> stop;
  uint64_t number = 0;
  // Fresh for the attempt; the browser must bring it back.
  std::string state;
  // The computer's name as the browser was given it.
  std::string display_name;
  // The browser's decision, once one came.
  std::optional<CallbackOutcome> decision;
  PairingFace face = {};
  // The listener's, once it listens.
  uint16_t port = 0;
};

// The loopback server an attempt runs: its hooks fill in `attempt`, which
// must outlive it.
net::CallbackServer pairing_callback_server(PairingAttempt& attempt, const PairingLimits& limits);

void run_browser_pairing(const core::AppHandle& app, std::shared_ptr<std::atomic<bool>> stop, uint64_t attempt,
                         PairingLimits limits = {}, PairingFace face = {});

}  // namespace korvalent::browser_pairing
