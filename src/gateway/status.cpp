/*
 * Turns observed gateway facts into one AgentComputerStatus. resolve_agent_computer_status gathers
 * the inputs from the state files, the process table and a cached Docker probe, and resolve_status
 * ranks them without any I/O.
 */
#include "gateway/status.h"

#include "gateway/docker_probe.h"
#include "gateway/gateway_process.h"
#include "gateway/state_files.h"
#include "platform/utf8.h"
#include "shell/directories.h"

namespace korvalent::agent_computer_status {

using gateway::AgentComputerStatus;

AgentComputerStatus resolve_status(const StatusInputs& inputs) {
  // Rules are checked in priority order, and the first one that matches wins.
  if (!inputs.paired) return AgentComputerStatus::NotSetUp;
  // The owner's choice outranks a gateway that has not stopped yet.
  if (inputs.turned_off) return AgentComputerStatus::TurnedOff;
  if (!inputs.running) return AgentComputerStatus::Offline;
  if (!inputs.health) return AgentComputerStatus::Connecting;
  std::string_view health = text::trim(*inputs.health);
  // Connected needs a trimmed "online" and a checkpoint at most 60 s old. "online" with no age, or
  // with an age of 61 s, falls through to NotReporting.
  if (health == "online" && inputs.age && *inputs.age <= std::chrono::seconds(60)) {
    // Only a Docker probe that reports Down lowers the status. Undetermined still counts as
    // Connected.
    return inputs.docker == DockerProbe::Down ? AgentComputerStatus::ConnectedNoDocker
                                              : AgentComputerStatus::Connected;
  }
  if (health == "offline" || health == "degraded" || health == "reconnecting") return AgentComputerStatus::Connecting;
  return AgentComputerStatus::NotReporting;
}

}  // namespace korvalent::agent_computer_status

namespace korvalent::gateway {

AgentComputerStatus resolve_agent_computer_status(const shell::AppHandle& app,
                                                  agent_computer_status::DockerProbeCache& cache) {
  using namespace agent_computer_status;
  StatusInputs inputs;
  auto dir = gateway_state_dir(app);
  // Reads as not paired when the gateway directory cannot be resolved.
  inputs.paired = dir && gateway_ever_paired(*dir);
  // An ended child of this run is reaped first: unreaped, it would still look
  // alive.
  reap_gateway_child(app);
  inputs.running = find_running_gateway(app).has_value();
  if (dir) {
    auto checkpoints = read_gateway_checkpoints(*dir);
    inputs.health = std::move(checkpoints.health_state);
    inputs.age = checkpoints.age;
  }
  inputs.turned_off = is_turned_off_by_owner(app);
  // Docker is probed only when a paired gateway runs. Otherwise resolve_status returns before it
  // ever reads the Docker value.
  inputs.docker = inputs.running && inputs.paired ? probe_docker(cache) : DockerProbe::Undetermined;
  return resolve_status(inputs);
}

}  // namespace korvalent::gateway
