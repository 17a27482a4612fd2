#pragma once
// The system commands this app runs, by platform. The browser opener, the
// computer's name and the ways to reach System Settings and another copy of
// the app differ on Linux; launchctl is macOS's service manager and systemctl
// Linux's (each platform runs only its own), loginctl Linux's session manager; every other command keeps its
// macOS name, and where it is missing each caller falls back as it documents.
#include <chrono>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "platform/result.h"

namespace korvalent::os {

enum class SystemCommand { Ps, Kill, Launchctl, Systemctl, OpenUrl, OpenSettingsPane, Osascript, Date, Hostname,
                           Loginctl };

// The program's name, found through PATH; empty where this platform has no
// such command (Linux has no System Settings panes and no AppleScript).
std::string system_command(SystemCommand command);

// Commands that print the computer's user-facing name, in the order to try
// them; each is the program followed by its arguments.
std::vector<std::vector<std::string>> computer_name_commands();

// Far more than a process list, the date, a host name or a signal takes.
inline constexpr std::chrono::seconds kSystemCommandLimit{5};

// Runs one of these commands and waits for it at most kSystemCommandLimit:
// one that takes longer is killed, reaped and counts as failed.
[[nodiscard]] Result<Output> run_system_command(Command command);

}  // namespace korvalent::os
