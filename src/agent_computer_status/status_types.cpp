/*
 * Gives the fixed English line the menu-bar item shows for each of the seven statuses; the switch
 * has one case per named value, and each case returns.
 */
#include "agent_computer_status/status_types.h"

namespace korvalent::agent_computer_status {

std::string_view status_line(AgentComputerStatus status) {
  switch (status) {
    case AgentComputerStatus::NotSetUp: return "Not set up yet";
    case AgentComputerStatus::Connecting: return "Connecting…";
    case AgentComputerStatus::Connected: return "Connected";
    case AgentComputerStatus::ConnectedNoDocker:
      return "Connected — but can't run commands until Docker starts";
    case AgentComputerStatus::NotReporting: return "Running, but not reporting in";
    case AgentComputerStatus::Offline: return "Offline — your agents can't use this computer";
    case AgentComputerStatus::TurnedOff: return "Turned off — your agents aren't using this computer";
  }
  // Reached only for a value outside the seven named ones, such as one cast from a raw byte; the
  // caller then gets an empty view.
  return {};
}

}  // namespace korvalent::agent_computer_status
