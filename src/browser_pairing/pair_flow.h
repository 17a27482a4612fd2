#pragma once
// The pairing flow's commands and the reports of its attempt threads.
#include <cstdint>
#include <string>

#include "browser_pairing/pair_state.h"
#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::browser_pairing {

// Records a phase reported by attempt `attempt`; dropped when that attempt is
// no longer the current one.
void set_pair_phase(const core::AppHandle& app, uint64_t attempt, PairPhase phase, const std::string& detail);

// A computer paired in an earlier run or this one: it has a live status to
// show rather than the first-run invitation.
bool paired_before(const core::AppHandle& app);

// Stops the current attempt (also called when the main window is closed).
void cancel_pair_flow(const core::AppHandle& app);

// The page commands; each answers the PairView as JSON.
[[nodiscard]] Result<Json> desktop_pair_begin(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_pair_view(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_pair_cancel(const core::AppHandle& app);

}  // namespace korvalent::browser_pairing
