#pragma once
// The command-line face: what a computer with no display does from a
// terminal (see its status, pair it, turn it off and on), through the same
// operations the page commands and menu items call. No toolkit is loaded.
#include <cstdio>

namespace korvalent::terminal {

// Where a command answers: results on out, refusals and failures on err.
struct Terminal {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

}  // namespace korvalent::terminal
