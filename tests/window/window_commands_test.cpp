/*
 * Tests the desktop_window_* commands through the shell's command handler. Without a main window
 * every command but hide fails with one sentence. With a window, each failing shell call is
 * wrapped in a sentence specific to that command. Unknown names and malformed arguments are
 * rejected by the shell before any handler runs, and the xdg-open log proves it.
 */
#include "window/window_commands.h"

#include "window/main_window.h"
#include "window/window_test_fixture.h"

namespace korvalent::window {
namespace {

using WindowCommands = WindowTest;

// Invokes the command with no arguments and waits for its result.
Result<Json> call(testing::TestShell& shell, const std::string& name) { return shell.invoke(name).get(); }

TEST_F(WindowCommands, WithoutAWindowOnlyHideSucceeds) {
  for (const char* name : {"desktop_window_ready", "desktop_window_state", "desktop_window_minimize",
                           "desktop_window_toggle_maximize", "desktop_window_close", "desktop_window_start_drag"})
    EXPECT_EQ(call(shell, name).error(), "Desktop window is unavailable.") << name;
  // Hide answers true even when there is no window to hide.
  EXPECT_EQ(call(shell, "desktop_window_hide"), Json(true));
}

TEST_F(WindowCommands, ToggleMaximizeReportsTheRealOutcome) {
  request_window(app, WindowReason::FirstRunPairing);
  // Toggle answers the maximized state after the toggle, and the state command agrees with it.
  EXPECT_EQ(call(shell, "desktop_window_toggle_maximize"), (Json{{"maximized", true}}));
  EXPECT_EQ(call(shell, "desktop_window_state"), (Json{{"maximized", true}}));
  EXPECT_EQ(call(shell, "desktop_window_toggle_maximize"), (Json{{"maximized", false}}));
}

TEST_F(WindowCommands, ReadyShowsUnminimizesAndFocusesAHiddenMinimizedWindow) {
  request_window(app, WindowReason::FirstRunPairing);
  ASSERT_TRUE(shell.minimize("main"));
  ASSERT_TRUE(shell.hide("main"));
  // Ready brings a window that is both minimized and hidden back to visible, restored and focused
  // in one call.
  EXPECT_EQ(call(shell, "desktop_window_ready"), Json(true));
  auto window = shell.window("main");
  EXPECT_TRUE(window->visible && !window->minimized && window->focused);
}

TEST_F(WindowCommands, CloseHidesAndKeepsTheWindow) {
  request_window(app, WindowReason::FirstRunPairing);
  // Close answers true but only hides the window; the shell still has it.
  EXPECT_EQ(call(shell, "desktop_window_close"), Json(true));
  ASSERT_TRUE(shell.window("main"));
  EXPECT_FALSE(shell.window("main")->visible);
}

TEST_F(WindowCommands, ShellFailuresCarryTheCommandsOwnSentence) {
  request_window(app, WindowReason::FirstRunPairing);
  struct Case {
    const char* failing;
    const char* command;
    const char* text;
  } cases[] = {
      {"set_title", "desktop_window_ready", "Failed to set desktop window title: boom"},
      {"show", "desktop_window_ready", "Failed to show desktop window: boom"},
      {"hide", "desktop_window_hide", "Failed to hide the desktop window: boom"},
      {"is_maximized", "desktop_window_state", "Failed to inspect desktop window state: boom"},
      {"minimize", "desktop_window_minimize", "Failed to minimize desktop window: boom"},
      {"is_maximized", "desktop_window_toggle_maximize", "Failed to inspect desktop window maximize state: boom"},
      {"maximize", "desktop_window_toggle_maximize", "Failed to maximize desktop window: boom"},
      {"close", "desktop_window_close", "Failed to close desktop window: boom"},
      {"start_dragging", "desktop_window_start_drag", "Failed to start desktop window drag: boom"},
  };
  // Each shell failure is set and then cleared with an empty message, so only one call fails per
  // case. is_maximized appears twice because the state and toggle commands word its failure
  // differently.
  for (const auto& c : cases) {
    shell.fail(c.failing, "boom");
    EXPECT_EQ(call(shell, c.command).error(), c.text) << c.failing;
    shell.fail(c.failing, "");
  }
  // Maximizing first makes the toggle take the unmaximize path, whose failure has its own
  // sentence.
  ASSERT_TRUE(shell.maximize("main"));
  shell.fail("unmaximize", "boom");
  EXPECT_EQ(call(shell, "desktop_window_toggle_maximize").error(), "Failed to restore desktop window size: boom");
}

TEST_F(WindowCommands, UnknownCommandsAndBadArgumentsAreRejectedByTheShell) {
  auto opened = env.recording_command("xdg-open");
  // Command names are matched exactly, so a name that differs only in case is not found.
  EXPECT_EQ(call(shell, "desktop_window_explode").error(), "command desktop_window_explode not found");
  EXPECT_EQ(call(shell, "Desktop_Window_Hide").error(), "command Desktop_Window_Hide not found");
  EXPECT_EQ(shell.invoke("open_external", Json::object()).get().error(),
            "invalid args `target` for command `open_external`: command open_external missing required key target");
  EXPECT_EQ(shell.invoke("open_external", Json{{"target", 5}}).get().error(),
            "invalid args `target` for command `open_external`: expected a string, found number");
  // The empty log shows the argument errors were raised before open_external ran; the valid call
  // afterwards opens exactly one URL.
  EXPECT_EQ(testing::slurp(opened), "");  // the command never ran
  EXPECT_EQ(shell.invoke("open_external", Json{{"target", "https://example.com"}}).get(), Json(true));
  EXPECT_EQ(testing::slurp(opened), "https://example.com\n");
}

}  // namespace
}  // namespace korvalent::window
