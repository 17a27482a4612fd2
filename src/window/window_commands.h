#pragma once
// Page commands that let the setup page drive its own window.
#include "platform/json.h"
#include "platform/result.h"
#include "shell/app.h"

namespace korvalent::window {

[[nodiscard]] Result<Json> desktop_window_ready(const shell::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_hide(const shell::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_state(const shell::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_minimize(const shell::AppHandle& app);
// Answers once the window manager has applied the change (2 s at most), so
// it must run off the event loop.
[[nodiscard]] Result<Json> desktop_window_toggle_maximize(const shell::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_close(const shell::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_start_drag(const shell::AppHandle& app);

}  // namespace korvalent::window
