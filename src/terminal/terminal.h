#pragma once
// The command-line face: what a computer with no display does from a
// terminal (see its status, pair it, turn it off and on), through the same
// operations the page commands and menu items call. No toolkit is loaded.
#include <cstdio>
#include <memory>

#include "gateway/sidecar_state.h"

namespace korvalent::terminal {

// Where a command answers: results on out, refusals and failures on err.
struct Terminal {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The gateway state of a command's run: a gateway it starts (pairing,
// reconnecting) outlives the command, so it holds none of the command's
// standard streams, which would keep its terminal or SSH session open.
std::shared_ptr<gateway::SidecarState> make_sidecar_state();

}  // namespace korvalent::terminal
