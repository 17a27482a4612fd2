#pragma once
// What the menu-bar item shows.
#include <optional>
#include <string>

#include "gateway/status_types.h"

namespace korvalent::menubar {

struct TrayUpdateLine {
  std::string label;
  bool enabled = false;
  bool operator==(const TrayUpdateLine&) const = default;
};

struct TrayRender {
  gateway::AgentComputerStatus status = gateway::AgentComputerStatus::NotSetUp;
  std::string workspace_line;
  std::optional<TrayUpdateLine> update_line;
  bool operator==(const TrayRender&) const = default;
};

}  // namespace korvalent::menubar
