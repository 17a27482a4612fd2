#pragma once
// The system commands this app runs, by platform. The browser opener, the
// computer's name and the ways to reach System Settings and another copy of
// the app differ on Linux; launchctl is macOS's service manager and systemctl
// Linux's (each platform runs only its own), loginctl Linux's session manager; every other command keeps its
// macOS name, and where it is missing each caller falls back as it documents.
#include <string>
#include <vector>

namespace korvalent::os {

enum class SystemCommand { Ps, Kill, Launchctl, Systemctl, OpenUrl, OpenSettingsPane, Osascript, Date, Hostname,
                           Loginctl };

// The program's name, found through PATH; empty where this platform has no
// such command (Linux has no System Settings panes and no AppleScript).
std::string system_command(SystemCommand command);

// Commands that print the computer's user-facing name, in the order to try
// them; each is the program followed by its arguments.
std::vector<std::vector<std::string>> computer_name_commands();

}  // namespace korvalent::os
