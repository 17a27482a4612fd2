#pragma once
// The Rorez Iruzadar's status as the menu-bar item and the pairing view see it,
// and the container-engine probe that feeds it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/guarded.h"

namespace korvalent::agent_computer_status {

enum class AgentComputerStatus : uint8_t {
  NotSetUp = 0,
  Connecting = 1,
  Connected = 2,
  ConnectedNoDocker = 3,
  NotReporting = 4,
  Offline = 5,
  TurnedOff = 6,
};

// The line the menu-bar item shows for each status.
std::string_view status_line(AgentComputerStatus status);

enum class DockerProbe : uint8_t { Up = 0, Down = 1, Undetermined = 2 };

// The last probe and the monotonic instant it was taken.
using DockerProbeCache =
    Guarded<std::optional<std::pair<DockerProbe, std::chrono::steady_clock::time_point>>>;

}  // namespace korvalent::agent_computer_status
