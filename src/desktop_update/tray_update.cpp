/*
 * Maps a run's state to the menu-bar line and stores it on the tray before the menu bar is
 * redrawn.
 */
#include "desktop_update/tray_update.h"

#include "menubar/lifecycle.h"
#include "menubar/tray_state.h"

namespace korvalent::desktop_update {

std::optional<menubar::TrayUpdateLine> desktop_update_tray_line(UpdateRunState state) {
  switch (state) {
    case UpdateRunState::Updating: return menubar::TrayUpdateLine{"Updating…", false};
    case UpdateRunState::Failed: return menubar::TrayUpdateLine{"Update didn't finish", false};
    case UpdateRunState::CannotUpdate: return menubar::TrayUpdateLine{"Can't update itself here", false};
    case UpdateRunState::Unconfigured: return menubar::TrayUpdateLine{"Updates aren't set up in this build", false};
    case UpdateRunState::UpToDate:
    case UpdateRunState::Deferred:
    case UpdateRunState::Available:
      // No value is stored as well, clearing a line an earlier run left.
      return std::nullopt;
  }
  return std::nullopt;
}

void refresh_tray_update_state(const core::AppHandle& app, const DesktopAppUpdateState& update) {
  auto line = desktop_update_tray_line(update.state);
  // Without a tray nothing is stored, yet the menu bar is still refreshed.
  if (auto tray = app->tray.get()) tray->update_line.with([&](auto& stored) { stored = line; });
  menubar::refresh_tray(app);
}

}  // namespace korvalent::desktop_update
