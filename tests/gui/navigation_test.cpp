// Clicks on web links inside the page go through the navigation hook.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui_session.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

// Each link is clicked with the real pointer; the shell's navigation hook must be asked about its
// URL while the page keeps both its address and the mark set by script, so the click neither
// navigated nor reloaded the page.
TEST(GtkNavigation, RefusedLinkIsReportedAndThePageStays) {
  struct Link {
    const char* id;
    const char* url;
  };
  const Link links[] = {{"away", "https://outside.invalid/page"}, {"away-new", "https://outside.invalid/new"}};
  GuiSession session;
  session.run([&] {
    auto loaded = session.open(session.window("main", "Korvalent links"));
    auto window = visible_window("Korvalent links");
    ASSERT_TRUE(window);
    // A reload would lose this mark.
    session.evaluate("main", "window.mark = 'still here'");
    for (const auto& link : links) {
      // The x and y of the evaluated result are dumped as JSON numbers straight into the xdotool
      // command line.
      auto centre = session.evaluate("main", std::string("centreOf('") + link.id + "')");
      ASSERT_TRUE(xdotool("mousemove --window " + *window + " " + centre["x"].dump() + " " + centre["y"].dump() +
                          " click 1"));
      EXPECT_TRUE(eventually([&] {
        auto asked = session.navigations();
        return std::find(asked.begin(), asked.end(), link.url) != asked.end();
      })) << link.id;
      // loaded["href"] is the address reported when the page opened, so a navigation would change
      // the first element.
      EXPECT_EQ(session.evaluate("main", "[location.href, window.mark]"),
                (Json{loaded["href"], "still here"}))
          << link.id;
    }
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
