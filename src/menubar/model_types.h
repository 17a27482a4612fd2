#pragma once
// What the menu-bar item shows.
#include <optional>
#include <string>

#include "agent_computer_status/status_types.h"

namespace korvalent::menubar {

// What the power control does: turn the computer back on (reconnect) or off
// (disconnect).
enum class PowerAction { On, Off };

struct TrayUpdateLine {
  std::string label;
  bool enabled = false;
  bool operator==(const TrayUpdateLine&) const = default;
};

struct TrayRender {
  agent_computer_status::AgentComputerStatus status = agent_computer_status::AgentComputerStatus::NotSetUp;
  std::string workspace_line;
  std::optional<TrayUpdateLine> update_line;
  bool operator==(const TrayRender&) const = default;
};

}  // namespace korvalent::menubar
