#pragma once
// The menu-bar item's icon, drawn in code: 36 × 36 straight RGBA.
#include <cstdint>

#include "agent_computer_status/status_types.h"
#include "platform/shell.h"

namespace korvalent::menubar {

enum class TrayIconVariant : uint8_t {
  Filled = 0,     // all is well
  Ring = 1,       // connecting
  FaintRing = 2,  // nothing runs on the owner's behalf
  Alert = 3,      // running, but cannot fully serve; keeps its amber colour
};

TrayIconVariant tray_icon_variant(agent_computer_status::AgentComputerStatus status);
// Template images are recoloured by the menu bar; the amber alert is not.
bool tray_icon_is_template(agent_computer_status::AgentComputerStatus status);

platform::Image menu_bar_icon(TrayIconVariant variant);

}  // namespace korvalent::menubar
