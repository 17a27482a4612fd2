// Closing a window raises a close request first; the handler may keep it.
#include <gtest/gtest.h>

#include <atomic>

#include "gui_session.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

// How a close is asked for: close() of the shell, or the title bar's button.
enum class CloseBy { Shell, TitleBar };

// One run of the test: how the close is asked for, and whether the handler keeps the window.
struct CloseCase {
  CloseBy by;
  bool prevent;
};

class GtkClose : public ::testing::TestWithParam<CloseCase> {};

// The handler is set after the page has loaded. It counts requests and sets prevent_close; the
// counter is atomic because the handler and the polls in eventually may run on different threads.
TEST_P(GtkClose, HandlerDecidesWhetherTheWindowGoes) {
  const auto [by, prevent] = GetParam();
  const std::string title = std::string("Korvalent close ") + (by == CloseBy::Shell ? "shell " : "button ") +
                            (prevent ? "kept" : "gone");
  GuiSession session;
  std::atomic<int> requests{0};
  session.run([&] {
    session.open(session.window("main", title));
    ASSERT_TRUE(session.shell().set_window_event_handler("main", [&](platform::WindowEvent& event) {
      ++requests;
      event.prevent_close = prevent;
    }));
    auto window = visible_window(title);
    ASSERT_TRUE(window);

    if (by == CloseBy::Shell) {
      ASSERT_TRUE(session.shell().close("main"));
    } else {
      send_close_button(*window);
    }
    // The title-bar click arrives asynchronously, so the check polls until exactly one request has
    // been seen.
    ASSERT_TRUE(eventually([&] { return requests == 1; }));

    // A kept window still exists in the shell, is still visible to X, and its page still answers
    // commands.
    if (prevent) {
      EXPECT_TRUE(session.shell().has_window("main"));
      EXPECT_TRUE(visible_window(title));
      EXPECT_EQ(session.call("main", "echo", "{alive: true}"), Json::parse(R"({"ok":true,"value":{"alive":true}})"));
    } else {
      EXPECT_FALSE(session.shell().has_window("main"));
      EXPECT_TRUE(eventually([&] { return !visible_window(title); }));
      // Closing a label that no longer exists fails with this text.
      EXPECT_EQ(session.shell().close("main").error(), "There is no window labelled \"main\".");
      // The label is free again.
      session.open(session.window("main", title + " again"));
    }
  });
  // Checked after run returns, so a second request raised while the shell shut down would also
  // fail the test.
  EXPECT_EQ(requests, 1);
}

// Every pairing of the two close routes with keep or let go.
INSTANTIATE_TEST_SUITE_P(Cases, GtkClose,
                         ::testing::Values(CloseCase{CloseBy::Shell, true}, CloseCase{CloseBy::Shell, false},
                                           CloseCase{CloseBy::TitleBar, true}, CloseCase{CloseBy::TitleBar, false}));

// close_window is one of the session's own commands, and here the page calls it on its own window.
// Nothing waits for the 'closing' report, because the window goes away before it could matter.
TEST(GtkCloseFromPage, APageCommandMayCloseItsOwnWindow) {
  GuiSession session;
  session.run([&] {
    session.open(session.window("main", "Korvalent closes itself"));
    session.open(session.window("other", "Korvalent other"));
    ASSERT_TRUE(session.shell().eval_script("main", "call('closing', 'close_window', {label: 'main'}); void 0;"));
    EXPECT_TRUE(eventually([&] { return !session.shell().has_window("main"); }));
    EXPECT_TRUE(eventually([&] { return !visible_window("Korvalent closes itself"); }));
    // The shell and the other window carry on.
    EXPECT_EQ(session.call("other", "echo", "{n: 2}"), Json::parse(R"({"ok":true,"value":{"n":2}})"));
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
