/*
 * Maps each SystemCommand to the program name that is run for it. Only OpenUrl depends on the
 * platform: "open" on Apple builds and "xdg-open" elsewhere.
 */
#include "platform/system_commands.h"

namespace korvalent {

std::string system_command(SystemCommand command) {
  switch (command) {
    case SystemCommand::Ps: return "ps";
    case SystemCommand::Kill: return "kill";
    case SystemCommand::Launchctl: return "launchctl";
    case SystemCommand::Systemctl: return "systemctl";
#ifdef __APPLE__
    case SystemCommand::OpenUrl: return "open";
#else
    case SystemCommand::OpenUrl: return "xdg-open";
#endif
    case SystemCommand::Osascript: return "osascript";
    case SystemCommand::Scutil: return "scutil";
    case SystemCommand::Date: return "date";
    case SystemCommand::Hostname: return "hostname";
  }
  // Reached only for a value outside the listed enumerators, which gives an empty name.
  return {};
}

}  // namespace korvalent
