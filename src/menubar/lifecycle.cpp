#include "menubar/lifecycle.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "gateway/power.h"
#include "menubar/icon.h"
#include "menubar/menu.h"
#include "menubar/model.h"
#include "menubar/tray_state.h"
#include "platform/os/thread.h"

namespace korvalent::menubar {
namespace {

constexpr auto kStatusInterval = std::chrono::seconds(5);

void cache_render(TrayState& tray, const TrayRender& render) {
  tray.render_cache.with([&](auto& cached) { cached = render; });
}

}  // namespace

Status install_tray(const core::AppHandle& app) {
  auto tray = app->tray.get();
  if (!tray) return fail("Failed to install the menu bar item: its state is not registered");
  TrayRender render = resolve_tray_render(app, *tray);
  auto menu = build_tray_menu(render);
  if (!menu) return fail(menu.error());

  platform::TrayConfig config;
  config.id = kTrayId;
  config.icon = menu_bar_icon(tray_icon_variant(render.status));
  config.icon_is_template = tray_icon_is_template(render.status);
  config.tooltip = tray_tooltip(render.status);
  config.menu = std::move(*menu);
  config.menu_on_left_click = true;
  config.on_menu_event = [app](const platform::MenuItem& clicked) { handle_menu_event(app, clicked); };
  if (auto created = app->shell.create_tray(config); !created)
    return fail("Failed to install the menu bar item: " + created.error());
  cache_render(*tray, render);
  return {};
}

void refresh_tray(const core::AppHandle& app) {
  auto tray = app->tray.get();
  if (!tray) return;
  TrayRender render = resolve_tray_render(app, *tray);
  // An unchanged render costs no menu, no icon and no call to the shell.
  auto unchanged = tray->render_cache.with([&](const auto& cached) { return cached == render; });
  if (unchanged && *unchanged) return;

  platform::Shell& shell = app->shell;
  if (!shell.has_tray(kTrayId)) return;
  auto menu = build_tray_menu(render);
  if (!menu) {
    std::fprintf(stderr, "Korvalent menu bar could not build its menu: %s\n", menu.error().c_str());
    return;
  }
  if (auto replaced = shell.set_tray_menu(kTrayId, *menu); !replaced) {
    std::fprintf(stderr, "Korvalent menu bar could not update its menu: %s\n", replaced.error().c_str());
    return;
  }
  // The new menu is what counts; a stale icon or tooltip is put right by
  // the next change.
  (void)shell.set_tray_icon(kTrayId, menu_bar_icon(tray_icon_variant(render.status)));
  (void)shell.set_tray_icon_as_template(kTrayId, tray_icon_is_template(render.status));
  (void)shell.set_tray_tooltip(kTrayId, tray_tooltip(render.status));
  // Cached only once attached, so a failed refresh is retried in full.
  cache_render(*tray, render);
}

void refresh_tray_after_change(const core::AppHandle& app) {
  if (auto tray = app->tray.get()) tray->invalidate();
  refresh_tray(app);
}

void start_tray_status_loop(const core::AppHandle& app) {
  // Held weakly: the context goes with the window shell, and a loop that
  // outlived both must end instead of reaching into them.
  os::spawn_detached([weak = std::weak_ptr<core::AppContext>(app)] {
    for (;;) {
      std::this_thread::sleep_for(kStatusInterval);
      auto current = weak.lock();
      if (!current) return;
      refresh_tray(current);
    }
  });
}

void handle_menu_event(const core::AppHandle& app, const platform::MenuItem& clicked) {
  if (clicked.id == kQuitItemId)
    app->shell.exit(0);
  else if (clicked.id == kPowerItemId)
    handle_power_menu_click(app, clicked);
}

Result<TrayRender> shown_render(const core::AppHandle& app) {
  auto tray = app->tray.get();
  if (!tray) return fail("The menu bar item's state is not registered.");
  auto cached = tray->render_cache.with([](const auto& render) { return render; });
  if (cached && *cached) return **cached;
  return resolve_tray_render(app, *tray);
}

Status run_power_action(const core::AppHandle& app, PowerAction action) {
  Status done = action == PowerAction::On ? gateway::reconnect_agent_computer(app)
                                          : gateway::disconnect_agent_computer(app);
  refresh_tray_after_change(app);
  return done;
}

void handle_power_menu_click(const core::AppHandle& app, const platform::MenuItem& clicked) {
  auto tray = app->tray.get();
  if (!tray || tray->render_cache.broken()) return;
  // The control acts on what the clicked menu shows, not on a fresh
  // resolution, nor on the cached render: a refresh attaches its menu a
  // moment before it caches the render, and a click can land in between.
  auto shown = power_action_shown(clicked.text);
  if (!shown) return;

  os::spawn_detached([app, action = *shown] {
    if (Status done = run_power_action(app, action); !done)
      std::fprintf(stderr, "Korvalent menu bar action failed: %s\n", done.error().c_str());
  });
}

}  // namespace korvalent::menubar
