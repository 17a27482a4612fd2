#pragma once
// Page commands that let the setup page drive its own window.
#include "platform/json.h"
#include "platform/result.h"
#include "shell/app.h"

namespace korvalent {

[[nodiscard]] Result<Json> desktop_window_ready(const AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_hide(const AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_state(const AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_minimize(const AppHandle& app);
// Answers once the window manager has applied the change (2 s at most), so
// it must run off the event loop.
[[nodiscard]] Result<Json> desktop_window_toggle_maximize(const AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_close(const AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_start_drag(const AppHandle& app);

}  // namespace korvalent
