#pragma once
// The menu-bar item's one-line summary of the latest background update run.
#include <optional>

#include "core/app.h"
#include "desktop_update/update_state.h"
#include "menubar/model_types.h"

namespace korvalent::desktop_update {

// None for the states that leave nothing to say (up to date, deferred).
std::optional<menubar::TrayUpdateLine> desktop_update_tray_line(UpdateRunState state);

// Stores the line for the state and refreshes the item. A broken update-line
// lock stores nothing.
void refresh_tray_update_state(const core::AppHandle& app, const DesktopAppUpdateState& update);

}  // namespace korvalent::desktop_update
