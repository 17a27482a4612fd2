// Windows of the GTK shell as a user's desktop sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gui_session.h"
#include "platform/os/paths.h"
#include "support/environment.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

// With visible false, open still waits for the page's load report but the window is never mapped,
// so the title search finds nothing until show.
TEST(GtkWindow, CreatedHiddenShowsAndHidesOnRequest) {
  GuiSession session;
  session.run([&] {
    auto config = session.window("quiet", "Korvalent quiet window");
    config.visible = false;
    session.open(config);
    // The page has loaded, and the window is still not on screen.
    EXPECT_TRUE(session.shell().has_window("quiet"));
    EXPECT_FALSE(visible_window(config.title));

    ASSERT_TRUE(session.shell().show("quiet"));
    // Mapping reaches the X server later than show returns, so the check polls rather than looking
    // once.
    EXPECT_TRUE(eventually([&] { return visible_window(config.title).has_value(); }));
    ASSERT_TRUE(session.shell().hide("quiet"));
    EXPECT_TRUE(eventually([&] { return !visible_window(config.title); }));
  });
}

TEST(GtkWindow, SecondWindowWithATakenLabelIsRefused) {
  GuiSession session;
  session.run([&] {
    session.open(session.window("main", "Korvalent first"));
    // Same label but another title: the label alone decides the refusal.
    auto second = session.shell().create_window(session.window("main", "Korvalent second"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "The window label \"main\" is already taken.");
    // The first window is untouched and still answers.
    EXPECT_EQ(session.call("main", "echo", "{n: 1}"), Json::parse(R"({"ok":true,"value":{"n":1}})"));
  });
}

TEST(GtkWindow, TitleAndInnerSizeInLogicalPoints) {
  GuiSession session;
  session.run([&] {
    // open answers the page's load report; 480 × 400 is the default size session.window gives, as
    // the error texts below also show, and the X geometry must match it.
    auto loaded = session.open(session.window("sized", "Korvalent sized"));
    EXPECT_EQ(loaded["width"], 480);
    EXPECT_EQ(loaded["height"], 400);
    auto id = visible_window("Korvalent sized");
    ASSERT_TRUE(id);
    auto geometry = window_geometry(*id);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 480);
    EXPECT_EQ(geometry->height, 400);

    ASSERT_TRUE(session.shell().set_title("sized", "Korvalent renamed"));
    // The X server applies the resize later, so the geometry is polled until it reads 460 × 420.
    ASSERT_TRUE(session.shell().set_size("sized", 460, 420));
    EXPECT_TRUE(eventually([&] { return visible_window("Korvalent renamed").has_value(); }));
    EXPECT_TRUE(eventually([&] {
      auto now = window_geometry(*id);
      return now && now->width == 460 && now->height == 420;
    }));
    // The page's own inner size must equal the size given to set_size, so page and window agree on
    // units.
    EXPECT_EQ(session.evaluate("sized", "[innerWidth, innerHeight]"), Json::parse("[460, 420]"));
  });
}

TEST(GtkWindow, RefusesSizesAndPagesItCannotShow) {
  GuiSession session;
  session.run([&] {
    // All three configs share the label "bad"; since none is ever created, the label is never
    // taken and each refusal comes from the config alone.
    auto zero = session.window("bad", "Korvalent bad");
    zero.width = 0;
    auto missing = session.window("bad", "Korvalent bad");
    missing.page = "nowhere.html";
    auto huge = session.window("bad", "Korvalent bad");
    // The error prints the default width 480 next to the NaN height as "nan".
    huge.height = NAN;

    EXPECT_EQ(session.shell().create_window(zero).error(), "The window size 0 × 400 is not a size a window can have.");
    EXPECT_EQ(session.shell().create_window(missing).error(),
              "The page \"nowhere.html\" is not among the app's assets.");
    EXPECT_EQ(session.shell().create_window(huge).error(), "The window size 480 × nan is not a size a window can have.");
    EXPECT_FALSE(session.shell().has_window("bad"));

    session.open(session.window("good", "Korvalent good"));
    // An existing window is held to the same size rule as a new one.
    EXPECT_EQ(session.shell().set_size("good", -5, 300).error(), "The window size -5 × 300 is not a size a window can have.");
  });
}

TEST(GtkWindow, EveryOperationOnAMissingWindowFailsWithItsLabel) {
  GuiSession session;
  session.run([&] {
    platform::Shell& shell = session.shell();
    const std::string ghost = "ghost";
    // Each operation returns a Status so one loop can check them all; the index i in the message
    // tells which one misbehaved.
    std::vector<std::function<Status()>> operations = {
        [&] { return shell.set_title(ghost, "x"); },
        [&] { return shell.set_size(ghost, 100, 100); },
        [&] { return shell.show(ghost); },
        [&] { return shell.hide(ghost); },
        [&] { return shell.minimize(ghost); },
        [&] { return shell.unminimize(ghost); },
        [&] { return shell.maximize(ghost); },
        [&] { return shell.unmaximize(ghost); },
        [&] { return shell.set_focus(ghost); },
        [&] { return shell.start_dragging(ghost); },
        [&] { return shell.close(ghost); },
        [&] { return shell.eval_script(ghost, "1"); },
        [&] { return shell.set_window_event_handler(ghost, [](platform::WindowEvent&) {}); },
        [&]() -> Status {
          // is_maximized answers a value rather than a Status; its error is passed on through
          // fail, and an answer of any kind becomes success, which the assert below counts as a
          // failure.
          auto maximized = shell.is_maximized(ghost);
          if (maximized) return {};
          return fail(maximized.error());
        },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
      auto outcome = operations[i]();
      ASSERT_FALSE(outcome) << "operation " << i;
      EXPECT_EQ(outcome.error(), "There is no window labelled \"ghost\".") << "operation " << i;
    }
    // None of the calls, close included, leaves a window behind under that label.
    EXPECT_FALSE(shell.has_window(ghost));
  });
}

TEST(GtkWindow, DragStartsOnlyWhileAButtonIsHeld) {
  GuiSession session;
  session.run([&] {
    session.open(session.window("drag", "Korvalent drag"));
    auto id = visible_window("Korvalent drag");
    ASSERT_TRUE(id);
    auto idle = session.shell().start_dragging("drag");
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error(), "No mouse button is held down, so there is no drag to start.");

    // xdotool moves to (240, 30) inside the window and presses button 1 without releasing it, so
    // start_dragging finds a held button; mouseup releases it afterwards.
    ASSERT_TRUE(xdotool("mousemove --window " + *id + " 240 30 mousedown 1"));
    auto held = session.shell().start_dragging("drag");
    EXPECT_TRUE(held) << held.error();
    ASSERT_TRUE(xdotool("mouseup 1"));
  });
}

// Linux keeps no window state to restore: switching it off succeeds and
// leaves the window as it was.
TEST(GtkWindow, HasNoAppKitStateToSwitchOff) {
  GuiSession session;
  session.run([&] {
    session.open(session.window("main", "Korvalent restoration"));
    auto outcome = session.shell().disable_state_restoration("main");
    EXPECT_TRUE(outcome) << outcome.error();
    // value_or(false) makes an error from is_visible count as not visible.
    EXPECT_TRUE(session.shell().is_visible("main").value_or(false));
  });
}

TEST(GtkShellPaths, AppDataIsTheUserDataFolderOfTheBundle) {
  testing::TempDir data;
  // XDG_DATA_HOME is set before the session starts, so app_data_dir must resolve to that temp
  // folder joined with the bundle id.
  testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  GuiSession session;
  session.run([&] {
    EXPECT_EQ(session.shell().app_data_dir("com.korvalent.desktop"), data.path() / "com.korvalent.desktop");
    EXPECT_EQ(session.shell().resource_dir(), os::bundled_resource_dir());
    // On this shell setting the activation policy only has to succeed.
    EXPECT_TRUE(session.shell().set_activation_policy(platform::ActivationPolicy::Accessory));
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
