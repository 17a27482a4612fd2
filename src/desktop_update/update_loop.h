#pragma once
// The background update: a first run soon after start (90 seconds), then one
// every six hours counted from the end of the previous run, unless the build
// settings say otherwise.
#include <chrono>

#include "core/app.h"

namespace korvalent::desktop_update {

// The build's, set in update_loop.cpp alone: a build with other settings
// compiles only that file again.
extern const std::chrono::milliseconds kFirstUpdateDelay;
extern const std::chrono::milliseconds kUpdateInterval;

// Starts the loop on a thread of its own and returns at once; that thread
// first removes the staging folders interrupted updates left beside the
// bundle. The delays are
// for tests; the app always runs with the build's. The loop ends after a run
// that asked for the restart.
void start_desktop_update_loop(const core::AppHandle& app, std::chrono::milliseconds first_delay = kFirstUpdateDelay,
                               std::chrono::milliseconds interval = kUpdateInterval);

}  // namespace korvalent::desktop_update
