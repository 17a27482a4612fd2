#pragma once
// Whether a connection attempt is under way that an update must not cut off.
#include <optional>
#include <string>

#include "core/app.h"

namespace korvalent::desktop_update {

// "Waiting until <task> finishes." while the pairing flow is waiting for the
// browser or starting the gateway, or when its lock was left broken.
std::optional<std::string> desktop_update_busy_reason(const core::AppHandle& app);

}  // namespace korvalent::desktop_update
