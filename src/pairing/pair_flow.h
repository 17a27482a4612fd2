#pragma once
// The pairing flow's commands and the reports of its attempt threads.
#include <cstdint>
#include <string>

#include "pairing/pair_state.h"
#include "platform/json.h"
#include "platform/result.h"
#include "shell/app.h"

namespace korvalent {

// Records a phase reported by attempt `attempt`; dropped when that attempt is
// no longer the current one.
void set_pair_phase(const AppHandle& app, uint64_t attempt, PairPhase phase, const std::string& detail);

// Stops the current attempt (also called when the main window is closed).
void cancel_pair_flow(const AppHandle& app);

// The page commands; each answers the PairView as JSON.
[[nodiscard]] Result<Json> desktop_pair_begin(const AppHandle& app);
[[nodiscard]] Result<Json> desktop_pair_view(const AppHandle& app);
[[nodiscard]] Result<Json> desktop_pair_cancel(const AppHandle& app);

}  // namespace korvalent
