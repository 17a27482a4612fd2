#pragma once
// `korvalent-desktop --update [--check]`: the app's own update run, once,
// from a terminal (a computer that only serves the gateway never runs the
// app's update loop). It takes the same signed path: the release manifest, a
// download checked against its minisign signature in a folder beside the
// bundle, the gateway paused, the bundle swapped. Then, where the app would
// restart and bring its gateway back, it starts the gateway from the new copy
// itself, unless the owner had turned this computer off.
#include <cstdio>

#include "app/command_line.h"
#include "core/app.h"

namespace korvalent::app {

struct UpdateTerminal {
  // The outcome in one line: on `out` when up to date or updated, on `err`
  // when refused or failed. The download's progress goes to `out`.
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // `out` is a terminal: the progress is one line redrawn in place.
  bool out_is_terminal = false;
};

// Answers the exit status: 0 up to date, updated, or (with --check) a newer
// release found; 1 refused or failed. Beside a running copy it refuses, and
// it holds the app's lock for its whole run so that none starts meanwhile.
int update_from_terminal(const core::AppHandle& app, const CommandLine& line, const UpdateTerminal& terminal);

}  // namespace korvalent::app
