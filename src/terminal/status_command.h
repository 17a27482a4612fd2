#pragma once
// `--status [--json]`: the menu-bar item's lines on the terminal, and an exit
// status a script can test. Read-only: it takes no lock, writes no file and
// starts nothing, so it runs beside a running app too.
#include "core/app.h"
#include "platform/json.h"
#include "terminal/terminal.h"

namespace korvalent::terminal {

struct StatusRequest {
  // One JSON object with stable keys instead of the lines.
  bool json = false;
};

// Exit status 0 while connected (with or without the container engine),
// 1 otherwise.
int print_status(const core::AppHandle& app, const StatusRequest& request, const Terminal& terminal);

// The lines as --status prints them: the status line, the workspace line,
// the update line when there is one, then whether it serves without a login.
void print_status_lines(const core::AppHandle& app, const Terminal& terminal);

}  // namespace korvalent::terminal
