#include "menubar/lifecycle.h"

namespace korvalent {

Status install_tray(const AppHandle&) { return {}; }
void refresh_tray(const AppHandle&) {}
void start_tray_status_loop(const AppHandle&) {}
void handle_power_menu_click(const AppHandle&) {}

}  // namespace korvalent
