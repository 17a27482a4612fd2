/*
 * Maps an agent-computer status to the texts and the action the menu-bar item shows, and assembles
 * one TrayRender from the current status, the pairing context and the stored update line. The
 * power control's text is both written and read back. power_control_text turns a status into text
 * through power_action and power_text. power_action_shown turns a clicked item's text back into an
 * action by comparing it with those same two texts, so the two must stay in step.
 * resolve_tray_render hands the shared state's probe cache to the status resolver and copies the
 * update line out under its lock.
 */
#include "menubar/model.h"

#include "agent_computer_status/status.h"
#include "gateway/state_files.h"
#include "platform/text/utf8.h"

namespace korvalent::menubar {

std::optional<PowerAction> power_action(agent_computer_status::AgentComputerStatus status) {
  switch (status) {
    case agent_computer_status::AgentComputerStatus::NotSetUp: return std::nullopt;
    case agent_computer_status::AgentComputerStatus::TurnedOff: return PowerAction::On;
    // Every status other than the two named, Connecting and NotReporting among them, offers a
    // disconnect.
    default: return PowerAction::Off;
  }
}

namespace {

std::string_view power_text(PowerAction action) {
  return action == PowerAction::On ? "Reconnect this computer" : "Disconnect this computer";
}

}  // namespace

std::optional<std::string_view> power_control_text(agent_computer_status::AgentComputerStatus status) {
  auto action = power_action(status);
  if (!action) return std::nullopt;
  return power_text(*action);
}

// Tries each action's text in turn. A text that matches neither yields none, so a click is
// recognised as the power control only while power_text keeps these exact strings.
std::optional<PowerAction> power_action_shown(std::string_view text) {
  for (PowerAction action : {PowerAction::On, PowerAction::Off})
    if (text == power_text(action)) return action;
  return std::nullopt;
}

std::string_view quit_control_text(agent_computer_status::AgentComputerStatus status) {
  switch (status) {
    case agent_computer_status::AgentComputerStatus::Connecting:
    case agent_computer_status::AgentComputerStatus::Connected:
    case agent_computer_status::AgentComputerStatus::ConnectedNoDocker:
    // These four statuses share the warning text; every other status gets the plain quit text.
    case agent_computer_status::AgentComputerStatus::NotReporting: return "Quit — your agents lose this computer";
    default: return "Quit Korvalent";
  }
}

std::string tray_tooltip(agent_computer_status::AgentComputerStatus status) {
  return "Korvalent — " + std::string(agent_computer_status::status_line(status));
}

std::string workspace_line(const core::AppHandle& app, agent_computer_status::AgentComputerStatus status) {
  if (status == agent_computer_status::AgentComputerStatus::NotSetUp) return "No workspace yet";
  auto context = gateway::read_pairing_context(app);
  // A missing pairing context and an all-whitespace label both fall through to the generic line; a
  // label of "  Team A  " becomes "Serving Team A".
  std::string_view label = context ? text::trim(context->workspace_label) : std::string_view();
  if (label.empty()) return "Serving your workspace";
  return "Serving " + std::string(label);
}

TrayRender resolve_tray_render(const core::AppHandle& app, TrayState& tray, gateway::GatewayLookup lookup) {
  TrayRender render;
  render.status = agent_computer_status::resolve_agent_computer_status(app, tray.docker_probe_cache, lookup);
  render.workspace_line = workspace_line(app, render.status);
  // The lambda copies the line out while the lock is held. When with() gives back nothing,
  // render.update_line stays empty and the menu shows no update control.
  if (auto line = tray.update_line.with([](const auto& value) { return value; })) render.update_line = *line;
  return render;
}

}  // namespace korvalent::menubar
