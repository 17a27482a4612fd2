#pragma once
// SIGTERM, SIGINT and SIGHUP ask the app to end: they become an exit request
// with status 0, so the normal exit handling runs and releases this copy's files.
#include "platform/shell.h"

namespace korvalent::platform {

// Blocks the three signals in the calling thread; call before any other thread
// starts so that all of them inherit the mask.
void route_exit_signals_to_watcher();

// Starts a thread that waits for one of them and asks the shell to exit.
void watch_exit_signals(Shell& shell);

}  // namespace korvalent::platform
