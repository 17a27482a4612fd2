#pragma once
// A command that changes this computer holds the app's lock for its whole
// run, as a running copy does: no copy of the app starts meanwhile, and two
// commands (two pairings) never run at once. Beside a copy that holds it, the
// command refuses rather than fight it.
#include "core/app.h"
#include "platform/os/files.h"
#include "platform/result.h"

namespace korvalent::terminal {

// The lock, with this process recorded in its file so a refused command can
// name it; or the one line that says why the command cannot go on.
[[nodiscard]] Result<os::ExclusiveFileLock> hold_for_change(const core::AppHandle& app);

}  // namespace korvalent::terminal
