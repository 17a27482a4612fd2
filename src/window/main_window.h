#pragma once
// The app's one window, labelled "main": created hidden the first time it is
// asked for, shown on request, hidden (never destroyed) when closed.
#include <string_view>

#include "platform/result.h"
#include "shell/app.h"

namespace korvalent::window {

enum class WindowReason { FirstRunPairing = 0, SomethingIsBroken = 1 };

inline constexpr const char* kMainWindowLabel = "main";

std::string_view window_reason_name(WindowReason reason);

// Creates or refreshes the main window and brings it to the front. Callable
// from any thread; a failure is one diagnostic line.
void request_window(const shell::AppHandle& app, WindowReason reason);

// Another launch asked this copy to come forward: raises and focuses the main
// window when it is shown; a hidden window stays hidden (the menu-bar item is
// the app's face then).
void bring_main_window_forward(const shell::AppHandle& app);

[[nodiscard]] Status mark_window_non_restorable(const shell::AppHandle& app);

}  // namespace korvalent::window
