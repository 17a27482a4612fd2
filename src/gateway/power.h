#pragma once
// The owner turning this computer off and on again from the menu bar. Both
// block for seconds; callers run them on worker threads.
#include "core/app.h"
#include "platform/result.h"

namespace korvalent::gateway {

// Starts the gateway again from the recorded workspace, without a pairing
// token, and clears the turned-off marker whatever happens. On failure the
// main window comes up so the owner sees what is wrong.
[[nodiscard]] Status reconnect_agent_computer(const core::AppHandle& app);

// Marks this computer turned off, removes the login item and stops the
// gateway. Failures of the last two are joined by a space.
[[nodiscard]] Status disconnect_agent_computer(const core::AppHandle& app);

}  // namespace korvalent::gateway
