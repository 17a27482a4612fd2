#pragma once
// The process's spine: set-up on the event loop, the run events, and the
// start of the program as a whole.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/shell.h"

namespace korvalent::app {

// Set-up step: runs once on the loop thread before Ready.
[[nodiscard]] Status setup_app(const core::AppHandle& app);

// Ready starts the launch plan, the menu-bar loop and the update loop;
// ExitRequested and Exit release what this copy wrote.
void handle_run_event(const core::AppHandle& app, platform::RunEvent event);

// Sets the hooks through which the subsystems reach what is built above them:
// the start-at-login entry after pairing, the window after a failed reconnect.
void set_app_hooks(const core::AppHandle& app);

// Registers the command handler, set-up and run events with the shell and runs
// its loop; returns the exit status.
int run_app(platform::Shell& shell, core::BuildContext build);

using ShellFactory = std::function<Result<std::unique_ptr<platform::Shell>>(const core::BuildContext&)>;

// The whole program: the command line (--version, --help, --uninstall and
// the terminal's commands answer and end without a window shell; anything
// unknown exits 2), the build context on its own 8 MiB-stack thread, the shell, the loop.
// Exits 101 when the build context fails.
int run(const std::vector<std::string>& args, const ShellFactory& make_shell);

}  // namespace korvalent::app
