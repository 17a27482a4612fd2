// The menu-bar item and its icon file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "dbus_menu.h"
#include "gui_session.h"
#include "support/environment.h"

namespace korvalent::gui_testing {
namespace {

namespace fs = std::filesystem;

// Appends one RGBA value for every pixel in row order, so rgba holds 4 × width × height bytes;
// solid(4, 2, …) gives 32.
platform::Image solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  platform::Image image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
  return image;
}

// A non-template item with a disabled status entry, a separator and an enabled Quit entry, in the
// order PanelsSeeTheMenuAndTheirClicksReachTheApp expects to find them on the bus.
platform::TrayConfig tray_config(const platform::Image& icon) {
  platform::TrayConfig config;
  config.id = "korvalent_tray";
  config.icon = icon;
  config.icon_is_template = false;
  config.tooltip = "Korvalent — connected";
  config.menu.entries = {platform::MenuItem{"korvalent_status", "Connected", false}, platform::MenuSeparator{},
                         platform::MenuItem{"korvalent_quit", "Quit", true}};
  return config;
}

std::vector<fs::path> pngs_in(const fs::path& folder) {
  std::vector<fs::path> found;
  // With the error_code overload, a folder that does not exist gives an empty list instead of
  // throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  return found;
}

// Width, height and the first pixel's RGBA, as the file holds them.
std::array<int, 6> png_facts(const fs::path& file) {
  // An unreadable file gives six zeros, which none of the expected values in these tests match.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!pixbuf) return {};
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
  // Only the first pixel is read; a file without alpha reports 255 there.
  std::array<int, 6> facts{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), p[0], p[1], p[2],
                           gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255};
  g_object_unref(pixbuf);
  return facts;
}

// Each test gets its own XDG_RUNTIME_DIR, and folder_ is the korvalent-desktop folder inside it
// where the icon files are checked. Members start in declaration order, so runtime_ exists before
// runtime_env_ and folder_ use its path.
class GtkTray : public ::testing::Test {
 protected:
  testing::TempDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  fs::path folder_ = runtime_.path() / "korvalent-desktop";
};

TEST_F(GtkTray, IconFileIsWrittenAndReplacedWhenTheIconChanges) {
  {
    // The session lives only in this block, so the check after it sees the folder once the shell
    // is gone.
    GuiSession session;
    session.run([&] {
      platform::Shell& shell = session.shell();
      ASSERT_TRUE(shell.create_tray(tray_config(solid(4, 2, {200, 10, 20, 255}))));
      EXPECT_TRUE(shell.has_tray("korvalent_tray"));
      EXPECT_FALSE(shell.has_tray("another"));
      auto first = pngs_in(folder_);
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(png_facts(first[0]), (std::array<int, 6>{4, 2, 200, 10, 20, 255}));
      struct stat info{};
      ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
      // Only the owner may read, write or enter the icon folder.
      EXPECT_EQ(info.st_mode & 0777, 0700u);

      ASSERT_TRUE(shell.set_tray_icon("korvalent_tray", solid(3, 3, {0, 90, 250, 128})));
      auto second = pngs_in(folder_);
      ASSERT_EQ(second.size(), 1u);
      // A new icon gets a new file name and the old file goes, so the folder still holds exactly
      // one PNG.
      EXPECT_NE(second[0].filename(), first[0].filename());
      EXPECT_EQ(png_facts(second[0]), (std::array<int, 6>{3, 3, 0, 90, 250, 128}));

      // The same picture again still gets a new name, so the host reloads it.
      ASSERT_TRUE(shell.set_tray_icon("korvalent_tray", solid(3, 3, {0, 90, 250, 128})));
      auto third = pngs_in(folder_);
      ASSERT_EQ(third.size(), 1u);
      EXPECT_NE(third[0].filename(), second[0].filename());

      // A picture that does not add up changes nothing.
      platform::Image broken{3, 3, std::vector<uint8_t>(35, 0)};
      // 3 × 3 pixels need 36 bytes at four per pixel, so 35 is one short; the folder must keep the
      // file from the step before.
      auto refused = shell.set_tray_icon("korvalent_tray", broken);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "The menu-bar icon of 3 × 3 pixels cannot be drawn from 35 bytes.");
      EXPECT_EQ(pngs_in(folder_), third);

      EXPECT_TRUE(shell.set_tray_icon_as_template("korvalent_tray", false));
      EXPECT_TRUE(shell.set_tray_tooltip("korvalent_tray", "Korvalent — offline"));
      EXPECT_TRUE(shell.set_tray_menu("korvalent_tray", {{platform::MenuItem{"korvalent_quit", "Quit", true}}}));
    });
  }
  // The shell takes its icon file away with it.
  EXPECT_TRUE(pngs_in(folder_).empty());
}

// The panel side is reached over the session bus. The menu callback and the polling read clicked
// under the same mutex, and clicks() returns a copy so the comparison runs without holding the
// lock.
TEST_F(GtkTray, PanelsSeeTheMenuAndTheirClicksReachTheApp) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  std::mutex mutex;
  std::vector<std::string> clicked;
  auto clicks = [&] {
    std::lock_guard lock(mutex);
    return clicked;
  };
  auto config = tray_config(solid(2, 2, {1, 2, 3, 255}));
  config.on_menu_event = [&](const platform::MenuItem& item) {
    std::lock_guard lock(mutex);
    clicked.push_back(item.id + " " + item.text);
  };
  GuiSession session;
  session.run([&] {
    platform::Shell& shell = session.shell();
    ASSERT_TRUE(shell.create_tray(config));
    auto menu = exported_menu("korvalent_tray");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 3u);
    EXPECT_EQ((*menu)[0].label, "Connected");
    EXPECT_FALSE((*menu)[0].enabled);
    EXPECT_TRUE((*menu)[1].separator);
    EXPECT_EQ((*menu)[2].label, "Quit");
    EXPECT_TRUE((*menu)[2].enabled);
    // Only the enabled Quit entry is clicked; the callback records its id and text joined by a
    // space.
    ASSERT_TRUE(click_exported_item("korvalent_tray", (*menu)[2].id));
    EXPECT_TRUE(eventually([&] { return clicks() == std::vector<std::string>{"korvalent_quit Quit"}; }));

    auto shown = exported_title_and_icon("korvalent_tray");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->first, "Korvalent — connected");
    // A non-template icon reaches the panel as the path of the single PNG in the folder.
    EXPECT_EQ(std::vector<fs::path>{shown->second}, pngs_in(folder_));

    // Replacements reach the panel too.
    ASSERT_TRUE(shell.set_tray_tooltip("korvalent_tray", "Korvalent — offline"));
    ASSERT_TRUE(shell.set_tray_icon("korvalent_tray", solid(2, 2, {9, 8, 7, 255})));
    ASSERT_TRUE(shell.set_tray_menu("korvalent_tray",
                                    {{platform::MenuItem{"korvalent_reconnect", "Reconnect", true}}}));
    // The replacements show up on the bus later, so title and icon are polled until both match.
    EXPECT_TRUE(eventually([&] {
      auto now = exported_title_and_icon("korvalent_tray");
      return now && now->first == "Korvalent — offline" && std::vector<fs::path>{now->second} == pngs_in(folder_);
    }));
    menu = exported_menu("korvalent_tray");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 1u);
    EXPECT_EQ((*menu)[0].label, "Reconnect");
    ASSERT_TRUE(click_exported_item("korvalent_tray", (*menu)[0].id));
    // The earlier Quit click stays recorded, so both clicks must be listed, in order.
    EXPECT_TRUE(eventually([&] {
      return clicks() == std::vector<std::string>{"korvalent_quit Quit", "korvalent_reconnect Reconnect"};
    }));
  });
}

// Lists every entry by file name, unlike pngs_in, so the tests can see that an SVG and a PNG never
// sit side by side.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path().filename());
  return found;
}

TEST_F(GtkTray, TemplateIconsAreSymbolicIconsOfTheIconFolder) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  // A disc of two opacities on a transparent ground.
  platform::Image icon = solid(3, 2, {0, 0, 0, 0});
  // Byte 4 × 1 + 3 is the alpha of pixel 1 (x 1, y 0), and byte 4 × 4 + 3 is that of pixel 4 (x 1,
  // y 1). 107 / 255 gives 0.4196, the opacity the expected SVG draws at M1 1, while pixel 1 comes
  // out at 1.0000 at M1 0.
  icon.rgba[4 * 1 + 3] = 255;
  icon.rgba[4 * 4 + 3] = 107;
  auto config = tray_config(icon);
  config.icon_is_template = true;
  {
    GuiSession session;
    session.run([&] {
      platform::Shell& shell = session.shell();
      ASSERT_TRUE(shell.create_tray(config));
      auto files = files_in(folder_);
      ASSERT_EQ(files.size(), 1u);
      const std::string name = files[0].string();
      ASSERT_TRUE(name.ends_with("-symbolic.svg")) << name;
      // Handed over by name, found through the item's icon theme path, once
      // the item has reached the bus.
      std::optional<std::pair<std::string, std::string>> shown;
      ASSERT_TRUE(eventually([&] { return (shown = exported_title_and_icon("korvalent_tray")).has_value(); }));
      // The panel is given the icon's name without its .svg suffix and finds the file through the
      // icon theme path, which must be the icon folder.
      EXPECT_EQ(shown->second + ".svg", name);
      EXPECT_EQ(exported_icon_theme_path("korvalent_tray"), folder_.string());
      // Only the alpha is drawn, as one path per opacity, in the colour
      // scheme's text colour (tray_icon_colour_test.cpp draws it as panels do).
      EXPECT_EQ(testing::slurp(folder_ / name),
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"2\" viewBox=\"0 0 3 2\">\n"
                "<style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color:#848484; }</style>\n"
                "<path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-opacity=\"0.4196\" d=\"M1 1h1v1h-1z\"/>\n"
                "<path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-opacity=\"1.0000\" d=\"M1 0h1v1h-1z\"/>\n"
                "</svg>\n");

      // No longer a template: a PNG by its path, and the SVG is gone.
      ASSERT_TRUE(shell.set_tray_icon_as_template("korvalent_tray", false));
      // Leaving template mode writes a PNG and removes the SVG, so the folder's single file is
      // that PNG.
      ASSERT_EQ(pngs_in(folder_).size(), 1u);
      EXPECT_EQ(files_in(folder_).size(), 1u);
      EXPECT_TRUE(eventually([&] {
        auto now = exported_title_and_icon("korvalent_tray");
        return now && std::vector<fs::path>{now->second} == pngs_in(folder_);
      }));
      // Turning template back on removes the PNG and leaves one file again, the SVG.
      ASSERT_TRUE(shell.set_tray_icon_as_template("korvalent_tray", true));
      EXPECT_TRUE(pngs_in(folder_).empty());
      EXPECT_EQ(files_in(folder_).size(), 1u);
    });
  }
  // The shell takes its icon file away with it.
  EXPECT_EQ(files_in(folder_), std::vector<fs::path>{});
}

// A second item with a taken id is refused and leaves only the first item's icon file. Each setter
// on an unknown id returns the same message naming that id.
TEST_F(GtkTray, IdIsTakenOnceAndMissingIdsFail) {
  GuiSession session;
  session.run([&] {
    platform::Shell& shell = session.shell();
    ASSERT_TRUE(shell.create_tray(tray_config(solid(2, 2, {1, 2, 3, 255}))));
    auto again = shell.create_tray(tray_config(solid(2, 2, {1, 2, 3, 255})));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The menu-bar item id \"korvalent_tray\" is already taken.");
    EXPECT_EQ(pngs_in(folder_).size(), 1u);

    const std::string missing = "nowhere";
    std::vector<std::function<Status()>> operations = {
        [&] { return shell.set_tray_icon(missing, solid(1, 1, {0, 0, 0, 255})); },
        [&] { return shell.set_tray_icon_as_template(missing, true); },
        [&] { return shell.set_tray_tooltip(missing, "x"); },
        [&] { return shell.set_tray_menu(missing, {}); },
    };
    for (auto& operation : operations) EXPECT_EQ(operation().error(), "There is no menu-bar item with id \"nowhere\".");
  });
}

// The folder exists beforehand with mode 0755, which group and others can enter. create_tray must
// refuse it with this message, register no item and write no PNG there.
TEST_F(GtkTray, RefusesAnIconFolderOthersCanEnter) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  GuiSession session;
  session.run([&] {
    auto created = session.shell().create_tray(tray_config(solid(2, 2, {1, 2, 3, 255})));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "The icon folder " + folder_.string() + " is not a private folder of this user.");
    EXPECT_FALSE(session.shell().has_tray("korvalent_tray"));
  });
  EXPECT_TRUE(pngs_in(folder_).empty());
}

// With XDG_RUNTIME_DIR unset, the folder goes under TMPDIR as korvalent-desktop-<uid>; uid 1000
// gives korvalent-desktop-1000.
TEST_F(GtkTray, WithoutARuntimeFolderUsesAPrivateTemporaryOne) {
  testing::TempDir tmp;
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const fs::path fallback = tmp.path() / ("korvalent-desktop-" + std::to_string(getuid()));
  GuiSession session;
  session.run([&] {
    ASSERT_TRUE(session.shell().create_tray(tray_config(solid(2, 2, {9, 9, 9, 255}))));
    EXPECT_EQ(pngs_in(fallback).size(), 1u);
    struct stat info{};
    // lstat examines the path itself instead of following a link, so the mode checked is that
    // entry's own.
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
