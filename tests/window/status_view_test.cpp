/*
 * Tests what the main window shows when it is brought forward at launch and how the status view's
 * menu commands act. bring_main_window_forward shows the status phase for a computer that was
 * paired once and the idle setup flow for one never paired, whether or not a hidden window already
 * exists. A later request_window switches the page back to the setup flow. desktop_menu_click
 * accepts only enabled controls of the menu currently shown. The power control acts only when the
 * action the page sends matches the one the view showed.
 */
#include "window/status_view.h"

#include <filesystem>

#include "menubar/lifecycle.h"
#include "platform/os/files.h"
#include "support/status_fixture.h"
#include "window/main_window.h"
#include "window/window_test_fixture.h"

namespace korvalent::window {
namespace {

// A computer paired once and turned off by its owner: its status needs no
// gateway process to resolve.
void seed_paired_and_turned_off(const testing::TestEnvironment& env) {
  // A gateway.json file and a turned-off marker on disk are what make the computer read as paired
  // and turned off.
  std::filesystem::create_directories(env.app_dir() / "gateway");
  ASSERT_TRUE(os::write_file(env.app_dir() / "gateway" / "gateway.json", "{}"));
  ASSERT_TRUE(os::write_file(env.app_dir() / "turned-off.marker", "2026-01-01T00:00:00Z"));
}

// The menu expected for that state: the status and workspace lines are disabled, power offers
// "on", and quit is enabled.
const Json kTurnedOffMenu = {
    {"items",
     {{{"id", "korvalent_status"}, {"text", "Turned off — your agents aren't using this computer"}, {"enabled", false}},
      {{"id", "korvalent_workspace"}, {"text", "Serving your workspace"}, {"enabled", false}},
      {{"id", "korvalent_power"}, {"text", "Reconnect this computer"}, {"enabled", true}, {"action", "on"}},
      {{"id", "korvalent_quit"}, {"text", "Quit Korvalent"}, {"enabled", true}}}}};

using StatusView = WindowTest;

TEST(StatusViewLaunch, ALaterLaunchBringsAHiddenWindowBackWithTheSetupFlowOrTheStatusView) {
  struct Case {
    const char* name;
    bool paired;
    bool window_before;  // a window that was shown and then hidden
    const char* page_phase;
  } cases[] = {
      {"never paired, no window yet", false, false, "idle"},
      {"never paired, window hidden", false, true, "idle"},
      {"paired, no window yet", true, false, "status"},
      {"paired, window hidden", true, true, "status"},
  };
  // Each case builds its own environment, shell and app, so a window or files from an earlier case
  // cannot carry over. The shell is exited and joined at the end of the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestEnvironment own_env;
    testing::TestShell own_shell;
    own_shell.start(nullptr, nullptr);
    auto own_app = testing::make_app(own_shell);
    testing::register_managed_states(own_app);
    own_shell.set_command_handler(app::make_command_handler(own_app));
    if (c.paired) seed_paired_and_turned_off(own_env);
    if (c.window_before) {
      request_window(own_app, WindowReason::FirstRunPairing);
      ASSERT_TRUE(own_shell.hide(kMainWindowLabel));
    }

    // The launch token is handed to the window as its activation token. The page phase depends
    // only on pairing, not on whether a hidden window existed.
    bring_main_window_forward(own_app, "launch-token-7");
    auto window = own_shell.window(kMainWindowLabel);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visible && window->focused);
    EXPECT_EQ(window->activation_token, "launch-token-7");
    auto view = own_shell.invoke("desktop_pair_view").get();
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["phase"], c.page_phase);
    if (c.paired) {
      auto menu = own_shell.invoke("desktop_menu_view").get();
      ASSERT_TRUE(menu) << menu.error();
      EXPECT_EQ(*menu, kTurnedOffMenu);
    }
    own_shell.exit(0);
    own_shell.join();
  }
}

TEST_F(StatusView, AShownWindowIsOnlyRaisedWithTheLaunchsToken) {
  seed_paired_and_turned_off(env);
  request_window(app, WindowReason::SomethingIsBroken);
  ASSERT_TRUE(shell.minimize(kMainWindowLabel));
  shell.clear_calls();
  bring_main_window_forward(app, "launch-token-8");
  // For a visible but minimized window the shell is asked is_visible, then unminimize and focus;
  // there is no create or show call.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"has_window main", "is_visible main", "unminimize main",
                                                     "set_focus main"}));
  EXPECT_EQ(shell.window(kMainWindowLabel)->activation_token, "launch-token-8");
  // It goes on showing what it showed: the setup flow.
  EXPECT_EQ((*shell.invoke("desktop_pair_view").get())["phase"], "paired");
}

TEST_F(StatusView, AnyOtherRequestForTheWindowShowsTheSetupFlowAgain) {
  seed_paired_and_turned_off(env);
  // An empty token still gives the status phase. The request_window that follows switches the page
  // to "paired", with the turned-off sentence as detail.
  bring_main_window_forward(app, "");
  ASSERT_EQ((*shell.invoke("desktop_pair_view").get())["phase"], "status");
  request_window(app, WindowReason::SomethingIsBroken);
  auto view = shell.invoke("desktop_pair_view").get();
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["phase"], "paired");
  EXPECT_EQ((*view)["detail"], "Turned off — your agents aren't using this computer");
}

TEST_F(StatusView, OnlyAnEnabledControlOfTheMenuShownCanBeClicked) {
  seed_paired_and_turned_off(env);
  struct Case {
    const char* item;
    const char* error;
  } refused[] = {
      {"korvalent_status", R"(The status view has no control "korvalent_status" right now.)"},
      {"korvalent_update", R"(The status view has no control "korvalent_update" right now.)"},
      {"korvalent_\"other", R"(The status view has no control "korvalent_\"other" right now.)"},
  };
  // Refused are a disabled item, an item not in the view, and an id containing a quote, which is
  // echoed verbatim inside the message. A click with no item argument below fails too.
  for (const auto& c : refused) {
    auto clicked = shell.invoke("desktop_menu_click", {{"item", c.item}}).get();
    ASSERT_FALSE(clicked) << c.item;
    EXPECT_EQ(clicked.error(), c.error);
  }
  EXPECT_FALSE(shell.invoke("desktop_menu_click", Json::object()).get());
  // Nothing was acted on: the computer is still turned off.
  EXPECT_TRUE(std::filesystem::exists(env.app_dir() / "turned-off.marker"));
}

// The power control acts on the state the view showed, worked out once: the
// action the page sends must still be the one the control shows, and the
// answer is true only once the action was done. With no menu-bar item (the
// panel refused it) nothing is cached, and the view's own render counts.
TEST_F(StatusView, ThePowerControlDoesWhatTheViewShowedOrSaysWhyNot) {
  // The state on disk picks the action power shows: "off" when offline and "on" when turned off. A
  // sent action that differs, or none at all, gets the changed error and leaves the marker as it
  // was. Turning on answers no_details; the pairing context written below has an empty apiBaseUrl
  // and workspaceId.
  const std::string changed = "Nothing was done: this computer's status changed before the click arrived.";
  const std::string no_details = "This computer's connection details aren't recorded here.";
  struct Row {
    const char* name;
    bool turned_off;  // the state on disk: turned off, else offline
    bool tray_made;
    std::optional<std::string> action;  // what the page sent with the click
    std::optional<std::string> error;   // absent: answered true
    bool turned_off_after;
  } rows[] = {
      {"offline, off, with the item", false, true, "off", std::nullopt, true},
      {"offline, off, without the item", false, false, "off", std::nullopt, true},
      {"offline, a late on, with the item", false, true, "on", changed, false},
      {"offline, a late on, without the item", false, false, "on", changed, false},
      {"offline, no action, without the item", false, false, std::nullopt, changed, false},
      {"turned off, on, with the item", true, true, "on", no_details, false},
      {"turned off, on, without the item", true, false, "on", no_details, false},
      {"turned off, a late off, with the item", true, true, "off", changed, true},
      {"turned off, a late off, without the item", true, false, "off", changed, true},
  };
  // DOCKER_HOST points at a socket file under home that this test never creates.
  testing::ScopedEnv no_engine{"DOCKER_HOST", "unix://" + (env.home() / "no-engine.sock").string()};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TestEnvironment own_env;
    testing::TestShell own_shell;
    if (!row.tray_made) own_shell.fail("create_tray", "no status area");
    own_shell.start(nullptr, nullptr);
    auto own_app = testing::make_app(own_shell);
    testing::register_managed_states(own_app);
    own_shell.set_command_handler(app::make_command_handler(own_app));
    testing::GatewayFiles disk{own_env.app_dir()};
    disk.mark_paired();
    disk.write_pairing_context(R"({"apiBaseUrl":"","workspaceId":"","workspaceLabel":"Acme Lab"})");
    if (row.turned_off) disk.turn_off();
    EXPECT_EQ(menubar::install_tray(own_app).has_value(), row.tray_made);

    auto menu = own_shell.invoke("desktop_menu_view").get();
    ASSERT_TRUE(menu) << menu.error();
    const Json power = (*menu)["items"][2];
    EXPECT_EQ(power["id"], "korvalent_power");
    // value() with an empty default reads the power item's action even when the key is absent.
    EXPECT_EQ(power.value("action", std::string()), row.turned_off ? "on" : "off");

    Json args = {{"item", "korvalent_power"}};
    if (row.action) args["action"] = *row.action;
    auto clicked = own_shell.invoke("desktop_menu_click", args).get();
    if (row.error) {
      ASSERT_FALSE(clicked);
      EXPECT_EQ(clicked.error(), *row.error);
    } else {
      ASSERT_TRUE(clicked) << clicked.error();
      EXPECT_EQ(*clicked, Json(true));
    }
    // The marker's presence after the click shows whether the power action was carried out.
    EXPECT_EQ(std::filesystem::exists(own_env.app_dir() / "turned-off.marker"), row.turned_off_after);
    own_shell.exit(0);
    own_shell.join();
  }
}

TEST_F(StatusView, QuitInTheViewEndsTheAppAsTheMenusQuitDoes) {
  seed_paired_and_turned_off(env);
  // The answer may never come: the loop stops first.
  auto clicked = shell.invoke("desktop_menu_click", {{"item", "korvalent_quit"}});
  // join returning 0 shows the quit click ended the loop with exit code 0; the click's future is
  // never read.
  EXPECT_EQ(shell.join(), 0);
  (void)clicked;
}

}  // namespace
}  // namespace korvalent::window
