// Start-up on the GTK shell installs the menu-bar item with the icon and the
// title of the current status, as a desktop panel sees them over the bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/startup.h"
#include "app_on_shell.h"
#include "dbus_menu.h"
#include "gui_session.h"
#include "menubar/icon.h"
#include "support/environment.h"

namespace korvalent::gui_testing {
namespace {

// The straight RGBA pixels of an image file, row by row.
std::optional<platform::Image> read_image(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  platform::Image image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], static_cast<guchar>(alpha ? p[3] : 255)});
    }
  }
  g_object_unref(pixbuf);
  return image;
}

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
