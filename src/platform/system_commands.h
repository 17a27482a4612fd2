#pragma once
// The system commands this app runs, by platform. Only the browser opener
// differs on Linux; every other command keeps its macOS name, and where it is
// missing each caller falls back as it documents.
#include <string>

namespace korvalent {

enum class SystemCommand { Ps, Kill, Launchctl, OpenUrl, Osascript, Scutil, Date, Hostname };

std::string system_command(SystemCommand command);

}  // namespace korvalent
