#pragma once
// The system commands this app runs, by platform. The browser opener differs
// on Linux; launchctl is macOS's service manager and systemctl Linux's (each
// platform runs only its own); every other command keeps its macOS name, and
// where it is missing each caller falls back as it documents.
#include <string>

namespace korvalent {

enum class SystemCommand { Ps, Kill, Launchctl, Systemctl, OpenUrl, Osascript, Scutil, Date, Hostname };

std::string system_command(SystemCommand command);

}  // namespace korvalent
