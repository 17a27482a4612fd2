#pragma once

namespace korvalent::os {

// Sets the app's user default that keeps the system from reopening windows of
// an earlier run (macOS "ApplePersistenceIgnoreState"). Linux desktops do not
// restore an app's windows, so there is nothing to set there.
void disable_window_restoration_default();

}  // namespace korvalent::os
