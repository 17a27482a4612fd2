#include "menubar/model.h"

#include "gateway/state_files.h"
#include "gateway/status.h"
#include "platform/utf8.h"

namespace korvalent::menubar {

std::optional<std::string_view> power_control_text(gateway::AgentComputerStatus status) {
  switch (status) {
    case gateway::AgentComputerStatus::NotSetUp: return std::nullopt;
    case gateway::AgentComputerStatus::TurnedOff: return "Reconnect this computer";
    default: return "Disconnect this computer";
  }
}

std::string_view quit_control_text(gateway::AgentComputerStatus status) {
  switch (status) {
    case gateway::AgentComputerStatus::Connecting:
    case gateway::AgentComputerStatus::Connected:
    case gateway::AgentComputerStatus::ConnectedNoDocker:
    case gateway::AgentComputerStatus::NotReporting: return "Quit — your agents lose this computer";
    default: return "Quit Korvalent";
  }
}

std::string tray_tooltip(gateway::AgentComputerStatus status) {
  return "Korvalent — " + std::string(status_line(status));
}

namespace {

std::string workspace_line(const shell::AppHandle& app, gateway::AgentComputerStatus status) {
  if (status == gateway::AgentComputerStatus::NotSetUp) return "No workspace yet";
  auto context = gateway::read_pairing_context(app);
  std::string_view label = context ? text::trim(context->workspace_label) : std::string_view();
  if (label.empty()) return "Serving your workspace";
  return "Serving " + std::string(label);
}

}  // namespace

TrayRender resolve_tray_render(const shell::AppHandle& app, TrayState& tray) {
  TrayRender render;
  render.status = gateway::resolve_agent_computer_status(app, tray.docker_probe_cache);
  render.workspace_line = workspace_line(app, render.status);
  if (auto line = tray.update_line.with([](const auto& value) { return value; })) render.update_line = *line;
  return render;
}

}  // namespace korvalent::menubar
