#pragma once
// The app's one window, labelled "main": created hidden the first time it is
// asked for, shown on request, hidden (never destroyed) when closed.
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/result.h"

namespace korvalent::window {

// ShowStatus: the window shows the menu-bar item's lines and controls (a
// later launch asked for the app while its window was hidden); every other
// reason shows the setup flow.
enum class WindowReason { FirstRunPairing = 0, SomethingIsBroken = 1, ShowStatus = 2 };

inline constexpr const char* kMainWindowLabel = "main";

std::string_view window_reason_name(WindowReason reason);

// Creates or refreshes the main window and brings it to the front, focused
// with the launch's activation token when one asked for it. Callable from any
// thread; a failure is one diagnostic line.
void request_window(const core::AppHandle& app, WindowReason reason, const std::string& activation_token = {});

// Another launch asked this copy to come forward: raises and focuses the main
// window when it is shown. A hidden one comes back, as the desktop may show
// no menu-bar item: with the setup flow for a computer never paired, with
// the item's status and controls for one that was.
void bring_main_window_forward(const core::AppHandle& app, const std::string& activation_token);

[[nodiscard]] Status mark_window_non_restorable(const core::AppHandle& app);

}  // namespace korvalent::window
