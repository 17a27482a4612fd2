// The menu-bar icons as a panel with a tray area draws them: template icons
// in the panel's own text colour on light and dark panels, the alert in its
// amber. Screenshots of each panel stay in the artifacts folder.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "contrast.h"
#include "dbus_menu.h"
#include "gui_session.h"
#include "menubar/icon.h"
#include "status_panel.h"
#include "support/environment.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

// The panel's background (its corner) and the pixel that stands out most
// from it: what a user's eye finds of the icon.
struct Drawn {
  Rgb background, strongest;
  double contrast = 0;
};

std::optional<Drawn> read_panel(const std::filesystem::path& picture) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return Rgb{p[0], p[1], p[2]};
  };
  Drawn drawn{at(0, 0), at(0, 0), 1.0};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double c = contrast(at(x, y), drawn.background);
      if (c > drawn.contrast) drawn = {drawn.background, at(x, y), c};
    }
  }
  g_object_unref(pixbuf);
  return drawn;
}

TEST(GtkPanel, TemplateIconsTakeThePanelsTextColourOnLightAndDarkPanels) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  testing::TempDir runtime;
  testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  StatusPanel panel;
  ASSERT_TRUE(panel.running());

  struct Case {
    agent_computer_status::AgentComputerStatus status;
    const char* name;
    double least_contrast;  // against the panel's background, on both panels
  } cases[] = {
      {agent_computer_status::AgentComputerStatus::Connected, "connected", 3.0},
      {agent_computer_status::AgentComputerStatus::Connecting, "connecting", 3.0},
      // Faint by design (42 % opacity), yet never lost on the panel.
      {agent_computer_status::AgentComputerStatus::NotSetUp, "not-set-up", 2.0},
      {agent_computer_status::AgentComputerStatus::Offline, "offline", 1.0},
  };
  const char* const kTray = "korvalent-agent-computer";
  GuiSession session;
  session.run([&] {
    platform::Shell& shell = session.shell();
    platform::TrayConfig config;
    config.id = kTray;
    config.icon = menu_bar_icon(menubar::tray_icon_variant(agent_computer_status::AgentComputerStatus::NotSetUp));
    config.icon_is_template = true;
    config.tooltip = "Korvalent — Not set up yet";
    config.menu.entries = {platform::MenuItem{"korvalent_quit", "Quit", true}};
    ASSERT_TRUE(shell.create_tray(config));

    for (const auto& c : cases) {
      // In the order the menu-bar refresh changes them.
      ASSERT_TRUE(shell.set_tray_icon(kTray, menu_bar_icon(menubar::tray_icon_variant(c.status))));
      ASSERT_TRUE(shell.set_tray_icon_as_template(kTray, menubar::tray_icon_is_template(c.status)));
      std::optional<std::pair<std::string, std::string>> shown;
      ASSERT_TRUE(eventually([&] { return (shown = exported_title_and_icon(kTray)).has_value(); }));
      const std::string icon = std::filesystem::path(shown->second).filename().string();
      for (const char* title : {StatusPanel::kLight, StatusPanel::kDark}) {
        auto window = panel_showing(title, icon);
        ASSERT_TRUE(window) << title << " never showed " << icon;
        const std::string shade = title == std::string(StatusPanel::kLight) ? "light" : "dark";
        std::optional<Drawn> drawn;
        // Painting follows the title by a moment.
        EXPECT_TRUE(eventually([&] {
          auto picture = screenshot(*window, "panel-" + shade + "-" + c.name);
          return picture && (drawn = read_panel(*picture)) && drawn->contrast > 1.05;
        })) << title << " " << c.name;
        if (!drawn) continue;
        EXPECT_GE(drawn->contrast, c.least_contrast) << title << " " << c.name;
        if (c.status == agent_computer_status::AgentComputerStatus::Offline) {
          // The alert keeps its own amber (E08C1A) on either panel.
          EXPECT_NEAR(drawn->strongest.r, 224, 12) << title;
          EXPECT_NEAR(drawn->strongest.g, 140, 12) << title;
          EXPECT_NEAR(drawn->strongest.b, 26, 12) << title;
        }
      }
    }
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
