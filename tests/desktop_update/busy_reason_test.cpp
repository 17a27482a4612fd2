/*
 * Checks desktop_update_busy_reason against the browser pairing state. Only the phases of an
 * attempt still under way, Waiting and Starting, give a reason to hold an update; every idle or
 * ended phase gives none. A pairing lock broken by a throw while it was held also counts as busy,
 * with its own text.
 */
#include "desktop_update/busy_reason.h"

#include <gtest/gtest.h>

#include "browser_pairing/pair_state.h"
#include "support/environment.h"

namespace korvalent::desktop_update {
namespace {

class BusyReason : public ::testing::Test {
 protected:
  void SetUp() override { testing::register_managed_states(app); }
  // Writes the phase through the pairing state's `with`, holding its lock.
  void set_phase(browser_pairing::PairPhase phase) {
    app->pairing.get()->inner.with([&](browser_pairing::BrowserPairInner& inner) { inner.phase = phase; });
  }
  testing::TestShell shell;
  core::AppHandle app = testing::make_app(shell);
};

TEST_F(BusyReason, OnlyAnAttemptUnderWayIsBusy) {
  const std::vector<std::pair<browser_pairing::PairPhase, std::optional<std::string>>> cases = {
      {browser_pairing::PairPhase::Idle, std::nullopt},
      {browser_pairing::PairPhase::Waiting, "Waiting until connecting this computer finishes."},
      {browser_pairing::PairPhase::Cancelled, std::nullopt},
      {browser_pairing::PairPhase::TimedOut, std::nullopt},
      {browser_pairing::PairPhase::Declined, std::nullopt},
      {browser_pairing::PairPhase::Starting, "Waiting until starting this computer finishes."},
      {browser_pairing::PairPhase::Failed, std::nullopt},
      {browser_pairing::PairPhase::Paired, std::nullopt},
      {browser_pairing::PairPhase::CouldNotStart, std::nullopt},
  };
  for (auto& [phase, reason] : cases) {
    set_phase(phase);
    EXPECT_EQ(desktop_update_busy_reason(app), reason) << static_cast<int>(phase);
  }
}

TEST_F(BusyReason, ABrokenPairingLockIsAnAttemptLostTrackOf) {
  // Idle first, so a busy answer here can come only from the lock that the throw below breaks.
  set_phase(browser_pairing::PairPhase::Idle);
  try {
    app->pairing.get()->inner.with(
        [](browser_pairing::BrowserPairInner&) { throw std::runtime_error("broken while held"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(desktop_update_busy_reason(app), "Waiting until a connection attempt this app lost track of finishes.");
}

}  // namespace
}  // namespace korvalent::desktop_update
