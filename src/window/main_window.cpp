/*
 * Builds, refreshes and shows the app's single labelled webview window, and routes requests to
 * bring it up. request_window re-runs the bridge script on a window that exists or builds a hidden
 * one, then shows, unminimizes and focuses it. bring_main_window_forward only raises a window that
 * is already visible; otherwise it goes through request_window with a reason picked by whether the
 * computer was paired before. A close request is turned into a hide that also cancels any pairing
 * flow.
 */
#include "window/main_window.h"

#include <cstdio>

#include "browser_pairing/pair_flow.h"
#include "menubar/tray_state.h"
#include "platform/net/url.h"
#include "platform/os/links.h"
#include "window/bridge_script.h"

namespace korvalent::window {
namespace {

constexpr const char* kTitle = "Korvalent";
constexpr double kWidth = 460;
constexpr double kHeight = 420;

// Only the build's own page loads in the window: the shell's own scheme and
// host together. The host alone is not enough, as a hosts entry or a proxy can
// answer http://app.invalid with a page of its own. Web addresses go to the
// default browser and everything else is refused.
bool allow_navigation(const platform::Shell& shell, const std::string& url) {
  // A URL that cannot be split into scheme and host is refused outright and never handed to the
  // browser.
  auto parts = net::url_scheme_and_host(url);
  if (!parts) return false;
  if (parts->scheme == shell.asset_scheme() && parts->host == shell.asset_host()) return true;
  // The open's result is discarded: the navigation is refused either way, so a failed browser
  // launch only means nothing opens.
  if (parts->scheme == "http" || parts->scheme == "https") (void)os::open_external(url);
  return false;
}

void on_window_event(const std::weak_ptr<core::AppContext>& weak_app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  // Set before the lock check, so the window is hidden rather than destroyed even when the app
  // context is already gone.
  event.prevent_close = true;
  auto app = weak_app.lock();
  if (!app) return;
  browser_pairing::cancel_pair_flow(app);
  (void)app->shell.hide(kMainWindowLabel);
}

Status create_main_window(const core::AppHandle& app) {
  platform::Shell& shell = app->shell;
  platform::WindowConfig config;
  config.label = kMainWindowLabel;
  config.page = "index.html";
  config.init_script = bridge_script(platform_text());
  config.title = kTitle;
  config.width = kWidth;
  config.height = kHeight;
  config.visible = false;
  config.decorations = true;
  config.focused = true;
  // The lambda keeps a reference to the shell, so the shell must outlive every navigation callback
  // of the window.
  config.on_navigation = [&shell](const std::string& url) { return allow_navigation(shell, url); };
  if (auto created = shell.create_window(config); !created)
    return fail("Failed to build main window: " + created.error());
  // Held weakly so the handler stored in the shell does not keep the app context alive.
  std::weak_ptr<core::AppContext> weak_app = app;
  (void)shell.set_window_event_handler(
      kMainWindowLabel, [weak_app](platform::WindowEvent& event) { on_window_event(weak_app, event); });
  (void)mark_window_non_restorable(app);
  return {};
}

Status refresh_main_window(const core::AppHandle& app) {
  platform::Shell& shell = app->shell;
  if (auto injected = shell.eval_script(kMainWindowLabel, bridge_script(platform_text())); !injected)
    return fail("Failed to refresh desktop bridge on existing main window: " + injected.error());
  // A window the user resized comes back at its designed size.
  (void)shell.set_title(kMainWindowLabel, kTitle);
  (void)shell.set_size(kMainWindowLabel, kWidth, kHeight);
  (void)mark_window_non_restorable(app);
  return {};
}

}  // namespace

std::string_view window_reason_name(WindowReason reason) {
  switch (reason) {
    case WindowReason::FirstRunPairing: return "FirstRunPairing";
    case WindowReason::SomethingIsBroken: return "SomethingIsBroken";
    case WindowReason::ShowStatus: return "ShowStatus";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "SomethingIsBroken";
}

void request_window(const core::AppHandle& app, WindowReason reason, const std::string& activation_token) {
  platform::Shell& shell = app->shell;
  // The page asks which view to show; set before the window shows it.
  if (auto tray = app->tray.get())
    tray->shown_in_window.with([&](bool& shown) { shown = reason == WindowReason::ShowStatus; });
  // An existing window is refreshed in place instead of a second one being built under the same
  // label.
  Status ready = shell.has_window(kMainWindowLabel) ? refresh_main_window(app) : create_main_window(app);
  if (!ready) {
    std::fprintf(stderr, "Korvalent could not open its window (%s): %s\n",
                 std::string(window_reason_name(reason)).c_str(), ready.error().c_str());
    return;
  }
  if (!shell.has_window(kMainWindowLabel)) return;
  (void)shell.show(kMainWindowLabel);
  (void)shell.unminimize(kMainWindowLabel);
  (void)shell.set_focus(kMainWindowLabel, activation_token);
}

void bring_main_window_forward(const core::AppHandle& app, const std::string& activation_token) {
  platform::Shell& shell = app->shell;
  // A visible window is only raised: the tray flag and bridge script stay as they are, so the page
  // keeps its view. An is_visible failure counts as hidden.
  if (shell.has_window(kMainWindowLabel) && shell.is_visible(kMainWindowLabel).value_or(false)) {
    (void)shell.unminimize(kMainWindowLabel);
    (void)shell.set_focus(kMainWindowLabel, activation_token);
    return;
  }
  request_window(app,
                 browser_pairing::paired_before(app) ? WindowReason::ShowStatus : WindowReason::FirstRunPairing,
                 activation_token);
}

Status mark_window_non_restorable(const core::AppHandle& app) {
  if (auto disabled = app->shell.disable_state_restoration(kMainWindowLabel); !disabled)
    return fail("Failed to resolve macOS window handle: " + disabled.error());
  return {};
}

}  // namespace korvalent::window
