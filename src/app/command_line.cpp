#include "app/command_line.h"

namespace korvalent::app {

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  bool purge = false, yes = false, uninstall = false, update = false, check = false;
  int modes = 0;
  for (const auto& arg : args) {
    if (arg == "--version") {
      line.mode = CommandLine::Mode::Version;
      ++modes;
    } else if (arg == "--help" || arg == "-h") {
      line.mode = CommandLine::Mode::Help;
      ++modes;
    } else if (arg == "--uninstall") {
      uninstall = true;
      ++modes;
    } else if (arg == "--update") {
      update = true;
      ++modes;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--purge") {
      purge = true;
    } else if (arg == "--yes") {
      yes = true;
    } else {
      return fail("unknown option '" + arg + "' (--help lists the options)");
    }
  }
  if (modes > 1) return fail("--version, --help, --uninstall and --update go alone");
  if (check && !update) return fail("--check goes with --update");
  if ((purge || yes) && !uninstall) return fail("--purge and --yes go with --uninstall");
  if (yes && !purge) return fail("--yes goes with --purge");
  if (uninstall) line = {.mode = CommandLine::Mode::Uninstall, .purge = purge, .yes = yes};
  if (update) line = {.mode = CommandLine::Mode::Update, .check_only = check};
  return line;
}

std::string command_line_help(const std::string& program) {
  return "Usage: " + program + " [OPTION]\n"
         "Starts Korvalent in the menu bar, or:\n"
         "  --version            print the product name and version\n"
         "  --help               print this help\n"
         "  --uninstall          turn this computer off as Disconnect does and remove the gateway's\n"
         "                       login item and Korvalent's launcher and start-at-login entries\n"
         "  --uninstall --purge  also remove Korvalent's data folder, after asking\n"
         "  --uninstall --purge --yes\n"
         "                       the same without asking\n"
         "  --update             install a newer signed release of Korvalent, if there is one, and\n"
         "                       start the gateway again from it\n"
         "  --update --check     only say whether there is a newer release\n";
}

}  // namespace korvalent::app
