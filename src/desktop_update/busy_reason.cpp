/*
 * Maps the pairing flow's phase to a reason an update must wait.
 */
#include "desktop_update/busy_reason.h"

#include "browser_pairing/pair_state.h"

namespace korvalent::desktop_update {

std::optional<std::string> desktop_update_busy_reason(const core::AppHandle& app) {
  auto pairing = app->pairing.get();
  if (!pairing) return std::nullopt;  // no pairing flow exists to be cut off
  // The phase is read under the pairing state's guard, and an empty result from with() maps to the
  // lost-track message.
  auto phase = pairing->inner.with([](const browser_pairing::BrowserPairInner& inner) { return inner.phase; });
  const char* task = nullptr;
  if (!phase)
    task = "a connection attempt this app lost track of";
  else if (*phase == browser_pairing::PairPhase::Waiting)
    task = "connecting this computer";
  else if (*phase == browser_pairing::PairPhase::Starting)
    task = "starting this computer";
  // Any phase other than Waiting or Starting lets the update go ahead.
  if (!task) return std::nullopt;
  return std::string("Waiting until ") + task + " finishes.";
}

}  // namespace korvalent::desktop_update
