#pragma once
// Which of its seven states this Rorez Iruzadar is in, from the state files,
// the process table and the container-engine probe.
#include <chrono>
#include <optional>
#include <string>

#include "agent_computer_status/status_types.h"
#include "core/app.h"
#include "gateway/gateway_process.h"

namespace korvalent::agent_computer_status {

struct StatusInputs {
  // Absent when checkpoints.json cannot be read; empty without a usable
  // "healthState".
  std::optional<std::string> health;
  // Time since the gateway's "updatedAt".
  std::optional<std::chrono::system_clock::duration> age;
  bool paired = false;
  bool turned_off = false;
  bool running = false;
  DockerProbe docker = DockerProbe::Undetermined;
};

agent_computer_status::AgentComputerStatus resolve_status(const StatusInputs& inputs);

// Never fails: every read that fails counts as absent, false or undetermined.
// The container engine is probed (through the cache) only for a paired
// computer whose gateway runs. `lookup` says whether a gateway found by its
// lock is recorded on the way.
AgentComputerStatus resolve_agent_computer_status(const core::AppHandle& app,
                                                  agent_computer_status::DockerProbeCache& cache,
                                                  gateway::GatewayLookup lookup = {});

}  // namespace korvalent::agent_computer_status
