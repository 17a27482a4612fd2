#include "pairing/pair_flow.h"

namespace korvalent {

void set_pair_phase(const AppHandle& app, uint64_t attempt, PairPhase phase, const std::string& detail) {
  auto state = app->pairing.get();
  if (!state) return;
  // A broken lock, or a report from an attempt that is no longer current, is dropped.
  state->inner.with([&](BrowserPairInner& inner) {
    if (inner.attempt != attempt) return;
    inner.phase = phase;
    inner.detail = detail;
  });
}

void cancel_pair_flow(const AppHandle& app) {
  auto state = app->pairing.get();
  if (!state) return;
  state->inner.with([](BrowserPairInner& inner) {
    inner.cancel->store(true);
    // Every later report of the stopped attempt is dropped.
    ++inner.attempt;
    if (inner.phase == PairPhase::Waiting) {
      inner.phase = PairPhase::Cancelled;
      inner.detail.clear();
    }
  });
}

}  // namespace korvalent
