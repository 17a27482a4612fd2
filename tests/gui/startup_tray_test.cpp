// Start-up on the GTK shell installs the menu-bar item with the icon and the
// title of the current status, as a desktop panel sees them over the bus.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/startup.h"
#include "app_on_shell.h"
#include "dbus_menu.h"
#include "gui_session.h"
#include "menubar/icon.h"
#include "pixels.h"
#include "support/environment.h"

namespace korvalent::gui_testing {
namespace {

TEST(GtkStartup, InstallsTheMenuBarItemWithTheIconOfTheCurrentStatus) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  AppOnShell on_shell;
  const auto& app = on_shell.app();
  on_shell.shell().set_command_handler(app::make_command_handler(app));

  on_shell.run(
      [&] {
        std::optional<std::pair<std::string, std::string>> facts;
        EXPECT_TRUE(
            eventually([&] { return (facts = exported_title_and_icon("korvalent-agent-computer")).has_value(); }));
        if (!facts) return;
        // A fresh computer has never been paired.
        EXPECT_EQ(facts->first, "Korvalent — Not set up yet");
        // A template image: a symbolic icon by name, in the icon folder, that
        // keeps the drawing's alpha to the byte (rendering rounds by one).
        auto file = on_shell.home() / "runtime" / "korvalent-desktop" / (facts->second + ".svg");
        auto drawn = read_image(file.string());
        ASSERT_TRUE(drawn) << file;
        auto expected = menu_bar_icon(menubar::tray_icon_variant(agent_computer_status::AgentComputerStatus::NotSetUp));
        ASSERT_EQ(drawn->width, expected.width);
        ASSERT_EQ(drawn->height, expected.height);
        int off = 0;
        for (size_t i = 3; i < expected.rgba.size(); i += 4)
          off += std::abs(int{drawn->rgba[i]} - int{expected.rgba[i]}) > 1;
        EXPECT_EQ(off, 0) << "pixels whose alpha differs";
      },
      [&] { return app::setup_app(app); }, [&](platform::RunEvent event) { app::handle_run_event(app, event); });
}

}  // namespace
}  // namespace korvalent::gui_testing
