/*
 * Checks that desktop_update_busy_reason gives a reason only while a pairing attempt is Waiting or
 * Starting, and nullopt in every other phase. The fixture registers the managed states on an app
 * built over a TestShell, and set_phase writes the phase through the pairing state's with()
 * accessor, so each case reads the phase as the app would. A second test makes that accessor throw
 * mid-call and expects the reason for an attempt the app lost track of.
 */
#include "update/busy_reason.h"

#include <gtest/gtest.h>

#include "pairing/pair_state.h"
#include "support/environment.h"

namespace korvalent {
namespace {

class BusyReason : public ::testing::Test {
 protected:
  void SetUp() override { testing::register_managed_states(app); }
  // Sets the phase through the same with() accessor that desktop_update_busy_reason reads through.
  void set_phase(PairPhase phase) {
    app->pairing.get()->inner.with([&](BrowserPairInner& inner) { inner.phase = phase; });
  }
  testing::TestShell shell;
  AppHandle app = testing::make_app(shell);
};

TEST_F(BusyReason, OnlyAnAttemptUnderWayIsBusy) {
  const std::vector<std::pair<PairPhase, std::optional<std::string>>> cases = {
      {PairPhase::Idle, std::nullopt},
      {PairPhase::Waiting, "Waiting until connecting this computer finishes."},
      {PairPhase::Cancelled, std::nullopt},
      {PairPhase::TimedOut, std::nullopt},
      {PairPhase::Declined, std::nullopt},
      {PairPhase::Starting, "Waiting until starting this computer finishes."},
      {PairPhase::Failed, std::nullopt},
      {PairPhase::Paired, std::nullopt},
      {PairPhase::CouldNotStart, std::nullopt},
  };
  for (auto& [phase, reason] : cases) {
    set_phase(phase);
    EXPECT_EQ(desktop_update_busy_reason(app), reason) << static_cast<int>(phase);
  }
}

TEST_F(BusyReason, ABrokenPairingLockIsAnAttemptLostTrackOf) {
  set_phase(PairPhase::Idle);
  // The throw leaves with() and is caught here. Although the phase is still Idle, the expected
  // text shows the broken lock is read as an attempt under way.
  try {
    app->pairing.get()->inner.with([](BrowserPairInner&) { throw std::runtime_error("broken while held"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(desktop_update_busy_reason(app), "Waiting until a connection attempt this app lost track of finishes.");
}

}  // namespace
}  // namespace korvalent
