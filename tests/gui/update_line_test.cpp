// The menu-bar item's update line as a desktop panel reads it over the bus,
// for the two lines an update run leaves; the texts are kept as artifacts.
#include <gtest/gtest.h>

#include <fstream>

#include "app_on_shell.h"
#include "dbus_menu.h"
#include "desktop_update/tray_update.h"
#include "gui_session.h"
#include "menubar/lifecycle.h"
#include "menubar/model.h"
#include "support/build_paths.h"
#include "support/environment.h"

namespace korvalent::gui_testing {
namespace {

// The exported menu as lines, "---" for the separator, "(disabled)" after a
// line that cannot be clicked.
std::vector<std::string> lines_of(const std::vector<ExportedItem>& menu) {
  std::vector<std::string> lines;
  for (const auto& item : menu)
    lines.push_back(item.separator ? "---" : item.label + (item.enabled ? "" : " (disabled)"));
  return lines;
}

void keep(const std::string& name, const std::vector<std::string>& lines) {
  std::filesystem::path folder = testing::artifacts_dir();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (name + ".json")) << Json(lines).dump(2) << "\n";
}

TEST(GtkUpdateLine, APanelSeesTheLineOfTheLatestRun) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  AppOnShell on_shell;
  const auto& app = on_shell.app();

  // Shows the line a run in `state` leaves and answers the menu a panel reads
  // once the line arrived.
  auto shown = [&](desktop_update::UpdateRunState state, const std::string& line) {
    desktop_update::DesktopAppUpdateState update;
    update.state = state;
    refresh_tray_update_state(app, update);
    std::vector<std::string> lines;
    EXPECT_TRUE(eventually([&] {
      auto menu = exported_menu(menubar::kTrayId);
      if (menu) lines = lines_of(*menu);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    })) << ::testing::PrintToString(lines);
    return lines;
  };

  on_shell.run(
      [&] {
        auto updating = shown(desktop_update::UpdateRunState::Updating, "Updating… (disabled)");
        keep("tray-updating", updating);
        EXPECT_EQ(updating, (std::vector<std::string>{"Not set up yet (disabled)", "No workspace yet (disabled)", "---",
                                                      "Updating… (disabled)", "Quit Korvalent"}));
        auto failed = shown(desktop_update::UpdateRunState::Failed, "Update didn't finish (disabled)");
        keep("tray-update-didnt-finish", failed);
        EXPECT_EQ(failed.size(), updating.size());
      },
      [&]() -> Status {
        testing::register_managed_states(app);
        return menubar::install_tray(app);
      });
}

}  // namespace
}  // namespace korvalent::gui_testing
