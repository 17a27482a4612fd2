#pragma once
// Page commands that let the setup page drive its own window.
#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::window {

[[nodiscard]] Result<Json> desktop_window_ready(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_hide(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_state(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_minimize(const core::AppHandle& app);
// Answers once the window manager has applied the change (2 s at most), so
// it must run off the event loop.
[[nodiscard]] Result<Json> desktop_window_toggle_maximize(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_close(const core::AppHandle& app);
[[nodiscard]] Result<Json> desktop_window_start_drag(const core::AppHandle& app);

}  // namespace korvalent::window
