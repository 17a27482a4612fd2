/*
 * Builds the --status output from the tray render, read without side effects. current_render stops
 * at NotSetUp when no gateway folder exists, and serving_of adds the lingering state for any
 * computer that was set up. The result is printed either as plain lines or as one JSON object, and
 * the exit code depends only on whether the status counts as connected.
 */
#include "terminal/status_command.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "agent_computer_status/status_types.h"
#include "menubar/model.h"
#include "menubar/tray_state.h"
#include "terminal/say.h"
#include "terminal/serving.h"

namespace korvalent::terminal {
namespace {

using agent_computer_status::AgentComputerStatus;

// The JSON record's names for the statuses; they never change.
std::string_view status_code(AgentComputerStatus status) {
  // A value the switch does not name falls through to the notSetUp code below.
  switch (status) {
    case AgentComputerStatus::NotSetUp: return "notSetUp";
    case AgentComputerStatus::Connecting: return "connecting";
    case AgentComputerStatus::Connected: return "connected";
    case AgentComputerStatus::ConnectedNoDocker: return "connectedNoDocker";
    case AgentComputerStatus::NotReporting: return "notReporting";
    case AgentComputerStatus::Offline: return "offline";
    case AgentComputerStatus::TurnedOff: return "turnedOff";
  }
  return "notSetUp";
}

bool connected(AgentComputerStatus status) {
  // A connection without the container engine still counts as connected, so print_status exits
  // with 0 for it.
  return status == AgentComputerStatus::Connected || status == AgentComputerStatus::ConnectedNoDocker;
}

// What the menu would show now, read without changing anything: a computer
// never set up has no gateway folder to read, and none is made for it; a
// gateway found by its lock is not recorded on the way.
menubar::TrayRender current_render(const core::AppHandle& app) {
  auto dir = app->shell.app_data_dir(app->build.bundle_id);
  std::error_code ec;
  // A missing app data folder, or a path that cannot be read (reported through ec rather than
  // thrown), counts as not set up.
  if (!dir || !std::filesystem::is_directory(*dir / "gateway", ec))
    return {.status = AgentComputerStatus::NotSetUp,
            .workspace_line = menubar::workspace_line(app, AgentComputerStatus::NotSetUp)};
  menubar::TrayState tray;
  // record_holder false is the flag that keeps this resolution from writing anything.
  return menubar::resolve_tray_render(app, tray, {.record_holder = false});
}

std::optional<gateway::Lingering> serving_of(const menubar::TrayRender& render) {
  // A computer never set up has no gateway to serve, so the lingering lookup is skipped and the
  // two lingering keys in the JSON become null.
  if (render.status == AgentComputerStatus::NotSetUp) return std::nullopt;
  return find_serving_without_login();
}


Json status_record(const menubar::TrayRender& render, const std::optional<gateway::Lingering>& serving) {
  // Absent values are written as null instead of being left out, so every key appears in every
  // record. enableLingering is filled only when lingering is known and off.
  return Json{
      {"status", status_code(render.status)},
      {"statusLine", agent_computer_status::status_line(render.status)},
      {"workspaceLine", render.workspace_line},
      {"updateLine", render.update_line ? Json(render.update_line->label) : Json(nullptr)},
      {"connected", connected(render.status)},
      {"servesWithoutLogin", serving ? Json(serving->on) : Json(nullptr)},
      {"enableLingering", serving && !serving->on ? Json(gateway::enable_lingering_command(*serving)) : Json(nullptr)},
  };
}

void print_lines(const menubar::TrayRender& render, const std::optional<gateway::Lingering>& serving,
                 const Terminal& terminal) {
  say(terminal.out, std::string(agent_computer_status::status_line(render.status)));
  say(terminal.out, render.workspace_line);
  if (render.update_line) say(terminal.out, render.update_line->label);
  if (serving)
    for (const auto& line : serving_lines(*serving)) say(terminal.out, line);
}

}  // namespace

int print_status(const core::AppHandle& app, const StatusRequest& request, const Terminal& terminal) {
  const menubar::TrayRender render = current_render(app);
  const auto serving = serving_of(render);
  if (request.json)
    say(terminal.out, status_record(render, serving).dump(-1, ' ', false, Json::error_handler_t::replace));
  else
    print_lines(render, serving, terminal);
  // Example: ConnectedNoDocker exits with 0; Offline, TurnedOff or NotSetUp exits with 1.
  return connected(render.status) ? 0 : 1;
}

void print_status_lines(const core::AppHandle& app, const Terminal& terminal) {
  // Prints the same lines as --status, with no JSON and no exit code, for commands that show the
  // status after their own work.
  const menubar::TrayRender render = current_render(app);
  print_lines(render, serving_of(render), terminal);
}

}  // namespace korvalent::terminal
