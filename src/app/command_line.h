#pragma once
// What the program was asked to do on its command line. No option starts the
// app; every other mode answers on the terminal and ends, without touching a
// running copy's lock.
#include <string>
#include <vector>

#include "platform/result.h"

namespace korvalent::app {

struct CommandLine {
  enum class Mode { Run, Version, Help, Uninstall, Status, Pair, Disconnect, Reconnect, Update };
  Mode mode = Mode::Run;
  // With Uninstall: also remove the app's data folder, and without asking.
  bool purge = false;
  bool yes = false;
  // With Status: one JSON object instead of the lines.
  bool json = false;
  // With Pair: print the link even where a browser could open here.
  bool no_browser = false;
  // With Update: look for a newer release only.
  bool check_only = false;
};

// The arguments after the program's name. An unknown option, or one that
// does not go with the others, is a one-line error (exit status 2).
[[nodiscard]] Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The --help text, one option a line.
std::string command_line_help(const std::string& program);

}  // namespace korvalent::app
