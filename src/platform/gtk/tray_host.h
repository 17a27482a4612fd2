#pragma once
// Whether any panel can show the menu-bar item: a status-notifier host on the
// session bus, or else an XEmbed tray for the indicator's own fallback.

namespace korvalent::platform::gtk {

// Writes one line on standard error, once the answer is in, when no panel
// can show the item and why. The app goes on either way: the indicator shows
// itself as soon as a panel starts.
void report_if_no_panel();

}  // namespace korvalent::platform::gtk
