/*
 * Tests request_window and mark_window_non_restorable on the recording shell of WindowTest. The
 * first request creates the main window hidden and then shows, unminimizes and focuses it. Later
 * requests reuse that window, inject the bridge script again and reset its size. The tests also
 * cover the navigation hook, the close handler and how each failure is reported as a single stderr
 * line.
 */
#include "window/main_window.h"

#include "browser_pairing/pair_flow.h"
#include "window/window_test_fixture.h"

namespace korvalent::window {
namespace {

using MainWindow = WindowTest;

TEST_F(MainWindow, FirstRequestCreatesItHiddenThenShowsAndFocuses) {
  request_window(app, WindowReason::FirstRunPairing);
  // has_window is queried once before creation and again on the showing path. Restoration is
  // switched off right after the event handler is set, before the window is shown.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "has_window main", "create_window main", "set_window_event_handler main",
                               "disable_state_restoration main", "has_window main", "show main",
                               "unminimize main", "set_focus main"}));
  auto window = shell.window("main");
  ASSERT_TRUE(window);
  // config.visible records how the window was built and is false, while the live visible flag is
  // true after showing.
  EXPECT_FALSE(window->config.visible);  // created hidden, then shown
  EXPECT_TRUE(window->visible && window->focused);
  EXPECT_EQ(window->config.page, "index.html");
  EXPECT_EQ(window->config.title, "Korvalent");
  EXPECT_EQ(window->config.width, 460);
  EXPECT_EQ(window->config.height, 420);
  EXPECT_TRUE(window->config.decorations);
  EXPECT_NE(window->config.init_script.find("platform: \"linux\""), std::string::npos);
}

TEST_F(MainWindow, SecondRequestReinjectsTheBridgeAndResetsTitleAndSize) {
  request_window(app, WindowReason::FirstRunPairing);
  ASSERT_TRUE(shell.set_size("main", 900, 700));
  ASSERT_TRUE(shell.hide("main"));
  shell.clear_calls();
  request_window(app, WindowReason::SomethingIsBroken);
  auto window = shell.window("main");
  // The existing window gets init_script evaluated once, no new window is created, and the 900x700
  // size set above is put back to 460x420.
  ASSERT_EQ(window->evaluated.size(), 1u);
  EXPECT_EQ(window->evaluated[0], window->config.init_script);
  EXPECT_EQ(window->width, 460);
  EXPECT_EQ(window->height, 420);
  EXPECT_TRUE(window->visible);
  for (const auto& call : shell.calls()) EXPECT_NE(call, "create_window main");
}

TEST_F(MainWindow, FailuresAreOneDiagnosticLineAndNothingShows) {
  // Creation fails with "no display". The report is one stderr line that names the reason, and no
  // window is left behind.
  shell.fail("create_window", "no display");
  ::testing::internal::CaptureStderr();
  request_window(app, WindowReason::FirstRunPairing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Korvalent could not open its window (FirstRunPairing): Failed to build main window: no display\n");
  EXPECT_FALSE(shell.window("main"));

  // An empty message clears the failure, so the window is built. Later, with eval_script failing
  // on the existing hidden window, the request reports it, the window stays hidden and set_size is
  // never called.
  shell.fail("create_window", "");
  request_window(app, WindowReason::FirstRunPairing);
  ASSERT_TRUE(shell.hide("main"));
  shell.fail("eval_script", "page gone");
  shell.clear_calls();
  ::testing::internal::CaptureStderr();
  request_window(app, WindowReason::SomethingIsBroken);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Korvalent could not open its window (SomethingIsBroken): Failed to refresh desktop bridge on existing "
            "main window: page gone\n");
  EXPECT_FALSE(shell.window("main")->visible);
  for (const auto& call : shell.calls()) EXPECT_NE(call.rfind("set_size", 0), 0u) << call;
}

TEST_F(MainWindow, NavigationAllowsOnlyTheAppsOwnPageAndSendsWebLinksToTheBrowser) {
  auto opened = env.recording_command("xdg-open");
  request_window(app, WindowReason::FirstRunPairing);
  auto hook = shell.window("main")->config.on_navigation;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"korvalent://app.invalid/index.html", true},
      {"KORVALENT://app.invalid/index.html", true},
      {"http://app.invalid:8080/other", false},
      {"korvalent://elsewhere/index.html", false},
      {"korvalent:index.html", false},
      {"ftp://app.invalid/index.html", false},
      {"https://example.com/help?x=1", false},
      {"http://user@example.com:8080/", false},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://app.invalid.example.com/", false},
  };
  // The hook allows only the korvalent scheme, in any case, with host app.invalid. Other http(s)
  // URLs are refused and passed to xdg-open; other schemes are refused and not opened.
  for (const auto& c : cases) EXPECT_EQ(hook(c.url), c.allowed) << c.url;
  EXPECT_EQ(testing::slurp(opened), "http://app.invalid:8080/other\nhttps://example.com/help?x=1\n"
                                    "http://user@example.com:8080/\nhttps://app.invalid.example.com/\n");
}

TEST_F(MainWindow, CloseRequestHidesTheWindowAndCancelsPairing) {
  request_window(app, WindowReason::FirstRunPairing);
  // The phase is set to Waiting under the inner lock and the cancel flag is kept, so the close
  // handler's effect can be checked afterwards.
  auto flag = app->pairing.get()->inner.with([](browser_pairing::BrowserPairInner& inner) {
    inner.phase = browser_pairing::PairPhase::Waiting;
    return inner.cancel;
  });
  // The close is prevented: the window stays and is hidden, the cancel flag is set and the phase
  // becomes Cancelled.
  ASSERT_TRUE(shell.close("main"));
  auto window = shell.window("main");
  ASSERT_TRUE(window) << "the close was prevented";
  EXPECT_FALSE(window->visible);
  EXPECT_TRUE((*flag)->load());
  auto phase = app->pairing.get()->inner.with([](browser_pairing::BrowserPairInner& inner) { return inner.phase; });
  EXPECT_EQ(phase, browser_pairing::PairPhase::Cancelled);
}

TEST_F(MainWindow, NonRestorableSaysWhenThePlatformCannotSwitchRestorationOff) {
  request_window(app, WindowReason::FirstRunPairing);
  // A platform without restoration of its own has nothing to switch off.
  EXPECT_TRUE(mark_window_non_restorable(app));
  // When the shell fails to disable restoration, its message is prefixed with the macOS
  // window-handle sentence.
  shell.fail("disable_state_restoration", "no AppKit window for this label");
  EXPECT_EQ(mark_window_non_restorable(app).error(),
            "Failed to resolve macOS window handle: no AppKit window for this label");
}

}  // namespace
}  // namespace korvalent::window
