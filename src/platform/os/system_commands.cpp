/*
 * Maps each system command to its program name on the platform chosen at compile time, lists the
 * commands that print the computer's name, and runs any such command under the shared limit,
 * turning a timeout into an ordinary error.
 */
#include "platform/os/system_commands.h"

#include <utility>

namespace korvalent::os {
namespace {

#ifdef __APPLE__
constexpr bool kMacOS = true;
#else
constexpr bool kMacOS = false;
#endif

}  // namespace

std::string system_command(SystemCommand command) {
  switch (command) {
    case SystemCommand::Ps: return "ps";
    case SystemCommand::Kill: return "kill";
    case SystemCommand::Launchctl: return "launchctl";
    case SystemCommand::Systemctl: return "systemctl";
    // On Linux an empty name means the platform has no such command.
    case SystemCommand::OpenUrl: return kMacOS ? "open" : "xdg-open";
    case SystemCommand::OpenSettingsPane: return kMacOS ? "open" : "";
    case SystemCommand::Osascript: return kMacOS ? "osascript" : "";
    case SystemCommand::Date: return "date";
    case SystemCommand::Hostname: return "hostname";
    case SystemCommand::Loginctl: return kMacOS ? "" : "loginctl";
  }
  // Reached only by a value outside the enum, which gets an empty name.
  return {};
}

std::vector<std::vector<std::string>> computer_name_commands() {
  if (kMacOS) return {{"scutil", "--get", "ComputerName"}};
  // The pretty name is the one the user gave ("Ada's laptop"); a machine
  // where none was set still has its static host name.
  return {{"hostnamectl", "--pretty"}, {"hostnamectl", "--static"}};
}

Result<Output> run_system_command(Command command) {
  auto outcome = run_with_timeout(std::move(command), kSystemCommandLimit);
  // run_with_timeout answers nothing only when the limit passed; count() is in seconds, so the
  // text reads "did not finish within 5 seconds".
  if (!outcome) return fail("did not finish within " + std::to_string(kSystemCommandLimit.count()) + " seconds");
  return std::move(*outcome);
}

}  // namespace korvalent::os
