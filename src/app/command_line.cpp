/*
 * Turns the arguments after the program's name into one CommandLine, and writes the --help text.
 * parse_command_line reads the arguments once, in order. Each mode option sets the mode and is
 * counted, and each modifier only raises its flag. After the loop it checks that at most one mode
 * was named and that every modifier came with its own mode. command_line_help is fixed text, kept
 * apart from the parser.
 */
#include "app/command_line.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvalent::app {

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  bool purge = false, yes = false, uninstall = false, json = false, no_browser = false, check = false;
  // Counts mode options as they appear, repeats included: "--status --status" counts 2 and is
  // refused below.
  int modes = 0;
  // The terminal's commands for a computer with no display.
  const std::pair<const char*, CommandLine::Mode> terminal_modes[] = {{"--status", CommandLine::Mode::Status},
                                                                      {"--pair", CommandLine::Mode::Pair},
                                                                      {"--disconnect", CommandLine::Mode::Disconnect},
                                                                      {"--reconnect", CommandLine::Mode::Reconnect},
                                                                      {"--update", CommandLine::Mode::Update}};
  for (const auto& arg : args) {
    // The five terminal modes are looked up in the table; a match skips the option chain below
    // through continue.
    auto terminal_mode = std::find_if(std::begin(terminal_modes), std::end(terminal_modes),
                                      [&](const auto& named) { return arg == named.first; });
    if (terminal_mode != std::end(terminal_modes)) {
      line.mode = terminal_mode->second;
      ++modes;
      continue;
    }
    if (arg == "--version") {
      line.mode = CommandLine::Mode::Version;
      ++modes;
    } else if (arg == "--help" || arg == "-h") {
      line.mode = CommandLine::Mode::Help;
      ++modes;
    } else if (arg == "--uninstall") {
      // Sets only the flag, not line.mode, which stays Run until the end; the --json, --no-browser
      // and --check checks below therefore refuse them beside --uninstall.
      uninstall = true;
      ++modes;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--purge") {
      purge = true;
    } else if (arg == "--yes") {
      yes = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--no-browser") {
      no_browser = true;
    } else {
      // The first unknown argument ends parsing, so for "-x --version" the error names "-x" and
      // nothing after it is read.
      return fail("unknown option '" + arg + "' (--help lists the options)");
    }
  }
  // For example, "--pair --update" counts 2 and fails here, before any modifier is checked.
  if (modes > 1)
    return fail("--version, --help, --uninstall, --status, --pair, --disconnect, --reconnect and --update go alone");
  if (json && line.mode != CommandLine::Mode::Status) return fail("--json goes with --status");
  if (no_browser && line.mode != CommandLine::Mode::Pair) return fail("--no-browser goes with --pair");
  if (check && line.mode != CommandLine::Mode::Update) return fail("--check goes with --update");
  line.json = json;
  line.no_browser = no_browser;
  line.check_only = check;
  // --yes needs --purge as well, so "--uninstall --yes" fails on the next line.
  if ((purge || yes) && !uninstall) return fail("--purge and --yes go with --uninstall");
  if (yes && !purge) return fail("--yes goes with --purge");
  // Rebuilding the line loses nothing: with --uninstall the mode was Run, so json, no_browser and
  // check_only must be false to get this far.
  if (uninstall) line = {.mode = CommandLine::Mode::Uninstall, .purge = purge, .yes = yes};
  // With no arguments, this is mode Run with every flag false.
  return line;
}

std::string command_line_help(const std::string& program) {
  // "-h" is accepted as --help by the parser but not listed here.
  return "Usage: " + program + " [OPTION]\n"
         "Starts Korvalent in the menu bar, or:\n"
         "  --version            print the product name and version\n"
         "  --help               print this help\n"
         "  --uninstall          turn this computer off as Disconnect does and remove the gateway's\n"
         "                       login item and Korvalent's launcher and start-at-login entries\n"
         "  --uninstall --purge  also remove Korvalent's data folder, after asking\n"
         "  --uninstall --purge --yes\n"
         "                       the same without asking\n"
         "For a computer with no display, from a terminal (none needs a display or a session bus):\n"
         "  --status             print the menu-bar item's lines and whether the gateway serves after\n"
         "                       logout; exit status 0 when connected, 1 otherwise\n"
         "  --status --json      the same as one JSON object\n"
         "  --pair               connect this computer to a workspace: open the printed link on any\n"
         "                       device, then come back through a forwarded port or paste the address\n"
         "                       the browser ended on\n"
         "  --pair --no-browser  the same without opening a browser here\n"
         "  --disconnect         turn this computer off, as \"Disconnect this computer\" does\n"
         "  --reconnect          turn it on again, as \"Reconnect this computer\" does\n"
         "  --update             install a newer signed release of Korvalent, if there is one, and\n"
         "                       start the gateway again from it\n"
         "  --update --check     only say whether there is a newer release\n";
}

}  // namespace korvalent::app
