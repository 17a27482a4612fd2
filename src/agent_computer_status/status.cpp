/*
 * Turns the gateway's state files, the process lookup and the container-engine probe into one
 * status for the agent computer. resolve_agent_computer_status gathers the inputs, reaping an
 * ended child before it looks for a running gateway. It then hands them to resolve_status, which
 * checks them in a fixed order of precedence.
 */
#include "agent_computer_status/status.h"

#include "agent_computer_status/docker_probe.h"
#include "core/directories.h"
#include "gateway/gateway_process.h"
#include "gateway/state_files.h"
#include "platform/text/utf8.h"

namespace korvalent::agent_computer_status {

AgentComputerStatus resolve_status(const StatusInputs& inputs) {
  if (!inputs.paired) return AgentComputerStatus::NotSetUp;
  // The owner's choice outranks a gateway that has not stopped yet.
  if (inputs.turned_off) return AgentComputerStatus::TurnedOff;
  if (!inputs.running) return AgentComputerStatus::Offline;
  if (!inputs.health) return AgentComputerStatus::Connecting;
  std::string_view health = text::trim(*inputs.health);
  // Connected needs an "online" stamp at most 60 seconds old. A Down engine makes it
  // ConnectedNoDocker, while Undetermined still counts as Connected. A stale online stamp falls
  // through to NotReporting.
  if (health == "online" && inputs.age && *inputs.age <= std::chrono::seconds(60)) {
    return inputs.docker == DockerProbe::Down ? AgentComputerStatus::ConnectedNoDocker
                                              : AgentComputerStatus::Connected;
  }
  if (health == "offline" || health == "degraded" || health == "reconnecting") return AgentComputerStatus::Connecting;
  return AgentComputerStatus::NotReporting;
}

AgentComputerStatus resolve_agent_computer_status(const core::AppHandle& app,
                                                  agent_computer_status::DockerProbeCache& cache,
                                                  gateway::GatewayLookup lookup) {
  StatusInputs inputs;
  auto dir = core::gateway_state_dir(app);
  inputs.paired = dir && gateway::gateway_ever_paired(*dir);
  // An ended child of this run is reaped first: unreaped, it would still look
  // alive.
  gateway::reap_gateway_child(app);
  inputs.running = gateway::find_running_gateway(app, lookup).has_value();
  if (dir) {
    auto checkpoints = gateway::read_gateway_checkpoints(*dir);
    inputs.health = std::move(checkpoints.health_state);
    inputs.age = checkpoints.age;
  }
  inputs.turned_off = gateway::is_turned_off_by_owner(app);
  // The engine is probed only for a paired, running gateway. Otherwise the value is Undetermined,
  // which resolve_status never reads because the earlier returns cover those cases.
  inputs.docker = inputs.running && inputs.paired ? probe_docker(cache) : DockerProbe::Undetermined;
  return resolve_status(inputs);
}

}  // namespace korvalent::agent_computer_status
