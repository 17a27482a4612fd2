#include "window/window_commands.h"

#include <chrono>
#include <thread>

#include "menubar/lifecycle.h"
#include "window/main_window.h"

namespace korvalent::window {
namespace {

constexpr const char* kUnavailable = "Desktop window is unavailable.";
constexpr auto kWindowManagerBound = std::chrono::seconds(2);

Json window_state(bool maximized) { return Json{{"maximized", maximized}}; }

// Runs one window operation when the main window exists; its failure is
// reported with the command's own sentence.
Result<Json> on_main_window(const core::AppHandle& app, Status (platform::Shell::*operation)(const std::string&),
                            const std::string& failure) {
  if (!app->shell.has_window(kMainWindowLabel)) return fail(kUnavailable);
  if (auto done = (app->shell.*operation)(kMainWindowLabel); !done) return fail(failure + ": " + done.error());
  return Json(true);
}

}  // namespace

Result<Json> desktop_window_ready(const core::AppHandle& app) {
  platform::Shell& shell = app->shell;
  if (!shell.has_window(kMainWindowLabel)) return fail(kUnavailable);
  if (auto titled = shell.set_title(kMainWindowLabel, "Korvalent"); !titled)
    return fail("Failed to set desktop window title: " + titled.error());
  if (auto shown = shell.show(kMainWindowLabel); !shown) return fail("Failed to show desktop window: " + shown.error());
  (void)shell.unminimize(kMainWindowLabel);
  (void)shell.set_focus(kMainWindowLabel);
  return Json(true);
}

Result<Json> desktop_window_hide(const core::AppHandle& app) {
  // The menu-bar item shows the current state by the time the window goes.
  menubar::refresh_tray_after_change(app);
  if (!app->shell.has_window(kMainWindowLabel)) return Json(true);
  if (auto hidden = app->shell.hide(kMainWindowLabel); !hidden)
    return fail("Failed to hide the desktop window: " + hidden.error());
  return Json(true);
}

Result<Json> desktop_window_state(const core::AppHandle& app) {
  if (!app->shell.has_window(kMainWindowLabel)) return fail(kUnavailable);
  auto maximized = app->shell.is_maximized(kMainWindowLabel);
  if (!maximized) return fail("Failed to inspect desktop window state: " + maximized.error());
  return window_state(*maximized);
}

Result<Json> desktop_window_minimize(const core::AppHandle& app) {
  return on_main_window(app, &platform::Shell::minimize, "Failed to minimize desktop window");
}

Result<Json> desktop_window_toggle_maximize(const core::AppHandle& app) {
  platform::Shell& shell = app->shell;
  if (!shell.has_window(kMainWindowLabel)) return fail(kUnavailable);
  const std::string inspect = "Failed to inspect desktop window maximize state: ";
  auto before = shell.is_maximized(kMainWindowLabel);
  if (!before) return fail(inspect + before.error());
  if (*before) {
    if (auto restored = shell.unmaximize(kMainWindowLabel); !restored)
      return fail("Failed to restore desktop window size: " + restored.error());
  } else if (auto maximized = shell.maximize(kMainWindowLabel); !maximized) {
    return fail("Failed to maximize desktop window: " + maximized.error());
  }
  // The page learns the real outcome, not the requested one. A window
  // manager applies the change a moment after the request; one that refuses
  // it leaves the state as it was once the bound has passed.
  const auto until = std::chrono::steady_clock::now() + kWindowManagerBound;
  auto after = shell.is_maximized(kMainWindowLabel);
  while (after && *after == *before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = shell.is_maximized(kMainWindowLabel);
  }
  if (!after) return fail(inspect + after.error());
  return window_state(*after);
}

Result<Json> desktop_window_close(const core::AppHandle& app) {
  // The close request is prevented by the window's handler, which hides it.
  return on_main_window(app, &platform::Shell::close, "Failed to close desktop window");
}

Result<Json> desktop_window_start_drag(const core::AppHandle& app) {
  return on_main_window(app, &platform::Shell::start_dragging, "Failed to start desktop window drag");
}

}  // namespace korvalent::window
