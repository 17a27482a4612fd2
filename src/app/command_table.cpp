#include "app/command_table.h"

#include <functional>
#include <string_view>

#include "browser_pairing/pair_flow.h"
#include "desktop_update/update_run.h"
#include "gateway/launch.h"
#include "gateway/status_command.h"
#include "openai/login_command.h"
#include "platform/command_args.h"
#include "platform/os/links.h"
#include "window/status_view.h"
#include "window/window_commands.h"

namespace korvalent::app {
namespace {

using platform::CommandArgs;
using platform::CommandKind;
using platform::CommandResult;
using platform::PreparedCommand;

// Reads a row's arguments and binds them into the command to run; an error is
// the shell's own rejection, and the command then does not run.
using Prepare = std::function<Result<std::function<CommandResult()>>(const core::AppHandle&, const CommandArgs&)>;

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  Prepare prepare;
};

// An action that answers true on success.
CommandResult done(const Status& status) {
  if (!status) return fail(status.error());
  return Json(true);
}

// A command with one string argument.
Prepare string_arg(const char* key, std::function<CommandResult(const core::AppHandle&, const std::string&)> run) {
  return [key, run](const core::AppHandle& app, const CommandArgs& args) -> Result<std::function<CommandResult()>> {
    auto value = args.string(key);
    if (!value) return fail(value.error());
    return [run, app, value = *value] { return run(app, value); };
  };
}

// A command without arguments.
Prepare no_args(std::function<CommandResult(const core::AppHandle&)> run) {
  return [run](const core::AppHandle& app, const CommandArgs&) -> Result<std::function<CommandResult()>> {
    return [run, app] { return run(app); };
  };
}

const std::vector<CommandRow>& command_rows() {
  static const std::vector<CommandRow> rows = {
      {"open_external", CommandKind::Plain,
       string_arg("target", [](const core::AppHandle&,
                               const std::string& target) { return done(os::open_external(target)); })},
      {"open_permission_settings", CommandKind::Plain,
       string_arg("permission",
                  [](const core::AppHandle&, const std::string& permission) {
                    return done(os::open_permission_settings(permission));
                  })},
      {"desktop_window_ready", CommandKind::Plain, no_args(window::desktop_window_ready)},
      {"desktop_window_hide", CommandKind::Plain, no_args(window::desktop_window_hide)},
      {"desktop_window_state", CommandKind::Plain, no_args(window::desktop_window_state)},
      {"desktop_window_minimize", CommandKind::Plain, no_args(window::desktop_window_minimize)},
      // Waits for the window manager, which works through the event loop, so
      // it must not hold the loop itself.
      {"desktop_window_toggle_maximize", CommandKind::Async, no_args(window::desktop_window_toggle_maximize)},
      {"desktop_window_close", CommandKind::Plain, no_args(window::desktop_window_close)},
      {"desktop_window_start_drag", CommandKind::Plain, no_args(window::desktop_window_start_drag)},
      {"desktop_pair_begin", CommandKind::Plain, no_args(browser_pairing::desktop_pair_begin)},
      {"desktop_pair_view", CommandKind::Plain, no_args(browser_pairing::desktop_pair_view)},
      {"desktop_pair_cancel", CommandKind::Plain, no_args(browser_pairing::desktop_pair_cancel)},
      // The menu-bar item's menu in the window, for a desktop without a panel.
      {"desktop_menu_view", CommandKind::Plain, no_args(window::desktop_menu_view)},
      // The power control waits for the gateway to stop or start.
      {"desktop_menu_click", CommandKind::Async,
       [](const core::AppHandle& app, const CommandArgs& args) -> Result<std::function<CommandResult()>> {
         auto item = args.string("item");
         if (!item) return fail(item.error());
         auto action = args.optional_string("action");
         if (!action) return fail(action.error());
         return [app, click = window::MenuClick{.item = *item, .action = *action}] {
           return window::desktop_menu_click(app, click);
         };
       }},
      {"desktop_gateway_status", CommandKind::Plain, no_args([](const core::AppHandle& app) -> CommandResult {
         return gateway::desktop_gateway_status(app).map(gateway::gateway_status_json);
       })},
      // Waits for the gateway to settle and for its login item (up to half a
      // minute, longer behind a start already under way): the menu-bar item
      // and the page's other calls must not wait with it.
      {"desktop_gateway_pair_and_start", CommandKind::Async,
       [](const core::AppHandle& app, const CommandArgs& args) -> Result<std::function<CommandResult()>> {
         auto object = args.object("request");
         if (!object) return fail(object.error());
         auto request = gateway::gateway_pair_request_from_json(*object);
         if (!request) return fail(args.invalid("request", request.error()));
         return [app, request = *request]() -> CommandResult {
           return gateway::pair_and_start_gateway(app, request).map(gateway::gateway_start_result_json);
         };
       }},
      {"openai_codex_oauth_login", CommandKind::Async, no_args(openai::openai_codex_oauth_login)},
      {"desktop_app_update_check", CommandKind::Async, no_args(desktop_update::desktop_app_update_check)},
      {"desktop_app_update_install", CommandKind::Async, no_args(desktop_update::desktop_app_update_install)},
  };
  return rows;
}

}  // namespace

platform::CommandHandler make_command_handler(const core::AppHandle& app) {
  return [app](const std::string& name, const Json& args) -> std::optional<Result<PreparedCommand>> {
    for (const auto& row : command_rows()) {
      if (row.name != name) continue;
      auto run = row.prepare(app, CommandArgs(name, args));
      if (!run) return Result<PreparedCommand>(fail(run.error()));
      return Result<PreparedCommand>(PreparedCommand{row.kind, std::move(*run)});
    }
    return std::nullopt;
  };
}

}  // namespace korvalent::app
