/*
 * Runs the menu's disconnect or reconnect from a terminal. It takes the app's change lock, refuses
 * a computer that was never paired, calls the matching gateway operation, then prints the status
 * line the tray would show afterwards. Every refusal or failure is written to err and ends with
 * exit status 1.
 */
#include "terminal/power_command.h"

#include <string>

#include "browser_pairing/pair_flow.h"
#include "gateway/power.h"
#include "menubar/model.h"
#include "menubar/tray_state.h"
#include "terminal/change_lock.h"

namespace korvalent::terminal {

int switch_computer(const core::AppHandle& app, PowerAction action, const Terminal& terminal) {
  // If the lock cannot be taken, the command ends here, before anything is checked or changed.
  auto lock = hold_for_change(app);
  if (!lock) {
    std::fprintf(terminal.err, "%s\n", lock.error().c_str());
    return 1;
  }
  // As the menu, which offers neither before the computer was set up.
  if (!browser_pairing::paired_before(app)) {
    std::fprintf(terminal.err, "This computer isn't set up yet: pair it first (--pair).\n");
    return 1;
  }
  const bool reconnect = action == PowerAction::Reconnect;
  // Only Reconnect selects the reconnect operation; every other action disconnects.
  Status done = reconnect ? gateway::reconnect_agent_computer(app) : gateway::disconnect_agent_computer(app);
  if (!done) {
    std::fprintf(terminal.err, "Could not %s this computer: %s\n", reconnect ? "reconnect" : "disconnect",
                 done.error().c_str());
    return 1;
  }
  menubar::TrayState tray;
  // The line is resolved after the action, so it shows the state the action left behind.
  const auto render = menubar::resolve_tray_render(app, tray);
  std::fprintf(terminal.out, "%s\n", std::string(agent_computer_status::status_line(render.status)).c_str());
  return 0;
}

}  // namespace korvalent::terminal
