// What the window shows on screen.
#include <gtest/gtest.h>

#include "gui_session.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

TEST(GtkScreenshot, WindowShowsItsPage) {
  GuiSession session;
  session.run([&] {
    session.open(session.window("main", "Korvalent screenshot"));
    auto window = visible_window("Korvalent screenshot");
    ASSERT_TRUE(window);
    // Painting follows the load; a blank window has a single colour.
    std::optional<std::filesystem::path> picture;
    EXPECT_TRUE(eventually([&] {
      picture = screenshot(*window, "window");
      return picture && distinct_colours(*picture) > 1;
    })) << (picture ? picture->string() : "no screenshot");
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
