#pragma once
// Ending the gateway (politely, then by force, then confirming it is gone),
// and getting it out of the way of an update and back after a failed one.
#include "core/app.h"
#include "platform/result.h"

namespace korvalent::gateway {

// Blocks for up to about 5.3 seconds plus the time this run's child takes to
// be reaped. gateway.pid is gone afterwards, whatever the outcome.
[[nodiscard]] Status stop_gateway_process(const core::AppHandle& app);

// What the update's pause found, so that a failed install brings back only
// what the pause took away.
struct PausedGateway {
  bool was_serving = false;
  bool turned_off_by_owner = false;
};

// Removes the login item and stops the gateway; failures are logged only.
// The turned-off marker and the pairing context are left alone, so the
// gateway can be started again from them.
PausedGateway quiesce_gateway_for_update(const core::AppHandle& app);

// Starts the gateway again from the recorded workspace on a worker thread and
// returns at once. A computer its owner had turned off, with no gateway
// serving, stays off: nothing is started and the marker stays.
void resume_gateway_after_failed_update(const core::AppHandle& app, PausedGateway paused);

}  // namespace korvalent::gateway
