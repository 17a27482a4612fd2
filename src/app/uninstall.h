#pragma once
// `korvalent-desktop --uninstall [--purge [--yes]]`: takes this copy off the
// computer without starting it. A copy that runs is asked to quit first and
// waited for; then the gateway is stopped as Disconnect stops it (the only
// process ever signalled), its login item and the app's launcher and
// start-at-login entries go, and with --purge the data folder too, all while
// no copy can start. Only the app's own names are removed, no link is
// followed, and a data folder that is not there is not made.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "core/app.h"

namespace korvalent::app {

struct UninstallTerminal {
  // One line for each thing removed, and the reason when something could not be.
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Asks before the data folder goes; nothing when no one can answer.
  std::function<std::optional<bool>(const std::string& question)> confirm;
  // How long a running copy asked to quit gets to go.
  std::chrono::milliseconds quit_wait = std::chrono::seconds(10);
};

// Answers the exit status: 0 when everything asked for is gone.
int uninstall(const core::AppHandle& app, const app::CommandLine& line, const UninstallTerminal& terminal);

// Asks on standard input when it is a terminal.
std::optional<bool> confirm_on_terminal(const std::string& question);

}  // namespace korvalent::app
