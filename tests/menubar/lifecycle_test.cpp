/*
 * Drives the menu bar item through a fake shell that records each tray call by name and can be
 * told to fail one. Tests cover installation, refreshes that change nothing or everything,
 * failures at each tray call, clicks on the power, quit and informative items, and the background
 * status loop. Gateway files written under a per-test app directory decide the status. A recorded
 * count of handle holders lets each test wait for a power click's worker thread to end. Power
 * clicks are checked against the menu that is on screen, not the render last cached.
 */
#include "menubar/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/startup.h"
#include "gateway/sidecar_state.h"
#include "menubar/icon.h"
#include "menubar/menu.h"
#include "menubar/model.h"
#include "menubar/tray_state.h"
#include "platform/os/files.h"
#include "support/environment.h"
#include "support/polling.h"
#include "support/status_fixture.h"

namespace korvalent::menubar {
namespace {

using ::testing::HasSubstr;
using korvalent::testing::GatewayFiles;
using korvalent::testing::LiveProcess;
using korvalent::testing::eventually;
using S = agent_computer_status::AgentComputerStatus;

// The tray operations among the shell's calls; data-directory lookups are
// part of resolving the status and touch nothing on screen.
std::vector<std::string> tray_calls(const testing::TestShell& shell) {
  // rfind with position 0 matches only a prefix. So every call whose name starts with app_data_dir
  // is dropped, and the others keep their order.
  std::vector<std::string> calls;
  for (auto& call : shell.calls())
    if (call.rfind("app_data_dir", 0) != 0) calls.push_back(call);
  return calls;
}

// Each test gets its own environment, shell, app handle and TrayState. start() must run before
// item(), power_text() or refresh_tray, because until then no item exists.
class TrayLifecycle : public ::testing::Test {
 protected:
  // Registers the states and hooks and installs the item, as start-up does.
  void start() {
    // The hooks are set before the shell starts, so the set-up callback already sees them.
    app::set_app_hooks(app);
    shell.start(
        [this]() -> Status {
          // The sidecar and tray states are managed inside the shell's set-up, as at real
          // start-up. The TrayState is the fixture's own, so tests can read and invalidate its
          // cache directly.
          app->sidecar.manage(std::make_shared<gateway::SidecarState>());
          app->tray.manage(tray);
          installed = install_tray(app);
          return {};
        },
        nullptr);
    // An empty task queued and waited for on the loop thread returns only after set-up has run.
    // Only after that are installed and the item in place.
    shell.on_loop_sync([] {});
    // Clearing here leaves only calls that the test itself causes, so an unchanged refresh shows
    // an empty list.
    shell.clear_calls();
    // This is the number of holders of the app handle once start-up has settled. A worker thread
    // holds one more, so workers_finished can wait until the count falls back to this baseline.
    holders = app.use_count();
  }
  // A power click's worker calls into the shell until it finishes.
  void TearDown() override {
    // Zero means start() never ran, and there is no baseline to wait for.
    if (holders) {
      EXPECT_TRUE(testing::workers_finished(app, holders)) << "a worker thread is still running";
    }
  }
  std::optional<TrayRender> cached() {
    // An empty result from with, as after the cache was broken by a throw, reads as no cached
    // render. Otherwise the cached optional itself is returned.
    auto value = tray->render_cache.with([](const auto& cache) { return cache; });
    return value ? *value : std::nullopt;
  }
  // value() throws when the shell has no item, which fails the test at that point.
  platform::TrayConfig item() { return shell.tray(kTrayId).value().config; }
  void make_offline() {
    // Paired but with no gateway.pid, the status resolves to Offline. The empty apiBaseUrl and
    // workspaceId make any reconnect fail for lack of connection details.
    disk.mark_paired();
    disk.write_pairing_context(R"({"apiBaseUrl":"","workspaceId":"","workspaceLabel":"Acme Lab"})");
  }
  void mark_turned_off() {
    ASSERT_TRUE(os::write_file(env.app_dir() / "turned-off.marker", "2026-01-01T00:00:00Z"));
  }
  // Entry 3 is the power item, after the status line, the workspace line and the separator. This
  // holds only for statuses whose menu has a power control.
  std::string power_text() { return std::get<platform::MenuItem>(item().menu.entries[3]).text; }
  // After click, a reconnect ran to its end: without connection details it
  // failed, said so and brought up the window.
  void expect_a_reconnect(const std::function<void()>& click) {
    ::testing::internal::CaptureStderr();
    click();
    // This waits for the worker before stderr is read, so the failure message has been logged by
    // then.
    EXPECT_TRUE(testing::workers_finished(app, holders)) << "the power action's thread is still running";
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Korvalent menu bar action failed: This computer's connection details aren't recorded here.\n"));
    EXPECT_TRUE(shell.window("main")) << "a failed reconnect brings up the window";
    // A failed reconnect leaves no turned-off marker, whether or not one was there before.
    EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "turned-off.marker"));
  }

  testing::TestEnvironment env;
  testing::TestShell shell;
  core::AppHandle app = testing::make_app(shell);
  long holders = 0;
  std::shared_ptr<TrayState> tray = std::make_shared<TrayState>();
  GatewayFiles disk{env.app_dir()};
  // Docker is pointed at a socket path in the test home that nothing creates, so no engine on the
  // machine can affect the status.
  testing::ScopedEnv no_engine{"DOCKER_HOST", "unix://" + (env.home() / "no-engine.sock").string()};
  // This starts as a failure, so a test whose set-up never ran cannot pass as installed.
  Status installed = fail("not installed");
};

TEST_F(TrayLifecycle, InstallCreatesTheItemForTheCurrentStatus) {
  start();
  ASSERT_TRUE(installed) << installed.error();
  auto config = item();
  EXPECT_EQ(config.id, "korvalent-agent-computer");
  EXPECT_EQ(config.icon, menu_bar_icon(TrayIconVariant::FaintRing));
  EXPECT_TRUE(config.icon_is_template);
  EXPECT_EQ(config.tooltip, "Korvalent — Not set up yet");
  // A fresh environment without pairing is NotSetUp. The item's menu equals the menu built from
  // that same render, and install caches it.
  EXPECT_EQ(config.menu, *build_tray_menu(TrayRender{S::NotSetUp, "No workspace yet", std::nullopt}));
  EXPECT_TRUE(config.menu_on_left_click);
  EXPECT_EQ(cached(), (TrayRender{S::NotSetUp, "No workspace yet", std::nullopt}));
}

TEST_F(TrayLifecycle, InstallFailures) {
  {
    disk.mark_paired();
    // The escaped NUL in the label makes building the menu fail. Install then creates no item and
    // caches nothing.
    disk.write_pairing_context(R"({"workspaceLabel":"Acme\u0000Lab"})");
    start();
    EXPECT_EQ(installed, fail("Failed to build the workspace line: the text contains a NUL character"));
    EXPECT_FALSE(shell.tray(kTrayId));
    EXPECT_EQ(cached(), std::nullopt);
  }
  // Second case: a shell told to refuse create_tray. It is started with no set-up, and the item is
  // installed by hand.
  testing::TestShell refusing;
  core::AppHandle other = testing::make_app(refusing);
  refusing.fail("create_tray", "no status area");
  refusing.start(nullptr, nullptr);
  auto state = std::make_shared<TrayState>();
  other->tray.manage(state);
  disk.write_pairing_context(R"({"workspaceLabel":"Acme"})");
  EXPECT_EQ(install_tray(other), fail("Failed to install the menu bar item: no status area"));
  EXPECT_FALSE(*state->render_cache.with([](const auto& cache) { return cache.has_value(); }));
}

TEST_F(TrayLifecycle, AnUnchangedRefreshMakesNoTrayCall) {
  make_offline();
  start();
  refresh_tray(app);
  // The render resolves to what start() cached, so nothing is sent to the shell.
  EXPECT_EQ(tray_calls(shell), std::vector<std::string>{});
}

TEST_F(TrayLifecycle, InvalidateThenRefreshSetsEverythingAgain) {
  make_offline();
  start();
  tray->invalidate();
  refresh_tray(app);
  // Once the cache is invalidated, a refresh checks that the item exists and then sets the menu,
  // icon, template flag and tooltip, in that order.
  EXPECT_EQ(tray_calls(shell), (std::vector<std::string>{
                                   "has_tray korvalent-agent-computer",
                                   "set_tray_menu korvalent-agent-computer",
                                   "set_tray_icon korvalent-agent-computer",
                                   "set_tray_icon_as_template korvalent-agent-computer",
                                   "set_tray_tooltip korvalent-agent-computer",
                               }));
  EXPECT_EQ(cached(), (TrayRender{S::Offline, "Serving Acme Lab", std::nullopt}));
}

TEST_F(TrayLifecycle, AChangedStatusChangesLinesQuitTextAndIconTogether) {
  LiveProcess gateway;
  disk.mark_paired();
  disk.write_pid(gateway.pid());
  disk.report_online();
  start();
  EXPECT_EQ(item().tooltip, "Korvalent — Connected");
  EXPECT_TRUE(item().icon_is_template);

  // Ending the gateway process makes the status Offline. There is no recorded label here, so the
  // workspace line falls back to the default.
  gateway.end();
  refresh_tray(app);
  auto config = item();
  EXPECT_EQ(config.tooltip, "Korvalent — Offline — your agents can't use this computer");
  EXPECT_EQ(config.icon, menu_bar_icon(TrayIconVariant::Alert));
  EXPECT_FALSE(config.icon_is_template);
  EXPECT_EQ(config.menu, *build_tray_menu(TrayRender{S::Offline, "Serving your workspace", std::nullopt}));
  auto quit = std::get<platform::MenuItem>(config.menu.entries.back());
  EXPECT_EQ(quit.text, "Quit Korvalent");
}

TEST_F(TrayLifecycle, AFailingMenuBuildKeepsTheOldMenuAndIsRetried) {
  make_offline();
  start();
  const auto before = item().menu;
  disk.write_pairing_context(R"({"workspaceLabel":"Acme\u0000Lab"})");
  ::testing::internal::CaptureStderr();
  // A failed build leaves the cache unchanged, so it still differs from the new resolution. That
  // is why the second refresh also builds, and the message is logged twice.
  refresh_tray(app);
  refresh_tray(app);  // nothing was cached, so this one tries again
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged,
            "Korvalent menu bar could not build its menu: Failed to build the workspace line: the text contains a NUL "
            "character\n"
            "Korvalent menu bar could not build its menu: Failed to build the workspace line: the text contains a NUL "
            "character\n");
  EXPECT_EQ(item().menu, before);
  EXPECT_EQ(cached(), (TrayRender{S::Offline, "Serving Acme Lab", std::nullopt}));  // the old render
}

TEST_F(TrayLifecycle, AMenuTheShellRefusesIsLoggedAndNotCached) {
  make_offline();
  start();
  const auto before = item();
  // When set_tray_menu fails, the refresh logs the error and stops. No icon or tooltip call
  // follows, and the cache keeps the old workspace line.
  shell.fail("set_tray_menu", "menu refused");
  disk.write_pairing_context(R"({"workspaceLabel":"Beta"})");
  ::testing::internal::CaptureStderr();
  refresh_tray(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Korvalent menu bar could not update its menu: menu refused\n");
  EXPECT_EQ(item().menu, before.menu);
  EXPECT_EQ(cached()->workspace_line, "Serving Acme Lab");
  EXPECT_EQ(tray_calls(shell).back(), "set_tray_menu korvalent-agent-computer");
}

TEST_F(TrayLifecycle, IconTemplateAndTooltipFailuresAreIgnored) {
  make_offline();
  start();
  shell.fail("set_tray_icon", "no icon");
  shell.fail("set_tray_icon_as_template", "no template");
  disk.write_pairing_context(R"({"workspaceLabel":"Beta"})");
  // Icon and template failures do not stop the refresh. The tooltip is still set, and the new
  // render is cached as if all had succeeded.
  refresh_tray(app);
  EXPECT_EQ(tray_calls(shell).back(), "set_tray_tooltip korvalent-agent-computer");
  EXPECT_EQ(cached()->workspace_line, "Serving Beta");
  auto workspace = std::get<platform::MenuItem>(item().menu.entries[1]);
  EXPECT_EQ(workspace.text, "Serving Beta");
}

TEST_F(TrayLifecycle, WithoutAnItemARefreshDoesNothing) {
  shell.start(
      [this]() -> Status {
        app->tray.manage(tray);
        return {};
      },
      nullptr);
  shell.on_loop_sync([] {});  // set-up has run
  refresh_tray(app);
  // The existence check finds no item, so the refresh makes no other call and caches nothing.
  EXPECT_EQ(tray_calls(shell), std::vector<std::string>{"has_tray korvalent-agent-computer"});
  EXPECT_EQ(cached(), std::nullopt);
}

TEST_F(TrayLifecycle, ABrokenRenderCacheRefreshesEveryTimeAndDisablesThePowerControl) {
  make_offline();
  start();
  // The callback throws while holding the render cache, which leaves it broken. From then on, each
  // refresh resolves and sets the menu again.
  EXPECT_THROW(tray->render_cache.with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  refresh_tray(app);
  refresh_tray(app);
  auto calls = tray_calls(shell);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_tray_menu korvalent-agent-computer"), 2);

  shell.click_tray_item(kTrayId, "korvalent_power");
  // This waits long enough for any worker to have written the marker. With the cache broken, the
  // power click does nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "turned-off.marker"));
}

TEST_F(TrayLifecycle, InformativeLinesDoNothingAndQuitExitsWithZero) {
  make_offline();
  start();
  shell.click_tray_item(kTrayId, "korvalent_status");
  shell.click_tray_item(kTrayId, "korvalent_workspace");
  // Clicks on the two informative lines and on an unknown id make no tray call. Quitting ends the
  // shell's loop with exit code 0.
  shell.click_tray_item(kTrayId, "something_else");
  EXPECT_EQ(tray_calls(shell), std::vector<std::string>{});
  shell.click_tray_item(kTrayId, "korvalent_quit");
  EXPECT_EQ(shell.join(), 0);
}

TEST_F(TrayLifecycle, PowerActsOnTheStatusTheMenuShows) {
  make_offline();  // on disk: Offline
  start();
  // The menu still shows an earlier TurnedOff: the click reconnects, which
  // fails without connection details, and the item shows what happened.
  ASSERT_TRUE(shell.set_tray_menu(kTrayId, *build_tray_menu(TrayRender{S::TurnedOff, "Serving Acme Lab", std::nullopt})));
  expect_a_reconnect([&] { shell.click_tray_item(kTrayId, "korvalent_power"); });
  EXPECT_EQ(power_text(), "Disconnect this computer");
  EXPECT_EQ(cached()->status, S::Offline);
  EXPECT_EQ(item().tooltip, "Korvalent — Offline — your agents can't use this computer");

  // Now the menu shows Offline: the click disconnects.
  shell.click_tray_item(kTrayId, "korvalent_power");
  // The disconnect runs on a worker, so the test polls until the cached status turns to TurnedOff.
  ASSERT_TRUE(eventually([&] { return cached() && cached()->status == S::TurnedOff; }));
  EXPECT_TRUE(std::filesystem::exists(env.app_dir() / "turned-off.marker"));
  EXPECT_EQ(item().tooltip, "Korvalent — Turned off — your agents aren't using this computer");
  EXPECT_EQ(power_text(), "Reconnect this computer");
}

TEST_F(TrayLifecycle, PowerDoesNothingWhileTheMenuShowsNoPowerControl) {
  disk.write_pairing_context(R"({"apiBaseUrl":"http://127.0.0.1:1","workspaceId":"w"})");
  // The pairing context exists but nothing marks the computer paired, so the status is NotSetUp
  // and the menu has no power control.
  start();  // NotSetUp: the menu has no power control, and a stray click is ignored
  shell.click_tray_item(kTrayId, "korvalent_power");
  // Paired since, but no refresh has shown it yet.
  tray->invalidate();
  make_offline();
  // After invalidate the cache holds nothing, and the menu on screen still lacks a power item, so
  // this click is ignored as well.
  shell.click_tray_item(kTrayId, "korvalent_power");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "turned-off.marker"));
  EXPECT_FALSE(shell.window("main"));
  EXPECT_EQ(tray_calls(shell), std::vector<std::string>{});
}

// A refresh attaches its menu, then sets the icon and the tooltip, and only
// then caches the render: a click on the new menu meanwhile acts on it.
TEST_F(TrayLifecycle, PowerActsOnAMenuJustAttachedBeforeItsRenderIsCached) {
  make_offline();
  start();
  ASSERT_EQ(power_text(), "Disconnect this computer");
  mark_turned_off();  // by its owner elsewhere; the next refresh shows it
  // The hook runs between set_tray_menu and set_tray_icon, after the Reconnect menu is attached
  // and before its render is cached.
  shell.before_next("set_tray_icon", [&] {
    ASSERT_EQ(power_text(), "Reconnect this computer");
    shell.click_tray_item(kTrayId, "korvalent_power");
  });
  expect_a_reconnect([&] { refresh_tray(app); });
}

// An action's refresh empties the cached render first and resolves for a
// while; the menu on screen still shows the last one, and a click on it must
// not be lost.
TEST_F(TrayLifecycle, PowerActsOnTheMenuShownWhileAnActionsRefreshResolves) {
  make_offline();
  mark_turned_off();
  start();
  ASSERT_EQ(power_text(), "Reconnect this computer");
  // The cache is emptied while the Reconnect menu stays on screen, so the click must act on that
  // menu.
  tray->invalidate();
  expect_a_reconnect([&] { shell.click_tray_item(kTrayId, "korvalent_power"); });
}

// The loop thread lives as long as its process, so it runs in a process of
// its own: a child that exits 0 once the item followed the change by itself.
TEST_F(TrayLifecycle, TheStatusLoopShowsAChangeWithinFiveSeconds) {
  // With the threadsafe style, the death test runs the body in a freshly started process. The loop
  // thread therefore ends with that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 2 means the item never showed Connected; exit code 3 means the Alert icon did not
  // appear within the eight seconds allowed.
  EXPECT_EXIT(
      {
        LiveProcess gateway;
        disk.mark_paired();
        disk.write_pid(gateway.pid());
        disk.report_online();
        start();
        start_tray_status_loop(app);
        if (item().tooltip != "Korvalent — Connected") std::_Exit(2);
        gateway.end();
        bool shown = eventually([&] { return item().icon == menu_bar_icon(TrayIconVariant::Alert); },
                                std::chrono::seconds(8));
        std::filesystem::remove_all(env.home());
        std::_Exit(shown ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvalent::menubar
