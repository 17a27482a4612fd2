#pragma once
// SIGTERM, SIGINT and SIGHUP ask the app to end: they become an exit request
// with status 0, so the normal exit handling runs and releases this copy's files.
#include <functional>

namespace korvalent::os {

// Installs the handlers and a thread that calls on_signal once a signal has
// come. No signal mask is changed, so child processes (the gateway,
// WebKit's helpers) start with the ordinary signal behaviour.
void watch_exit_signals(std::function<void()> on_signal);

}  // namespace korvalent::os
