/*
 * Tells whether the gateway keeps serving after its user logs out. The lingering state is only
 * looked up where the login item is a systemd user service.
 */
#include "terminal/serving.h"

#include "gateway/login_item.h"

namespace korvalent::terminal {

std::optional<gateway::Lingering> find_serving_without_login() {
  if (gateway::kPlatformLoginItem != gateway::LoginItemKind::SystemdUserService) return std::nullopt;
  return gateway::find_lingering();
}

std::vector<std::string> serving_lines(const gateway::Lingering& lingering) {
  // Example: with lingering off, two lines come back: the explanation, then the indented command
  // that turns lingering on, so the caller prints each on its own line.
  if (lingering.on)
    return {"It keeps serving after " + lingering.user + " logs out, and starts when this computer boots."};
  return {"It stops serving when " + lingering.user +
              " logs out, and after a restart waits for a login. To keep it serving, run:",
          "  " + gateway::enable_lingering_command(lingering)};
}

}  // namespace korvalent::terminal
