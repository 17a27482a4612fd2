#pragma once
// What the menu-bar item shows, and the texts that go with each status.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "gateway/gateway_process.h"
#include "menubar/model_types.h"
#include "menubar/tray_state.h"

namespace korvalent::menubar {

inline constexpr const char* kTrayId = "korvalent-agent-computer";

inline constexpr const char* kStatusItemId = "korvalent_status";
inline constexpr const char* kWorkspaceItemId = "korvalent_workspace";
inline constexpr const char* kPowerItemId = "korvalent_power";
inline constexpr const char* kUpdateItemId = "korvalent_update";
inline constexpr const char* kQuitItemId = "korvalent_quit";

// On for a computer turned off, Off otherwise; none before it was ever set
// up.
std::optional<PowerAction> power_action(agent_computer_status::AgentComputerStatus status);
// "Reconnect …" for a computer turned off, "Disconnect …" otherwise; none
// before it was ever set up.
std::optional<std::string_view> power_control_text(agent_computer_status::AgentComputerStatus status);
// The action of a power control that shows text; none for any other text.
std::optional<PowerAction> power_action_shown(std::string_view text);
// The warning text while the gateway runs on the owner's behalf.
std::string_view quit_control_text(agent_computer_status::AgentComputerStatus status);
std::string tray_tooltip(agent_computer_status::AgentComputerStatus status);
// The menu's second line: the workspace served, read only once set up.
std::string workspace_line(const core::AppHandle& app, agent_computer_status::AgentComputerStatus status);

// Never fails: an unreadable pairing context counts as none, a broken
// update-line lock as no update line. `lookup` goes to the status.
TrayRender resolve_tray_render(const core::AppHandle& app, TrayState& tray, gateway::GatewayLookup lookup = {});

}  // namespace korvalent::menubar
