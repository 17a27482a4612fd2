/*
 * Creates the gateway state a terminal command uses, with the gateway's output discarded rather
 * than inherited.
 */
#include "terminal/terminal.h"

namespace korvalent::terminal {

std::shared_ptr<gateway::SidecarState> make_sidecar_state() {
  auto state = std::make_shared<gateway::SidecarState>();
  state->gateway_streams = os::Stdio::Discard;
  return state;
}

}  // namespace korvalent::terminal
