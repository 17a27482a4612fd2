#pragma once
// The menu-bar item's indicator. Without a status-notifier host an Ayatana
// indicator falls back to an XEmbed tray icon, a thing of X11 only: on any
// other display (Wayland) that fallback would handle a widget that was never
// made, so there the indicator waits for a host instead.
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace korvalent::platform::gtk {

// A new indicator with this id, in the application-status category.
AppIndicator* new_indicator(const std::string& id);

}  // namespace korvalent::platform::gtk
