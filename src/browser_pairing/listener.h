#pragma once
// One pairing attempt on a thread of its own: a loopback listener for the
// browser's answer, the product's pairing page opened in the browser, and the
// gateway started once a valid answer arrives. Progress goes out only through
// set_pair_phase with the attempt's number.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser_pairing/callback.h"
#include "core/app.h"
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
};

// The loopback server an attempt runs: its hooks fill in `attempt`, which
// must outlive it.
net::CallbackServer pairing_callback_server(PairingAttempt& attempt, const PairingLimits& limits);

void run_browser_pairing(const core::AppHandle& app, std::shared_ptr<std::atomic<bool>> stop, uint64_t attempt,
                         PairingLimits limits = {});

}  // namespace korvalent::browser_pairing
