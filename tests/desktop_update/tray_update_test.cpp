/*
 * Checks that refresh_tray_update_state rewrites the tray menu's update item from a run record,
 * and that it stores nothing once the tray's line lock is broken. The tray is installed inside the
 * shell's start callback, so it exists before any test reads the menu.
 */
#include "desktop_update/tray_update.h"

#include <gtest/gtest.h>

#include "menubar/lifecycle.h"
#include "menubar/model.h"
#include "menubar/tray_state.h"
#include "support/environment.h"

namespace korvalent::desktop_update {
namespace {

class TrayUpdateState : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.start(
        [this]() -> Status {
          testing::register_managed_states(app);
          return menubar::install_tray(app);
        },
        nullptr);
    // An empty task run synchronously on the loop returns only after the start-up work queued
    // ahead of it, including the tray install.
    shell.on_loop_sync([] {});
  }
  // The update control of the item's menu: its text and whether it can be clicked.
  std::optional<platform::MenuItem> update_item() {
    // A copy: the record the shell answers is a temporary.
    platform::Menu menu = shell.tray(menubar::kTrayId).value().config.menu;
    // Entries are variants, and only a MenuItem with the update id counts, so a menu without one
    // yields nullopt.
    for (auto& entry : menu.entries) {
      auto* item = std::get_if<platform::MenuItem>(&entry);
      if (item && item->id == menubar::kUpdateItemId) return *item;
    }
    return std::nullopt;
  }
  // Only state is set; every other field keeps its default, which is all the tray line depends on
  // here.
  DesktopAppUpdateState record(UpdateRunState state) {
    DesktopAppUpdateState update;
    update.state = state;
    return update;
  }

  testing::TestEnvironment env;
  testing::TestShell shell;
  core::AppHandle app = testing::make_app(shell);
};

TEST_F(TrayUpdateState, TheLineFollowsTheLatestRun) {
  refresh_tray_update_state(app, record(UpdateRunState::Failed));
  // The third field false means the line is shown but cannot be clicked.
  EXPECT_EQ(update_item(), (platform::MenuItem{menubar::kUpdateItemId, "Update didn't finish", false}));
  refresh_tray_update_state(app, record(UpdateRunState::Unconfigured));
  EXPECT_EQ(update_item(), (platform::MenuItem{menubar::kUpdateItemId, "Updates aren't set up in this build", false}));
  refresh_tray_update_state(app, record(UpdateRunState::UpToDate));
  // UpToDate removes the item altogether instead of showing disabled text.
  EXPECT_EQ(update_item(), std::nullopt);
}

TEST_F(TrayUpdateState, ABrokenLineLockStoresNothing) {
  refresh_tray_update_state(app, record(UpdateRunState::CannotUpdate));
  auto tray = app->tray.get();
  try {
    // Throwing while the lock is held leaves the guarded value marked broken, as checked at the
    // end.
    tray->update_line.with([](auto&) { throw std::runtime_error("broken while held"); });
  } catch (const std::runtime_error&) {
  }
  // On a healthy lock this would show "Update didn't finish".
  refresh_tray_update_state(app, record(UpdateRunState::Failed));
  // The broken lock reads as no line at all; nothing new was stored.
  EXPECT_EQ(update_item(), std::nullopt);
  EXPECT_TRUE(tray->update_line.broken());
}

}  // namespace
}  // namespace korvalent::desktop_update
