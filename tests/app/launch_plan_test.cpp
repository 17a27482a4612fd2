#include "app/launch_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/startup.h"
#include "menubar/lifecycle.h"
#include "menubar/model.h"
#include "menubar/tray_state.h"
#include "support/launch_fixture.h"
#include "support/status_fixture.h"

namespace korvalent::app {
namespace {

using ::testing::HasSubstr;
using testing::GatewayFiles;
using testing::LiveProcess;

bool contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class LaunchPlan : public testing::FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    app->sidecar.manage(sidecar);
    app->tray.manage(std::make_shared<menubar::TrayState>());
    set_app_hooks(app);
  }
  // Installs the menu-bar item for what the files say now, as start-up would
  // have, then runs the plan and collects what it wrote to standard error.
  void run_plan() {
    auto installed = menubar::install_tray(app);
    ASSERT_TRUE(installed) << installed.error();
    holders = app.use_count();  // the item's menu callback holds the app too
    shell.clear_calls();
    ::testing::internal::CaptureStderr();
    run_launch_plan(app);
  }
  // A resume thread, if one started, has finished once the menu-bar item has
  // been set again; a wrong one would have logged its start by this time.
  // Answers the app's own diagnostic lines (system commands add their own).
  std::string settle(bool resume_expected) {
    if (resume_expected)
      EXPECT_TRUE(testing::eventually(
          [&] { return contains(shell.calls(), "set_tray_tooltip " + std::string(menubar::kTrayId)); }));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::istringstream logged(::testing::internal::GetCapturedStderr());
    std::string own;
    for (std::string line; std::getline(logged, line);)
      if (line.rfind("Korvalent", 0) == 0) own += line + "\n";
    return own;
  }
  void pair() { disk.mark_paired(); }
  void record_context() {
    disk.write_pairing_context(R"({"apiBaseUrl":"http://127.0.0.1:9","workspaceId":"ws-1","workspaceLabel":"Acme"})");
  }
  uint32_t dead_pid() {
    LiveProcess ended;
    ended.end();
    return ended.pid();
  }

  GatewayFiles disk{env.app_dir()};
  testing::ScopedEnv no_engine{"DOCKER_HOST", "unix://" + (env.home() / "no-engine.sock").string()};
};

TEST_F(LaunchPlan, AFreshInstallWithAStrayMarkerGetsTheFirstRunWindow) {
  disk.turn_off();
  std::filesystem::create_directories(disk.gateway_dir());  // empty
  run_plan();
  settle(false);
  EXPECT_TRUE(contains(shell.calls(), "create_window main"));
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(std::filesystem::exists(env.app_dir() / "turned-off.marker"));
}

TEST_F(LaunchPlan, AnUnusableStateDirectoryCountsAsNeverPaired) {
  std::filesystem::create_directories(env.app_dir());
  (void)os::write_file(disk.gateway_dir(), "a file where the directory belongs");
  shell.fail("create_window", "no display");
  run_plan();
  EXPECT_THAT(settle(false), HasSubstr("Korvalent could not open its window (FirstRunPairing): "));
  EXPECT_TRUE(starts().empty());
}

TEST_F(LaunchPlan, PairedAndTurnedOffStaysOutOfTheWay) {
  pair();
  record_context();
  disk.turn_off();
  disk.write_pid(dead_pid());
  run_plan();
  EXPECT_EQ(settle(false), "");
  EXPECT_FALSE(contains(shell.calls(), "create_window main"));
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(std::filesystem::exists(env.app_dir() / "turned-off.marker"));
  EXPECT_EQ(shell.tray(menubar::kTrayId)->config.tooltip,
            "Korvalent — Turned off — your agents aren't using this computer");
}

TEST_F(LaunchPlan, APairedGatewayAlreadyRunningIsLeftAlone) {
  LiveProcess gateway;  // for example kept alive by the login item
  pair();
  record_context();
  disk.write_pid(gateway.pid());
  run_plan();
  EXPECT_EQ(settle(false), "");
  EXPECT_FALSE(contains(shell.calls(), "create_window main"));
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(testing::slurp(env.app_dir() / "gateway.pid"), std::to_string(gateway.pid()));
}

TEST_F(LaunchPlan, AGatewayThatEndedIsStartedAgainOnAWorker) {
  pair();
  record_context();
  disk.write_pid(dead_pid());
  run_plan();
  EXPECT_EQ(settle(true), "");
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_THAT(starts()[0], HasSubstr("api=http://127.0.0.1:9 "));
  EXPECT_THAT(starts()[0], HasSubstr("token=unset"));
  auto pid = own_child_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(testing::slurp(env.app_dir() / "gateway.pid"), std::to_string(*pid));
  EXPECT_FALSE(contains(shell.calls(), "create_window main"));
  // The item shows the outcome at once: running, not yet reporting health.
  EXPECT_EQ(shell.tray(menubar::kTrayId)->config.tooltip, "Korvalent — Connecting…");
}

TEST_F(LaunchPlan, AResumeThatFailsOpensTheWindowLogsOnceAndRefreshes) {
  pair();  // no pairing context recorded, no gateway.pid
  shell.fail("create_window", "no display");
  run_plan();
  std::string logged = settle(true);
  EXPECT_THAT(logged, HasSubstr("Korvalent could not open its window (SomethingIsBroken): "));
  const std::string line = "Korvalent could not resume this Rorez Iruzadar: This computer's connection details "
                           "aren't recorded here.\n";
  EXPECT_THAT(logged, HasSubstr(line));
  EXPECT_EQ(logged.find(line), logged.rfind(line));
  EXPECT_TRUE(starts().empty());
  // The render did not change, yet the item was set afresh.
  EXPECT_TRUE(contains(shell.calls(), "set_tray_menu " + std::string(menubar::kTrayId)));
  EXPECT_EQ(shell.tray(menubar::kTrayId)->config.tooltip, "Korvalent — Offline — your agents can't use this computer");
}

}  // namespace
}  // namespace korvalent::app
